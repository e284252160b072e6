/*
 * Finds a named symbol in a dynamic module, loading the module on first use from the program's own
 * folder or, when allowed, the built-in module folder. Handles stay in a map under a lock, so
 * later calls for a loaded module go straight to the symbol lookup.
 */
#include <windows.h>

#include <map>
#include <mutex>

#include "core/path.hpp"
#include "platform/fs.hpp"
#include "platform/module.hpp"
#include "platform/windows/wide.hpp"

namespace zelvo::module {

Result<void*> symbol(const std::string& moduleFile, const char* name, [[maybe_unused]] bool besideOnly) {
  static std::mutex mu;
  static std::map<std::string, HMODULE> loaded;
  std::lock_guard lock(mu);
  // A new name gets a null entry here, and a failed load leaves it null, so the next call tries
  // again.
  HMODULE handle = loaded[moduleFile];
  if (!handle) {
    std::vector<std::string> dirs;
    if (auto exe = fs::executablePath()) dirs.push_back(path::dir(*exe));
#ifdef ZELVO_MODULE_DIR
    if (!besideOnly) dirs.push_back(ZELVO_MODULE_DIR);
#endif
    // Only a file that exists but does not load replaces this text.
    std::string lastError = "not found";
    for (const auto& dir : dirs) {
      std::string candidate = path::join(dir, moduleFile);
      if (!fs::isRegularFile(candidate)) continue;
      // Only that file: no search of the system's directories for it.
      handle = ::LoadLibraryExW(platform::win::widePath(candidate).c_str(), nullptr,
                                LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
      if (handle) break;
      lastError = "cannot load (error " + std::to_string(::GetLastError()) + ")";
    }
    if (!handle) return Error("load " + moduleFile + ": " + lastError, ErrorKind::NotFound);
    loaded[moduleFile] = handle;
  }
  void* sym = reinterpret_cast<void*>(::GetProcAddress(handle, name));
  if (!sym) return Error("load " + moduleFile + ": symbol " + std::string(name) + " missing", ErrorKind::NotFound);
  return sym;
}

}  // namespace zelvo::module
