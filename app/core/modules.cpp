// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/core/modules.h"

#include <dlfcn.h>

#include <map>
#include <mutex>
#include <string>
#include <system_error>
#include <utility>

namespace qv {
namespace fs = std::filesystem;

fs::path ModuleFolder() {
  std::error_code ec;
  const fs::path self = fs::read_symlink("/proc/self/exe", ec);
  if (ec || !self.is_absolute())
    throw EModuleError("cannot find the program's own file (/proc/self/exe): " + ec.message());
  // QUORVEX_MODULE_DIR is the module folder relative to the program's folder; CMake puts the
  // modules there in the build tree too.
  return (self.parent_path() / QUORVEX_MODULE_DIR).lexically_normal();
}

void* ModuleEntry(const char* file, const char* entry) {
  static std::mutex mutex;
  static std::map<std::pair<std::string, std::string>, void*> loaded;
  const std::lock_guard lock(mutex);
  auto& found = loaded[{file, entry}];
  if (found) return found;
  const fs::path path = ModuleFolder() / file;
  // RTLD_NOW: a module that does not fit this program fails here, not in the middle of a run.
  // The handle stays open until the process ends, as the module's code may still run at exit.
  void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* error = ::dlerror();
    std::string why = error ? error : "unknown error";
    // The loader's text usually starts with the path already.
    if (why.starts_with(path.string() + ": ")) why.erase(0, path.string().size() + 2);
    throw EModuleError("cannot load the module " + path.string() + ": " + why);
  }
  void* symbol = ::dlsym(handle, entry);
  if (!symbol) throw EModuleError("the module " + path.string() + " has no entry point " + entry);
  found = symbol;
  return symbol;
}

}  // namespace qv
