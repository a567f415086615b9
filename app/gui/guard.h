// SPDX-License-Identifier: GPL-3.0-or-later
// The one place where failures that leave a handler end: the message goes into an error box and
// the program goes on. Also the busy cursor of long handlers.
#pragma once

#include <functional>
#include <string>

class QWidget;

namespace qv {

// Error icon, title "QUORVEX", the failure's message.
void ShowErrorBox(QWidget* parent, const std::string& text);

// Runs a handler; an exception that leaves it is shown with ShowErrorBox and goes no further,
// so Qt's event dispatch never sees it. Returns false when the handler failed.
bool CallGuarded(QWidget* parent, const std::function<void()>& handler) noexcept;

// Busy cursor for as long as the object lives.
class TBusyCursor {
 public:
  TBusyCursor();
  ~TBusyCursor();
  TBusyCursor(const TBusyCursor&) = delete;
  TBusyCursor& operator=(const TBusyCursor&) = delete;
};

// The normal arrow while a dialog waits for the user in the middle of a busy handler; nothing
// when no busy cursor is shown.
class TIdleCursor {
 public:
  TIdleCursor();
  ~TIdleCursor();
  TIdleCursor(const TIdleCursor&) = delete;
  TIdleCursor& operator=(const TIdleCursor&) = delete;

 private:
  bool FPushed = false;
};

}  // namespace qv
