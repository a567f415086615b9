// SPDX-License-Identifier: GPL-3.0-or-later
// The log callback: one progress line for the user (the window's status panel, the command
// line's standard error). Shared by every module that reports progress.
#pragma once

#include <functional>
#include <string>

namespace qv {

using TLogProc = std::function<void(const std::string&)>;

}  // namespace qv
