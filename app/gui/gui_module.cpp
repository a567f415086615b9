// SPDX-License-Identifier: GPL-3.0-or-later
// The window module: the quorvex program loads it, and with it Qt Widgets, only to open the
// window.
#include <cstdio>
#include <exception>
#include <filesystem>
#include <optional>
#include <type_traits>

#include "app/core/modules.h"
#include "app/gui/gui.h"

QV_MODULE_ENTRY int quorvex_gui_main(int argc, char** argv, const char* image) {
  // No exception crosses the C boundary.
  try {
    std::optional<std::filesystem::path> open;
    if (image) open = image;
    return qv::RunGui(argc, argv, open);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "quorvex: %s\n", e.what());
  } catch (...) {
    std::fprintf(stderr, "quorvex: unknown error\n");
  }
  return 1;
}

// The entry's type is the one the program calls it by.
static_assert(std::is_same_v<decltype(&quorvex_gui_main), TQvGuiMain>);
