// SPDX-License-Identifier: GPL-3.0-or-later
// What the workflow needs from a front end: file choosers, the password prompt, message boxes,
// the three status panels and the picture. The desktop window, the command line and the tests
// each implement it.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "base/progress.h"

namespace qv {

enum class TMsgIcon { None, Warning, Information, Error };

struct TFileDialogSpec {
  std::string Title;
  std::string Filter;       // "*.jpg|*.jpg|*.png|*.png": description|pattern pairs
  std::string DefaultExt;   // without the dot; empty for none
  std::string InitialName;  // proposed file name (save dialogs)
};

class IWorkflowUI {
 public:
  virtual ~IWorkflowUI() = default;

  // Empty when the user cancels.
  virtual std::optional<std::filesystem::path> OpenFileDialog(const TFileDialogSpec& spec) = 0;
  virtual std::optional<std::filesystem::path> SaveFileDialog(const TFileDialogSpec& spec) = 0;
  // The password dialog: typed twice and confirmed; empty when the user cancels.
  virtual std::optional<std::string> PromptPassword(const std::string& prompt) = 0;
  // Title "QUORVEX" with no icon is the simple message box.
  virtual void MessageBox(const std::string& text, const std::string& title, TMsgIcon icon) = 0;
  // A question answered with yes (true) or no (false).
  virtual bool AskQuestion(const std::string& text, const std::string& title) = 0;
  // Panels 0, 1, 2: state word, details and log lines, security mode.
  virtual void SetStatusPanel(int index, const std::string& text) = 0;
  virtual void ShowPicture(const std::filesystem::path& path) = 0;
  // Check marks of the two security-mode menu items.
  virtual void SetSecurityModeChecks(bool standard, bool advanced) = 0;
  // Keeps a window responsive during long loops; nothing to do elsewhere.
  virtual void ProcessEvents() {}
  // Long work reports how far it is, often (per buffer of the compressor, per row of blocks of
  // the codec), from the thread that runs the action; keep it cheap. Returning false stops the
  // action: it ends with ECancelled, no partial file left and the state as it was before.
  virtual bool WorkProgress(const TWorkProgress& progress) {
    (void)progress;
    return true;
  }
};

}  // namespace qv
