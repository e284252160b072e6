/*
 * Hands a path to the Windows shell, which picks the registered application, and turns the shell's
 * numeric answer into a Status.
 */
#include <windows.h>
#include <shellapi.h>

#include "core/path.hpp"
#include "platform/open_file.hpp"
#include "platform/process.hpp"
#include "platform/windows/wide.hpp"

namespace zelvo::platform {

Status openWithDefaultApp(const std::string& path) {
  const auto r = reinterpret_cast<INT_PTR>(
      ::ShellExecuteW(nullptr, L"open", win::widePath(path).c_str(), nullptr, nullptr, SW_SHOWNORMAL));
  // The returned handle is really a number: above 32 means success, anything else is an error
  // code.
  if (r <= 32) return Error("no application opens " + path + " (ShellExecute " + std::to_string(r) + ")");
  return {};
}

// Explorer opens the folder with the file selected.
Status showInFolder(const std::string& path) {
  std::string native = path;
  for (auto& c : native) c = c == '/' ? '\\' : c;
  return proc::startDetached({"explorer.exe", "/select," + native});
}

}  // namespace zelvo::platform
