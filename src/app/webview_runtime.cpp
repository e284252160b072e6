/*
 * Finds a directory holding the web-view executable and wraps it as an option for the window.
 * buildWindowsOptions asks detectFixedWebView2RuntimePath, which tries the search roots in order
 * and stops at the first one where findFixedWebView2Runtime succeeds. Failures to resolve or list
 * a directory count as nothing found, so no error reaches the caller.
 */
#include "app/webview_runtime.hpp"

#include <set>

#include "core/log.hpp"
#include "core/path.hpp"
#include "core/unicode.hpp"
#include "platform/fs.hpp"

namespace zelvo::app {

std::vector<std::string> fixedWebView2SearchRoots(const std::optional<std::string>& exeDir,
                                                  const std::optional<std::string>& cwd) {
  std::vector<std::string> raw;
  if (exeDir) {
    raw.push_back(path::join(*exeDir, "webview2"));
    raw.push_back(*exeDir);
  }
  if (cwd) {
    raw.push_back(path::join(*cwd, "build/bin/webview2"));
    raw.push_back(path::join(*cwd, "webview2"));
  }
  std::vector<std::string> out;
  std::set<std::string> seen;
  for (const std::string& r : raw) {
    std::string_view trimmed = text::trimSpace(r);
    if (trimmed.empty()) continue;
    auto abs = fs::absPath(std::string(trimmed));
    if (!abs) continue;
    // The lower-cased path serves only for comparison; the result keeps its spelling. With both
    // bases at /app, the second /app/webview2 is dropped and three roots remain.
    if (!seen.insert(text::toLower(*abs)).second) continue;
    out.push_back(*abs);
  }
  return out;
}

// A base that cannot be determined stays unset, which leaves out its two candidates.
std::vector<std::string> fixedWebView2SearchRoots() {
  std::optional<std::string> exeDir, cwd;
  if (auto exe = fs::executablePath()) exeDir = path::dir(*exe);
  if (auto wd = fs::currentDir()) cwd = *wd;
  return fixedWebView2SearchRoots(exeDir, cwd);
}

bool hasFixedWebView2Executable(const std::string& dir) {
  return fs::isRegularFile(path::join(dir, kWebViewExecutable));
}

// Looks one level down and no deeper, which covers a runtime unpacked into a folder of its own.
std::string findFixedWebView2Runtime(const std::string& candidate) {
  if (!fs::isDir(candidate)) return "";
  if (hasFixedWebView2Executable(candidate)) return candidate;
  auto names = fs::listDir(candidate);
  if (!names) return "";
  for (const std::string& name : *names) {
    std::string sub = path::join(candidate, name);
    if (fs::isDir(sub) && hasFixedWebView2Executable(sub)) return sub;
  }
  return "";
}

std::string detectFixedWebView2RuntimePath() {
  for (const std::string& candidate : fixedWebView2SearchRoots()) {
    std::string hit = findFixedWebView2Runtime(candidate);
    if (!hit.empty()) return hit;
  }
  return "";
}

// No value means no bundled runtime was found; the path is logged only on a hit.
std::optional<WindowsOptions> buildWindowsOptions() {
  std::string dir = detectFixedWebView2RuntimePath();
  if (dir.empty()) return std::nullopt;
  log::line("Using bundled WebView2 runtime: " + dir);
  return WindowsOptions{dir};
}

}  // namespace zelvo::app
