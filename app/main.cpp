#include "app/cli/cli.h"
#include "quorvex_version.h"

#ifdef QUORVEX_WITH_GUI
#include "app/gui/gui.h"
#endif

#include <cstdio>

int main(int argc, char** argv) {
  if (argc > 1) return qv::RunCli(argc, argv);
#ifdef QUORVEX_WITH_GUI
  return qv::RunGui(argc, argv);
#else
  std::fprintf(stderr, "quorvex %s was built without the desktop program; see quorvex --help\n",
               qv::kQuorvexVersion);
  return 2;
#endif
}
