// TForm1: the main window. Its buttons and menu items run the workflow; it answers the
// workflow's file choosers, password prompts, message boxes, status panels and picture.
#pragma once

#include <QMainWindow>
#include <QString>
#include <array>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/core/workflow.h"
#include "app/core/workflow_ui.h"

class QAction;
class QFrame;
class QLabel;
class QToolButton;

namespace qv {

class TImageView;

class TForm1 : public QMainWindow, public IWorkflowUI {
  Q_OBJECT

 public:
  explicit TForm1(QWidget* parent = nullptr);
  ~TForm1() override;

  QFrame* Panel1;
  TImageView* Image1;
  QToolButton* SpeedButton1;  // Load Image
  QToolButton* SpeedButton2;  // Embed data
  QToolButton* SpeedButton3;  // Extract data
  QToolButton* SpeedButton6;  // Check image
  QToolButton* SpeedButton4;  // Save JPEG
  QToolButton* SpeedButton5;  // Submit key
  QAction* Exit1;
  QAction* Settings1;
  QAction* ssm_m;  // "Standart security mode"
  QAction* asm_m;  // "Enable advanced mode"
  QAction* About1;
  QAction* Release1;

  // Panels 0, 1, 2 of the status bar: state word, details and log lines, security mode.
  [[nodiscard]] QLabel* StatusPanel(int index) const;
  [[nodiscard]] TWorkflow& Workflow() { return *FWorkflow; }
  // Whether the work of the first activation has run.
  [[nodiscard]] bool FirstActivationDone() const { return FActivated; }

  void FormCreate();
  void FormActivate();
  void FormClose();
  // Wipes the work folder; runs once, at the latest when the window is destroyed.
  void FormDestroy();

  void SpeedButton1Click();
  void SpeedButton2Click();
  void SpeedButton3Click();
  void SpeedButton6Click();
  void SpeedButton4Click();
  void SpeedButton5Click();
  void Exit1Click();
  void Settings1Click();
  void ssm_mClick();
  void asm_mClick();
  void About1Click();
  void Release1Click();

  void _Log(const std::string& log);
  void SetDefaultStreamKey();
  void SetUserStreamKey(const std::string& streamPassword);
  [[nodiscard]] std::string GetRSDPass();

  // Loads a file as "Load Image" does, the file standing in for the open dialog's answer.
  void LoadDroppedFile(const std::filesystem::path& path);

  // IWorkflowUI
  std::optional<std::filesystem::path> OpenFileDialog(const TFileDialogSpec& spec) override;
  std::optional<std::filesystem::path> SaveFileDialog(const TFileDialogSpec& spec) override;
  std::optional<std::string> PromptPassword(const std::string& prompt) override;
  void MessageBox(const std::string& text, const std::string& title, TMsgIcon icon) override;
  bool AskQuestion(const std::string& text, const std::string& title) override;
  void SetStatusPanel(int index, const std::string& text) override;
  void ShowPicture(const std::filesystem::path& path) override;
  void SetSecurityModeChecks(bool standard, bool advanced) override;
  void ProcessEvents() override;

 protected:
  bool event(QEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  void CreateControls();
  void CreateMenu();
  QToolButton* AddButton(const QString& caption, int row, int glyph, const QKeySequence& key,
                         void (TForm1::*handler)());
  // A workflow action: busy cursor, one action at a time, failures shown in the error box.
  void RunAction(const std::function<void()>& action);
  // The folders FormCreate sets up; tried again before an action if they failed at start, so no
  // action ever runs without its private work folder.
  void EnsureStarted();
  void ApplySecurityModeChecks();

  TConfigFileSettings FSettings;
  std::unique_ptr<TWorkflow> FWorkflow;
  std::array<QLabel*, 3> FPanels{};
  bool FStarted = false;
  bool FActivated = false;
  bool FClosed = false;
  bool FDestroyed = false;
  bool FBusy = false;
  bool FStandardChecked = false;
  bool FAdvancedChecked = false;
  std::optional<std::filesystem::path> FDroppedPath;
  QString FFolder;  // where the next file dialog opens
};

}  // namespace qv
