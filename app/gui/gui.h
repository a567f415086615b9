// SPDX-License-Identifier: GPL-3.0-or-later
// The desktop program.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace qv {

class TForm1;

// Runs the desktop program until its main window closes; returns the exit code. With `image`
// the window starts with that image loaded.
int RunGui(int argc, char** argv, const std::optional<std::filesystem::path>& image = std::nullopt);

// Loads `image` into the window once the event loop runs, after the first activation, as Load
// Image does with the image as the open dialog's answer; a file that cannot be loaded is reported
// as Load Image reports it.
void OpenImageAtStart(TForm1& form, const std::filesystem::path& image);

// Application-wide setup before the main window is created: names, icon and the start theme
// (a failure to set it is shown in the error box and the default look stays). Needs a
// QApplication.
void InitGuiApplication();

// "Build stamp: 1.2.3.4", from the project version compiled into the program.
[[nodiscard]] std::string BuildStampText();

}  // namespace qv
