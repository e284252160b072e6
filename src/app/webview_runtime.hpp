#pragma once
// Search for a private (fixed-version) copy of the web-view runtime shipped
// beside the executable. Pure path logic, so that it is tested everywhere
// even though only the Windows shell uses it.

#include <optional>
#include <string>
#include <vector>

namespace zelvo::app {

inline constexpr const char* kWebViewExecutable = "msedgewebview2.exe";

struct WindowsOptions {
  std::string browserPath;  // the fixed runtime directory
};

// Candidates in search order: exeDir/webview2, exeDir, cwd/build/bin/webview2,
// cwd/webview2 (a group is left out when its base is unknown). Blank ones are
// dropped, the rest made absolute and cleaned; a path seen before (ignoring
// letter case) is dropped.
std::vector<std::string> fixedWebView2SearchRoots(const std::optional<std::string>& exeDir,
                                                  const std::optional<std::string>& cwd);
std::vector<std::string> fixedWebView2SearchRoots();
// The candidate itself when it holds the runtime executable, else its first
// immediate subdirectory (in name order) that does; "" for none.
std::string findFixedWebView2Runtime(const std::string& candidate);
bool hasFixedWebView2Executable(const std::string& dir);
// First hit over all candidates; "" for none.
std::string detectFixedWebView2RuntimePath();
// The browser path option when a runtime was found (and logs it).
std::optional<WindowsOptions> buildWindowsOptions();

}  // namespace zelvo::app
