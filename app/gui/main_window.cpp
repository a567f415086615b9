#include "app/gui/main_window.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFrame>
#include <QLabel>
#include <QMenuBar>
#include <QMimeData>
#include <QStatusBar>
#include <QTimer>
#include <QToolButton>
#include <QUrl>

#include "app/core/settings.h"
#include "app/gui/artwork.h"
#include "app/gui/file_dialogs.h"
#include "app/gui/password_dialog.h"
#include "app/gui/about_box.h"
#include "app/gui/settings_dialog.h"
#include "app/gui/guard.h"
#include "app/gui/gui.h"
#include "app/gui/image_view.h"
#include "app/gui/themes.h"
#include "app/gui/ui_common.h"

namespace qv {

namespace {

constexpr QSize kClientArea(584, 339);
constexpr int kStatusBarHeight = 19;
constexpr QRect kPanelRect(8, 8, 405, 305);
constexpr int kButtonLeft = 423;
constexpr int kButtonTop = 8;
constexpr int kButtonStep = 30;
constexpr QSize kButtonSize(153, 22);
constexpr std::array<int, 3> kPanelWidths = {100, 350, 50};

QMessageBox::Icon ToQtIcon(TMsgIcon icon) {
  switch (icon) {
    case TMsgIcon::Warning:
      return QMessageBox::Warning;
    case TMsgIcon::Information:
      return QMessageBox::Information;
    case TMsgIcon::Error:
      return QMessageBox::Critical;
    case TMsgIcon::None:
      break;
  }
  return QMessageBox::NoIcon;
}

}  // namespace

TForm1::TForm1(QWidget* parent) : QMainWindow(parent) {
  FWorkflow = std::make_unique<TWorkflow>(*this, FSettings);
  setWindowTitle(QStringLiteral("Quorvex"));
  setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                 Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                 Qt::WindowCloseButtonHint);
  setFont(FormFont());
  setAcceptDrops(true);
  CreateMenu();
  CreateControls();
  // The menu bar lies outside the client area, as the window frame does.
  setFixedSize(kClientArea.width(), kClientArea.height() + menuBar()->sizeHint().height());
  CenterOnScreen(this);
  CallGuarded(this, [this] { FormCreate(); });
}

TForm1::~TForm1() {
  FormDestroy();
}

void TForm1::CreateMenu() {
  QMenu* file = menuBar()->addMenu(QStringLiteral("&File"));
  Exit1 = file->addAction(QStringLiteral("E&xit"));
  Exit1->setShortcut(QKeySequence(QStringLiteral("Ctrl+Q")));

  QMenu* options = menuBar()->addMenu(QStringLiteral("&Options"));
  Settings1 = options->addAction(QStringLiteral("&Settings"));
  Settings1->setShortcut(QKeySequence(QStringLiteral("Ctrl+,")));

  QMenu* advanced = menuBar()->addMenu(QStringLiteral("&Advanced"));
  ssm_m = advanced->addAction(QStringLiteral("&Standart security mode"));
  ssm_m->setShortcut(QKeySequence(QStringLiteral("Ctrl+1")));
  asm_m = advanced->addAction(QStringLiteral("Enable &advanced mode"));
  asm_m->setShortcut(QKeySequence(QStringLiteral("Ctrl+2")));
  ssm_m->setCheckable(true);
  asm_m->setCheckable(true);

  QMenu* help = menuBar()->addMenu(QStringLiteral("&?"));
  About1 = help->addAction(QStringLiteral("&About"));
  About1->setShortcut(QKeySequence(QStringLiteral("F1")));
  Release1 = help->addAction(QStringLiteral("&Release"));
  Release1->setShortcut(QKeySequence(QStringLiteral("Shift+F1")));

  auto guarded = [this](void (TForm1::*handler)()) {
    return [this, handler] { CallGuarded(this, [this, handler] { (this->*handler)(); }); };
  };
  connect(Exit1, &QAction::triggered, this, guarded(&TForm1::Exit1Click));
  connect(Settings1, &QAction::triggered, this, guarded(&TForm1::Settings1Click));
  connect(ssm_m, &QAction::triggered, this, guarded(&TForm1::ssm_mClick));
  connect(asm_m, &QAction::triggered, this, guarded(&TForm1::asm_mClick));
  connect(About1, &QAction::triggered, this, guarded(&TForm1::About1Click));
  connect(Release1, &QAction::triggered, this, guarded(&TForm1::Release1Click));
}

QToolButton* TForm1::AddButton(const QString& caption, int row, int glyph, const QKeySequence& key,
                               void (TForm1::*handler)()) {
  auto* button = new QToolButton(centralWidget());
  button->setText(caption);
  button->setIcon(MakeGlyph(static_cast<TGlyph>(glyph)));
  button->setIconSize(QSize(16, 16));
  button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  button->setAutoRaise(true);
  button->setGeometry(QRect(QPoint(kButtonLeft, kButtonTop + row * kButtonStep), kButtonSize));
  button->setShortcut(key);
  button->setToolTip(
      QStringLiteral("%1 (%2)").arg(caption, key.toString(QKeySequence::NativeText)));
  button->setFocusPolicy(Qt::TabFocus);
  connect(button, &QToolButton::clicked, this, [this, handler] { (this->*handler)(); });
  return button;
}

void TForm1::CreateControls() {
  auto* central = new QWidget(this);
  central->setFixedSize(kClientArea.width(), kClientArea.height() - kStatusBarHeight);
  setCentralWidget(central);

  Panel1 = new QFrame(central);
  Panel1->setGeometry(kPanelRect);
  Panel1->setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
  Image1 = new TImageView(Panel1);
  const int inset = Panel1->frameWidth();
  Image1->setGeometry(Panel1->contentsRect());
  const qreal dpr = devicePixelRatioF();
  const QSize viewPixels(qRound((kPanelRect.width() - 2 * inset) * dpr),
                         qRound((kPanelRect.height() - 2 * inset) * dpr));
  Image1->SetPicture(MakePlaceholderPicture(viewPixels));

  SpeedButton1 = AddButton(QStringLiteral("Load Image"), 0, int(TGlyph::LoadImage),
                           QKeySequence(QStringLiteral("Ctrl+O")), &TForm1::SpeedButton1Click);
  SpeedButton2 = AddButton(QStringLiteral("Embed data"), 1, int(TGlyph::EmbedData),
                           QKeySequence(QStringLiteral("Ctrl+E")), &TForm1::SpeedButton2Click);
  SpeedButton3 = AddButton(QStringLiteral("Extract data"), 2, int(TGlyph::ExtractData),
                           QKeySequence(QStringLiteral("Ctrl+R")), &TForm1::SpeedButton3Click);
  SpeedButton6 = AddButton(QStringLiteral("Check image"), 3, int(TGlyph::CheckImage),
                           QKeySequence(QStringLiteral("Ctrl+I")), &TForm1::SpeedButton6Click);
  SpeedButton4 = AddButton(QStringLiteral("Save JPEG"), 4, int(TGlyph::SaveJpeg),
                           QKeySequence(QStringLiteral("Ctrl+S")), &TForm1::SpeedButton4Click);
  SpeedButton5 = AddButton(QStringLiteral("Submit key"), 5, int(TGlyph::SubmitKey),
                           QKeySequence(QStringLiteral("Ctrl+K")), &TForm1::SpeedButton5Click);

  statusBar()->setSizeGripEnabled(false);
  statusBar()->setFixedHeight(kStatusBarHeight);
  for (size_t i = 0; i < FPanels.size(); ++i) {
    auto* label = new QLabel(statusBar());
    label->setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
    label->setContentsMargins(2, 0, 2, 0);
    // The last panel runs to the window's edge, as a status bar's last panel does, so that
    // "Standard security" is not cut off at 50 pixels.
    const bool last = i + 1 == FPanels.size();
    if (last)
      label->setMinimumWidth(kPanelWidths[i]);
    else
      label->setFixedWidth(kPanelWidths[i]);
    statusBar()->addPermanentWidget(label, last ? 1 : 0);
    FPanels[i] = label;
  }
}

QLabel* TForm1::StatusPanel(int index) const {
  return FPanels.at(static_cast<size_t>(index));
}

// ---- lifecycle

void TForm1::FormCreate() {
  FWorkflow->Startup();
  FStarted = true;
}

void TForm1::EnsureStarted() {
  if (!FStarted) FormCreate();
}

bool TForm1::event(QEvent* e) {
  if (e->type() == QEvent::WindowActivate && !FActivated) {
    // Queued, so that message boxes of the first activation do not open inside the event.
    QTimer::singleShot(0, this, [this] { FormActivate(); });
  }
  return QMainWindow::event(e);
}

void TForm1::showEvent(QShowEvent* e) {
  QMainWindow::showEvent(e);
  // Some desktops never activate a window that was not clicked; the first activation's work
  // (security mode among it) must not wait for that.
  if (!FActivated) QTimer::singleShot(0, this, [this] { FormActivate(); });
}

void TForm1::FormActivate() {
  if (FActivated) return;
  FActivated = true;
  std::string themeError;
  try {
    SetTheme(ReadStyle(ActiveThemeName()));
  } catch (const std::exception& e) {
    themeError = e.what();
  }
  // A theme that cannot be restored must not leave the program without a security mode: data
  // hidden under an all-zero stream key could not be found again after a restart.
  CallGuarded(this, [this] { FWorkflow->FirstActivation(); });
  if (!themeError.empty()) ShowErrorBox(this, themeError);
}

void TForm1::FormClose() {
  if (FClosed) return;
  FClosed = true;
  WriteStyle(ActiveThemeName());
}

void TForm1::closeEvent(QCloseEvent* e) {
  CallGuarded(this, [this] { FormClose(); });
  e->accept();
}

void TForm1::FormDestroy() {
  if (FDestroyed) return;
  FDestroyed = true;
  if (!FStarted) return;
  CallGuarded(this, [this] {
    TBusyCursor busy;
    FWorkflow->Shutdown();
  });
}

// ---- workflow actions

void TForm1::RunAction(const std::function<void()>& action) {
  if (FBusy) return;
  FBusy = true;
  CallGuarded(this, [this, &action] {
    TBusyCursor busy;
    EnsureStarted();
    action();
  });
  FBusy = false;
  FDroppedPath.reset();
}

void TForm1::SpeedButton1Click() {
  RunAction([this] { FWorkflow->LoadImage(); });
}
void TForm1::SpeedButton2Click() {
  RunAction([this] { FWorkflow->EmbedData(); });
}
void TForm1::SpeedButton3Click() {
  RunAction([this] { FWorkflow->ExtractData(); });
}
void TForm1::SpeedButton6Click() {
  RunAction([this] { FWorkflow->CheckImage(); });
}
void TForm1::SpeedButton4Click() {
  RunAction([this] { FWorkflow->SaveJpeg(); });
}
void TForm1::SpeedButton5Click() {
  CallGuarded(this, [this] { FWorkflow->SubmitKey(); });
}

void TForm1::LoadDroppedFile(const std::filesystem::path& path) {
  if (FBusy) return;
  FDroppedPath = path;
  SpeedButton1Click();
}

// ---- menu

void TForm1::Exit1Click() {
  close();
}

void TForm1::Settings1Click() {
  TForm4 dialog(this);
  dialog.exec();
}

void TForm1::ssm_mClick() {
  // Qt flips a checkable item before its handler runs; the workflow decides the marks.
  ApplySecurityModeChecks();
  SetDefaultStreamKey();
}

void TForm1::asm_mClick() {
  ApplySecurityModeChecks();
  FWorkflow->EnableAdvancedMode();
}

void TForm1::About1Click() {
  TForm3 dialog(this);
  dialog.exec();
}

void TForm1::Release1Click() {
  ShowMessage(this, BuildStampText(), kAppTitle, QMessageBox::NoIcon);
}

// ---- keys

void TForm1::_Log(const std::string& log) {
  FWorkflow->_Log(log);
}
void TForm1::SetDefaultStreamKey() {
  FWorkflow->SetDefaultStreamKey();
}
void TForm1::SetUserStreamKey(const std::string& streamPassword) {
  FWorkflow->SetUserStreamKey(streamPassword);
}
std::string TForm1::GetRSDPass() {
  return FWorkflow->GetRSDPass();
}

// ---- drag and drop

void TForm1::dragEnterEvent(QDragEnterEvent* e) {
  const QList<QUrl> urls = e->mimeData()->urls();
  if (!FBusy && urls.size() == 1 && urls.front().isLocalFile()) e->acceptProposedAction();
}

void TForm1::dropEvent(QDropEvent* e) {
  const QList<QUrl> urls = e->mimeData()->urls();
  if (urls.size() != 1 || !urls.front().isLocalFile()) return;
  e->acceptProposedAction();
  const std::filesystem::path path(urls.front().toLocalFile().toStdString());
  // Loaded after the drop has finished, so the dragging program is not kept waiting.
  QTimer::singleShot(0, this, [this, path] { LoadDroppedFile(path); });
}

// ---- IWorkflowUI

std::optional<std::filesystem::path> TForm1::OpenFileDialog(const TFileDialogSpec& spec) {
  if (FDroppedPath) {
    auto dropped = std::move(FDroppedPath);
    FDroppedPath.reset();
    return dropped;
  }
  return RunFileDialog(this, spec, TFileDialogKind::Open, FFolder);
}

std::optional<std::filesystem::path> TForm1::SaveFileDialog(const TFileDialogSpec& spec) {
  return RunFileDialog(this, spec, TFileDialogKind::Save, FFolder);
}

std::optional<std::string> TForm1::PromptPassword(const std::string& prompt) {
  TIdleCursor idle;
  TForm2 dialog(this);
  dialog.StaticText1->setText(QString::fromStdString(prompt));
  if (dialog.exec() != QDialog::Accepted) return std::nullopt;
  return dialog.EnteredPassword();
}

void TForm1::MessageBox(const std::string& text, const std::string& title, TMsgIcon icon) {
  ShowMessage(this, text, title, ToQtIcon(icon));
}

bool TForm1::AskQuestion(const std::string& text, const std::string& title) {
  TIdleCursor idle;
  QMessageBox box(QMessageBox::Question, QString::fromStdString(title),
                  QString::fromStdString(text), QMessageBox::Yes | QMessageBox::No, this);
  box.setDefaultButton(QMessageBox::No);
  return box.exec() == QMessageBox::Yes;
}

void TForm1::SetStatusPanel(int index, const std::string& text) {
  QLabel* panel = StatusPanel(index);
  const QString value = QString::fromStdString(text);
  panel->setText(value);
  panel->setToolTip(value);
  // Log lines arrive while a long action holds the event loop; show each one at once.
  if (panel->isVisible()) panel->repaint();
}

void TForm1::ShowPicture(const std::filesystem::path& path) {
  Image1->LoadFromFile(path);
}

void TForm1::SetSecurityModeChecks(bool standard, bool advanced) {
  FStandardChecked = standard;
  FAdvancedChecked = advanced;
  ApplySecurityModeChecks();
}

void TForm1::ApplySecurityModeChecks() {
  ssm_m->setChecked(FStandardChecked);
  asm_m->setChecked(FAdvancedChecked);
}

void TForm1::ProcessEvents() {
  // Repaints only: a click must not start another action in the middle of this one.
  QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

}  // namespace qv
