#pragma once
// The desktop start: everything after the command line decided that no skill
// command runs. Returns the process exit status.

namespace zelvo::desktop {

int runDesktop(bool background);

}  // namespace zelvo::desktop
