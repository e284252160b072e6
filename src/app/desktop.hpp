#pragma once
// The desktop start: everything after the command line decided that no skill
// command runs.

#include "app/launch.hpp"

namespace zelvo::app {

// Returns the process exit status.
int runDesktop(const LaunchOptions& options);

}  // namespace zelvo::app
