/*
 * Finds the running executable and passes its path, the built-in version and the platform on to
 * the clean-up.
 */
#include "desktop/update_cleanup.hpp"

#include "desktop/app_update.hpp"
#include "platform/os.hpp"
#include "skills/kit/skill_commands.hpp"

namespace zelvo::desktop {

Status cleanupAppliedUpdate() {
  auto exe = kit::ResolveExecutablePath();
  if (!exe) return exe.error();
  return cleanupAppliedUpdateAt(*exe, ZELVO_VERSION, platform::kOsName == "windows");
}

}  // namespace zelvo::desktop
