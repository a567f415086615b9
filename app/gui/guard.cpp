// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/gui/guard.h"

#include <QApplication>
#include <QCursor>
#include <QMessageBox>
#include <exception>

#include "app/core/workflow.h"
#include "app/gui/ui_common.h"

namespace qv {

void ShowErrorBox(QWidget* parent, const std::string& text) {
  ShowMessage(parent, text, kAppTitle, QMessageBox::Critical);
}

bool CallGuarded(QWidget* parent, const std::function<void()>& handler) noexcept {
  std::string failure;
  try {
    handler();
    return true;
  } catch (const std::exception& e) {
    failure = e.what();
  } catch (...) {
    failure = "Unknown error.";
  }
  try {
    ShowErrorBox(parent, failure.empty() ? std::string("Unknown error.") : failure);
  } catch (...) {
    // Nothing is left to report it with; the program goes on.
  }
  return false;
}

TBusyCursor::TBusyCursor() {
  QApplication::setOverrideCursor(Qt::WaitCursor);
}
TBusyCursor::~TBusyCursor() {
  QApplication::restoreOverrideCursor();
}

TIdleCursor::TIdleCursor() {
  if (QApplication::overrideCursor() != nullptr) {
    QApplication::setOverrideCursor(Qt::ArrowCursor);
    FPushed = true;
  }
}
TIdleCursor::~TIdleCursor() {
  if (FPushed) QApplication::restoreOverrideCursor();
}

}  // namespace qv
