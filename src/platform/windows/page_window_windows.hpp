#pragma once
// The pieces of the Windows page window that the tests check.

#include <string>
#include <vector>

namespace zelvo::platform {

// Microsoft Edge: the App Paths registration (the user's, then the machine's),
// else where its installer puts it; "" when there is none (the page then opens
// in the default browser). Registered paths that do not exist are passed over.
std::string edgeExecutable();

// Edge as an app window of its own: no tabs, no address bar, our profile.
std::vector<std::string> edgeAppWindowArgs(const std::string& url, const std::string& profileDir);

}  // namespace zelvo::platform
