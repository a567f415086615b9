// SPDX-License-Identifier: GPL-3.0-or-later
// TForm4: the settings dialog. Options are read from the configuration file when it opens and
// written by OK; Cancel writes nothing. Themes switch at once with "Activate".
#pragma once

#include <QDialog>

class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QSlider;
class QTabWidget;
class QWidget;

namespace qv {

// The settings dialog.
class TForm4 : public QDialog {
  Q_OBJECT

 public:
  explicit TForm4(QWidget* parent = nullptr);

  QTabWidget* PageControl1;
  QWidget* TabSheet1;  // "Options"
  QWidget* TabSheet2;  // "Themes"
  QGroupBox* GroupBox1;
  QLabel* Label1;
  QLineEdit* Edit1;  // container magic header, hexadecimal
  QCheckBox* cbRSD;
  QCheckBox* cbStrong;  // strong mode: the libsodium envelope
  QGroupBox* GroupBox2;
  QLabel* Label3;
  QLineEdit* Edit3;  // LZMA fast bytes
  QLabel* Label2;
  QLineEdit* Edit2;  // LZMA dictionary
  QLabel* Label4;
  QSlider* t_lzma_level;
  QListWidget* ListBox1;
  QPushButton* Button3;  // Activate
  QPushButton* Button1;  // OK
  QPushButton* Button2;  // Cancel

  void FormActivate();
  void Button1Click();
  void Button3Click();

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void ShowLevelTip(int position);

  bool FActivated = false;
};

}  // namespace qv
