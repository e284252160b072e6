#pragma once
// Where the desktop page is shown when zelvo has no window of its own: on
// Windows an app window of Microsoft Edge (no tabs, no address bar; the
// default browser when Edge is missing). The Linux build has its own window.

#include <string>

#include "core/error.hpp"

namespace zelvo::platform {

// Whether the desktop start shows its page through openPageWindow.
extern const bool kPageInBrowserWindow;

// Opens url in a window of its own; profileDir keeps the browser's data apart
// from the user's own browsing.
Status openPageWindow(const std::string& url, const std::string& profileDir);

}  // namespace zelvo::platform
