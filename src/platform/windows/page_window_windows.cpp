/*
 * Shows a page in a window of its own through Edge when an installed copy is found, otherwise in
 * the default browser through the shell. openPageWindow asks edgeExecutable for a path, puts the
 * window arguments after it and starts the result detached.
 */
#include <windows.h>
#include <shellapi.h>

#include "core/path.hpp"
#include "platform/console.hpp"
#include "platform/fs.hpp"
#include "platform/page_window.hpp"
#include "platform/process.hpp"
#include "platform/windows/page_window_windows.hpp"
#include "platform/windows/wide.hpp"

namespace zelvo::platform {

const bool kPageInBrowserWindow = true;

std::string edgeExecutable() {
  for (HKEY root : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE}) {
    wchar_t buf[MAX_PATH * 2];
    // The call overwrites size, so it is set again for each root; it counts bytes, not characters.
    DWORD size = sizeof buf;
    if (::RegGetValueW(root, L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\msedge.exe", nullptr,
                       RRF_RT_REG_SZ, nullptr, buf, &size) == ERROR_SUCCESS) {
      const std::string p = win::narrowPath(buf);
      if (fs::isRegularFile(p)) return p;
    }
  }
  for (const char* base : {"ProgramFiles(x86)", "ProgramFiles", "LOCALAPPDATA"}) {
    const std::string dir = environmentValue(base);
    // Without a base folder the rest would be a relative path.
    if (dir.empty()) continue;
    const std::string p = path::join(dir, "Microsoft/Edge/Application/msedge.exe");
    if (fs::isRegularFile(p)) return p;
  }
  return "";
}

std::vector<std::string> edgeAppWindowArgs(const std::string& url, const std::string& profileDir) {
  return {"--app=" + url, "--user-data-dir=" + profileDir, "--no-first-run", "--no-default-browser-check"};
}

Status openPageWindow(const std::string& url, const std::string& profileDir) {
  if (const std::string edge = edgeExecutable(); !edge.empty()) {
    std::vector<std::string> command = {edge};
    for (auto& a : edgeAppWindowArgs(url, profileDir)) command.push_back(std::move(a));
    // Once Edge is found, a failed start is returned as the error; the default browser is not
    // tried.
    return proc::startDetached(command);
  }
  const auto r = reinterpret_cast<INT_PTR>(
      ::ShellExecuteW(nullptr, L"open", win::widen(url).c_str(), nullptr, nullptr, SW_SHOWNORMAL));
  if (r <= 32) return Error("no browser to show the page (ShellExecute " + std::to_string(r) + ")");
  return {};
}

}  // namespace zelvo::platform
