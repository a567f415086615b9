// The desktop program.
#pragma once

#include <string>

namespace qv {

// Runs the desktop program until its main window closes; returns the exit code.
int RunGui(int argc, char** argv);

// Application-wide setup before the main window is created: names, icon and the start theme
// (a failure to set it is shown in the error box and the default look stays). Needs a
// QApplication.
void InitGuiApplication();

// "Build stamp: 1.2.3.4", from the project version compiled into the program.
[[nodiscard]] std::string BuildStampText();

}  // namespace qv
