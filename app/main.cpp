#include "app/cli/cli.h"
#include "quorvex_version.h"

#ifdef QUORVEX_WITH_GUI
#include "app/gui/gui.h"
#endif

#include <sys/resource.h>

#include <cstdio>

int main(int argc, char** argv) {
  // Keys and passwords live in memory while the program runs: a crash must not write them
  // into a core file.
  const rlimit noCore{0, 0};
  ::setrlimit(RLIMIT_CORE, &noCore);
  if (argc > 1) return qv::RunCli(argc, argv);
#ifdef QUORVEX_WITH_GUI
  return qv::RunGui(argc, argv);
#else
  std::fprintf(stderr, "quorvex %s was built without the desktop program; see quorvex --help\n",
               qv::kQuorvexVersion);
  return 2;
#endif
}
