/*
 * Looks up a symbol in a shared library, loading the library on first use from the executable's
 * directory or, unless besideOnly is set, from the build's module directory. Handles stay in a
 * static map behind a mutex and are not closed here, so returned pointers remain usable.
 */
#include <dlfcn.h>

#include <map>
#include <mutex>

#include "core/path.hpp"
#include "platform/fs.hpp"
#include "platform/module.hpp"

namespace zelvo::module {

Result<void*> symbol(const std::string& moduleFile, const char* name, bool besideOnly) {
  static std::mutex mu;
  static std::map<std::string, void*> loaded;
  std::lock_guard lock(mu);
  // A miss inserts a null entry, and a failed load leaves it null, so the next call searches
  // again.
  void* handle = loaded[moduleFile];
  if (!handle) {
    std::vector<std::string> dirs;
    if (auto exe = fs::executablePath()) {
      auto real = fs::evalSymlinks(*exe);
      dirs.push_back(path::dir(real ? *real : *exe));
    }
#ifdef ZELVO_MODULE_DIR
    if (!besideOnly) dirs.push_back(ZELVO_MODULE_DIR);
#endif
    std::string lastError = "not found";
    for (const auto& dir : dirs) {
      std::string candidate = path::join(dir, moduleFile);
      if (!fs::isRegularFile(candidate)) continue;
      handle = ::dlopen(candidate.c_str(), RTLD_NOW | RTLD_LOCAL);
      if (handle) break;
      const char* e = ::dlerror();
      lastError = e ? e : "cannot load";
    }
    if (!handle) return Error("load " + moduleFile + ": " + lastError, ErrorKind::NotFound);
    loaded[moduleFile] = handle;
  }
  void* sym = ::dlsym(handle, name);
  if (!sym) return Error("load " + moduleFile + ": symbol " + std::string(name) + " missing", ErrorKind::NotFound);
  return sym;
}

}  // namespace zelvo::module
