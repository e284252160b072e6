// The desktop start where this build has no desktop yet (Windows for now).

#include "core/log.hpp"
#include "desktop/desktop_start.hpp"

namespace zelvo::desktop {

int runDesktop(bool) {
  log::line("Error: the desktop application is not available in this build yet; run zelvo skill <name> ...");
  return 1;
}

}  // namespace zelvo::desktop
