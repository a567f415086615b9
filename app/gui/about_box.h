// SPDX-License-Identifier: GPL-3.0-or-later
// TForm3: the about box.
#pragma once

#include <QDialog>

class QLabel;

namespace qv {

// The about box.
class TForm3 : public QDialog {
  Q_OBJECT

 public:
  explicit TForm3(QWidget* parent = nullptr);

  QLabel* Image1;  // the picture over the upper part
  QLabel* Label1;  // "QUORVEX"
  QLabel* Label2;  // credits, first line
  QLabel* Label3;  // credits, second line
};

}  // namespace qv
