// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/cli/cli.h"
#include "quorvex_version.h"

#ifdef QUORVEX_WITH_GUI
#include "app/gui/gui.h"
#endif

#include <sys/resource.h>

#include <cstdio>
#include <filesystem>
#include <optional>

int main(int argc, char** argv) {
  // Keys and passwords live in memory while the program runs: a crash must not write them
  // into a core file.
  const rlimit noCore{0, 0};
  ::setrlimit(RLIMIT_CORE, &noCore);
  std::optional<std::filesystem::path> image;
  if (argc > 1) {
    image = qv::ImageToOpen(argc, argv);
    if (!image) return qv::RunCli(argc, argv);
  }
#ifdef QUORVEX_WITH_GUI
  // Qt sees no arguments of ours: an image's name must never be taken for a Qt option.
  return qv::RunGui(1, argv, image);
#else
  std::fprintf(stderr, "quorvex %s was built without the desktop program; see quorvex --help\n",
               qv::kQuorvexVersion);
  return 2;
#endif
}
