// The main window driven as a user drives it: buttons, menus, dialogs and the status bar.
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDropEvent>
#include <QLabel>
#include <QListWidget>
#include <QMimeData>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <QUrl>
#include <fstream>

#include "app/core/keys.h"
#include "app/gui/about_box.h"
#include "app/gui/gui.h"
#include "app/gui/image_view.h"
#include "app/gui/main_window.h"
#include "app/gui/settings_dialog.h"
#include "app/gui/themes.h"
#include "gui_test_env.h"
#include "quorvex_version.h"
#include "tests/support/jpeg_oracle.h"

namespace qv::test {
namespace {
namespace fs = std::filesystem;

class WindowTest : public GuiTest {
 protected:
  // A new main window as the program shows it, after its first activation; `script` answers
  // what the activation shows.
  std::unique_ptr<TForm1> StartWindow(TModalScript& script) {
    auto window = std::make_unique<TForm1>();
    script.Run([&] {
      window->show();
      EXPECT_TRUE(QTest::qWaitFor([&] { return window->FirstActivationDone(); }, 5000));
    });
    return window;
  }
  std::unique_ptr<TForm1> StartWindow() {
    TModalScript none;
    return StartWindow(none);
  }

  // Closes the window and starts the program anew, as a restart does.
  std::unique_ptr<TForm1> Restart(std::unique_ptr<TForm1> window) {
    window->close();
    window.reset();
    InitGuiApplication();
    return StartWindow();
  }

  static std::string Panel(TForm1& w, int i) { return w.StatusPanel(i)->text().toStdString(); }

  // Clicks a button and returns the message boxes it showed; `script` answers what comes first.
  static std::vector<TBoxSeen> Click(QAbstractButton* button, TModalScript& script, int boxes = 1) {
    std::vector<TBoxSeen> seen;
    for (int i = 0; i < boxes; ++i) script.Box(seen);
    script.Run([&] { button->click(); });
    return seen;
  }
  static std::vector<TBoxSeen> Click(QAbstractButton* button, int boxes = 1) {
    TModalScript script;
    return Click(button, script, boxes);
  }
};

TEST_F(WindowTest, FirstActivationSetsStatusAndStandardModeOnce) {
  auto w = StartWindow();
  EXPECT_EQ(w->windowTitle(), "Quorvex");
  EXPECT_EQ(Panel(*w, 0), "Started");
  EXPECT_EQ(Panel(*w, 1), "Ready to load image");
  EXPECT_EQ(Panel(*w, 2), "Standard security");
  EXPECT_TRUE(w->ssm_m->isChecked());
  EXPECT_FALSE(w->asm_m->isChecked());
  EXPECT_EQ(w->Workflow().StreamKey(), PasswordToKey("Lum TIRK"));

  TModalScript().Password("advanced").Run([&] { w->asm_m->trigger(); });
  QEvent activate(QEvent::WindowActivate);
  QApplication::sendEvent(w.get(), &activate);
  QTest::qWait(20);
  EXPECT_EQ(Panel(*w, 2), "Advanced security") << "a later activation does nothing";
  EXPECT_EQ(Panel(*w, 0), "Started");
}

TEST_F(WindowTest, SecurityModeMenuKeepsKeyAndCheckMarksInStep) {
  auto w = StartWindow();
  const TKey16 standard = PasswordToKey("Lum TIRK");

  // Cancelling the prompt changes nothing, although Qt flips a checkable item when it is chosen.
  TModalScript().Cancel().Run([&] { w->asm_m->trigger(); });
  EXPECT_TRUE(w->ssm_m->isChecked());
  EXPECT_FALSE(w->asm_m->isChecked());
  EXPECT_EQ(Panel(*w, 2), "Standard security");
  EXPECT_EQ(w->Workflow().StreamKey(), standard);

  TModalScript().Password("Lum TIRK").Run([&] { w->asm_m->trigger(); });
  EXPECT_FALSE(w->ssm_m->isChecked());
  EXPECT_TRUE(w->asm_m->isChecked());
  EXPECT_EQ(Panel(*w, 2), "Advanced security");
  EXPECT_EQ(w->Workflow().StreamKey(), standard) << "same phrase, same key";

  TModalScript().Password("other").Run([&] { w->asm_m->trigger(); });
  EXPECT_TRUE(w->asm_m->isChecked()) << "choosing the checked item keeps its mark";
  EXPECT_EQ(w->Workflow().StreamKey(), PasswordToKey("other"));

  w->ssm_m->trigger();
  EXPECT_TRUE(w->ssm_m->isChecked());
  EXPECT_FALSE(w->asm_m->isChecked());
  EXPECT_EQ(Panel(*w, 2), "Standard security");
  EXPECT_EQ(w->Workflow().StreamKey(), standard);
  w->ssm_m->trigger();
  EXPECT_TRUE(w->ssm_m->isChecked()) << "choosing the checked item keeps its mark";
}

TEST_F(WindowTest, UnknownStoredThemeIsReportedAndStartStillCompletes) {
  WriteConfig("[main]\nstyle=No Such Theme\n");
  std::vector<TBoxSeen> seen;
  TModalScript script;
  script.Box(seen);
  auto w = StartWindow(script);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].Title, "QUORVEX");
  EXPECT_EQ(seen[0].Icon, QMessageBox::Critical);
  EXPECT_NE(seen[0].Text.find("No Such Theme"), std::string::npos) << seen[0].Text;
  EXPECT_EQ(ActiveThemeName(), kStartTheme);
  // Without the mend the stream key would stay all zero and the mode unset.
  EXPECT_EQ(Panel(*w, 0), "Started");
  EXPECT_EQ(Panel(*w, 1), "Ready to load image");
  EXPECT_EQ(Panel(*w, 2), "Standard security");
  EXPECT_TRUE(w->ssm_m->isChecked());
  EXPECT_EQ(w->Workflow().StreamKey(), PasswordToKey("Lum TIRK"));
}

TEST_F(WindowTest, ThemeChosenInSettingsPersistsAcrossRestart) {
  auto w = StartWindow();
  EXPECT_EQ(ActiveThemeName(), kStartTheme);
  TModalScript()
      .Then([](QWidget* modal) {
        auto* settings = qobject_cast<TForm4*>(modal);
        ASSERT_NE(settings, nullptr) << Describe(modal);
        settings->ListBox1->setCurrentItem(
            settings->ListBox1->findItems("Iceberg", Qt::MatchExactly).front());
        settings->Button3->click();
        settings->Button2->click();  // Cancel: the theme still changed
      })
      .Run([&] { w->Settings1->trigger(); });
  EXPECT_EQ(ActiveThemeName(), "Iceberg");
  EXPECT_EQ(ConfigText().find("style="), std::string::npos) << "stored only at close";

  w = Restart(std::move(w));
  EXPECT_NE(ConfigText().find("style=Iceberg"), std::string::npos) << ConfigText();
  EXPECT_EQ(ActiveThemeName(), "Iceberg");
}

TEST_F(WindowTest, ActionsRefuseUntilTheirPreconditionsHold) {
  auto w = StartWindow();
  struct Case {
    QAbstractButton* button;
    const char* text;
  };
  const Case before[] = {
      {w->SpeedButton2, "Load image first!"},
      {w->SpeedButton3, "Load image first!"},
      {w->SpeedButton4, "Embed data first!"},
  };
  for (const auto& c : before) {
    SCOPED_TRACE(c.button->text().toStdString());
    const auto seen = Click(c.button);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].Text, c.text);
    EXPECT_EQ(seen[0].Title, "Oops!");
    EXPECT_EQ(seen[0].Icon, QMessageBox::Warning);
  }
  EXPECT_TRUE(Click(w->SpeedButton6, 0).empty()) << "Check image without an image does nothing";

  // A path without a file becomes the image path and nothing else.
  const fs::path missing = FTemp->File("missing.jpg");
  w->LoadDroppedFile(missing);
  EXPECT_EQ(w->Workflow().ImagePath(), missing);
  EXPECT_EQ(Panel(*w, 0), "Started");
  for (QAbstractButton* button : {w->SpeedButton2, w->SpeedButton3}) {
    const auto seen = Click(button);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].Text, "Setup password first!");
  }
  TModalScript().Password("main").Run([&] { w->SpeedButton5->click(); });
  EXPECT_TRUE(w->Workflow().KeySubmitted());
  auto seen = Click(w->SpeedButton3);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].Text, "File not exists!");
  EXPECT_EQ(seen[0].Title, "QUORVEX");
  EXPECT_EQ(seen[0].Icon, QMessageBox::NoIcon);

  // A cancelled "Submit key" withdraws the password.
  TModalScript().Cancel().Run([&] { w->SpeedButton5->click(); });
  EXPECT_FALSE(w->Workflow().KeySubmitted());
  seen = Click(w->SpeedButton3);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].Text, "Setup password first!");
}

TEST_F(WindowTest, ImageGivenAtStartIsLoadedAfterTheFirstActivation) {
  JpegFixtureSpec recipe;
  recipe.width = 320;
  recipe.height = 240;
  const fs::path cover = FTemp->File("cover.jpg");
  WriteFileBytes(cover, MakeJpeg(recipe));

  TForm1 w;
  OpenImageAtStart(w, cover);
  w.show();
  ASSERT_TRUE(QTest::qWaitFor([&] { return Panel(w, 0) == "Loaded"; }, 10000))
      << Panel(w, 0) << " | " << Panel(w, 1);
  EXPECT_TRUE(w.FirstActivationDone());
  EXPECT_EQ(Panel(w, 1), "File: cover.jpg Has data: False Capacity: " +
                             std::to_string(w.Workflow().Capacity()) + " bytes");
  EXPECT_EQ(Panel(w, 2), "Standard security");
  EXPECT_EQ(w.Image1->Picture().size(), QSize(320, 240));
}

TEST_F(WindowTest, FailureInAnActionIsShownAndTheWindowGoesOn) {
  auto w = StartWindow();
  const fs::path junk = FTemp->File("junk.jpg");
  std::ofstream(junk) << "this is no JPEG file";
  std::string title;
  TModalScript load;
  load.File(junk, &title);
  const auto seen = Click(w->SpeedButton1, load);
  EXPECT_EQ(title, "Select image you whant to open");
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].Title, "QUORVEX");
  EXPECT_EQ(seen[0].Icon, QMessageBox::Critical);
  EXPECT_FALSE(seen[0].Text.empty());
  EXPECT_EQ(QApplication::overrideCursor(), nullptr) << "busy cursor left behind";
  // The image path already changed; the status still describes the state before.
  EXPECT_EQ(w->Workflow().ImagePath(), junk);
  EXPECT_EQ(Panel(*w, 0), "Started");
  EXPECT_EQ(Click(w->SpeedButton4)[0].Text, "Embed data first!");
}

TEST_F(WindowTest, UnsafeWorkFolderBlocksActionsUntilItIsFixed) {
  // A work folder that is a symbolic link could send scratch files anywhere.
  const fs::path elsewhere = FTemp->File("elsewhere");
  fs::create_directories(elsewhere);
  const fs::path work = FTemp->File("runtime") / "Quorvex";
  fs::create_directory_symlink(elsewhere, work);
  std::vector<TBoxSeen> seen;
  TModalScript script;
  script.Box(seen);
  std::unique_ptr<TForm1> w;
  script.Run([&] { w = std::make_unique<TForm1>(); });
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].Icon, QMessageBox::Critical);

  // Every action tries again and refuses while the folder is unsafe.
  seen = Click(w->SpeedButton2);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].Icon, QMessageBox::Critical);
  EXPECT_TRUE(w->Workflow().WorkFolder().empty());

  fs::remove(work);
  seen = Click(w->SpeedButton2);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].Text, "Load image first!");
  EXPECT_TRUE(fs::is_directory(work) && !fs::is_symlink(work));
  w.reset();
  EXPECT_FALSE(fs::exists(work)) << "the work folder is wiped when the window goes";
  EXPECT_TRUE(fs::exists(elsewhere));
}

TEST_F(WindowTest, MenuShowsBuildStampAndAboutBox) {
  auto w = StartWindow();
  std::vector<TBoxSeen> seen;
  TModalScript().Box(seen).Run([&] { w->Release1->trigger(); });
  ASSERT_EQ(seen.size(), 1u);
  const std::string stamp = std::to_string(kVersionMajor) + "." + std::to_string(kVersionMinor) +
                            "." + std::to_string(kVersionRelease) + "." +
                            std::to_string(kVersionBuild);
  EXPECT_EQ(seen[0].Text, "Build stamp: " + stamp);
  EXPECT_EQ(seen[0].Title, "QUORVEX");
  EXPECT_EQ(seen[0].Icon, QMessageBox::NoIcon);

  std::string caption;
  TModalScript()
      .Then([&](QWidget* modal) {
        EXPECT_NE(qobject_cast<TForm3*>(modal), nullptr) << Describe(modal);
        caption = modal->windowTitle().toStdString();
        static_cast<QDialog*>(modal)->accept();
      })
      .Run([&] { w->About1->trigger(); });
  EXPECT_EQ(caption, "About Quorvex");
}

// Hides a file through the window in RSD mode, restarts, drops the carrier on the window and
// extracts it.
TEST_F(WindowTest, HideThenExtractThroughTheWindow) {
  JpegFixtureSpec recipe;
  recipe.width = 320;
  recipe.height = 240;
  const fs::path cover = FTemp->File("cover.jpg");
  WriteFileBytes(cover, MakeJpeg(recipe));
  const fs::path secret = FTemp->File("secret.txt");
  std::string content;
  for (int i = 0; i < 40; ++i) content += "line " + std::to_string(i * i) + " of the secret\n";
  std::ofstream(secret, std::ios::binary) << content;
  const fs::path carrier = FTemp->File("carrier.jpg");

  auto w = StartWindow();
  TModalScript load;
  load.File(cover);
  EXPECT_TRUE(Click(w->SpeedButton1, load, 0).empty());
  EXPECT_EQ(Panel(*w, 0), "Loaded");
  const int32_t capacity = w->Workflow().Capacity();
  ASSERT_GT(capacity, 300);
  EXPECT_EQ(Panel(*w, 1),
            "File: cover.jpg Has data: False Capacity: " + std::to_string(capacity) + " bytes");

  TModalScript().Password("main password").Run([&] { w->SpeedButton5->click(); });
  TModalScript embed;
  embed.File(secret);
  auto seen = Click(w->SpeedButton2, embed);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].Text, "Data prepared for embedding!");
  EXPECT_EQ(seen[0].Title, "Wow!");
  EXPECT_EQ(seen[0].Icon, QMessageBox::Information);
  EXPECT_EQ(Panel(*w, 0), "Prepared");

  // RSD mode switched on in the settings dialog applies from the next action on.
  TModalScript()
      .Then([](QWidget* modal) {
        auto* settings = qobject_cast<TForm4*>(modal);
        ASSERT_NE(settings, nullptr) << Describe(modal);
        settings->cbRSD->setChecked(true);
        settings->Button1->click();
      })
      .Run([&] { w->Settings1->trigger(); });

  std::string saveTitle, rsdPrompt;
  TModalScript save;
  save.File(FTemp->File("carrier"), &saveTitle);  // the dialog adds the default extension
  save.Password("rsd password", &rsdPrompt);
  seen = Click(w->SpeedButton4, save);
  EXPECT_EQ(saveTitle, "Select image you whant to save");
  EXPECT_EQ(rsdPrompt, "RSD mode password:");
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].Text, "JPEG saved!");
  EXPECT_EQ(Panel(*w, 0), "Saved");
  ASSERT_TRUE(fs::exists(carrier));
  const OracleImage decoded = ReadCoefficientsWithLibjpeg(ReadFileBytes(carrier));
  EXPECT_EQ(decoded.width, 320);
  EXPECT_EQ(decoded.height, 240);
  EXPECT_EQ(w->Image1->Picture().size(), QSize(320, 240)) << "the view shows the carrier";

  w = Restart(std::move(w));
  QMimeData mime;
  mime.setUrls({QUrl::fromLocalFile(QString::fromStdString(carrier.string()))});
  // Qt delivers a drop to the widget that accepted the drag when it entered.
  QDragEnterEvent enter(QPoint(50, 50), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(w.get(), &enter);
  ASSERT_TRUE(enter.isAccepted());
  QDropEvent drop(QPointF(50, 50), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(w.get(), &drop);
  ASSERT_TRUE(QTest::qWaitFor([&] { return Panel(*w, 0) == "Loaded"; }, 10000))
      << Panel(*w, 0) << " | " << Panel(*w, 1) << " | " << w->Workflow().ImagePath();
  EXPECT_EQ(Panel(*w, 1),
            "File: carrier.jpg Has data: True Capacity: " + std::to_string(capacity) + " bytes");

  // Check image needs no password.
  seen = Click(w->SpeedButton6);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].Title, "It seems...");
  EXPECT_EQ(seen[0].Text, "File: carrier.jpg \r\nHas data: True\r\nCapacity: " +
                              std::to_string(capacity) + " bytes");

  TModalScript().Password("wrong password").Run([&] { w->SpeedButton5->click(); });
  TModalScript wrong;
  wrong.Password("rsd password");
  seen = Click(w->SpeedButton3, wrong);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].Text, "Password incorrect or image broken!");
  EXPECT_EQ(seen[0].Icon, QMessageBox::Critical);

  TModalScript().Password("main password").Run([&] { w->SpeedButton5->click(); });
  const fs::path extracted = FTemp->File("extracted.txt");
  std::string extractTitle, proposed;
  TModalScript extract;
  extract.Password("rsd password").File(extracted, &extractTitle, &proposed);
  seen = Click(w->SpeedButton3, extract);
  EXPECT_EQ(extractTitle, "Select file name of saved data");
  EXPECT_EQ(proposed, "secret.txt");
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].Text, "Data extracted!");
  const auto bytes = ReadFileBytes(extracted);
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), content);
}

}  // namespace
}  // namespace qv::test
