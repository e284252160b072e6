/*
 * Adds or removes the system's autostart entry; enabling resolves and trims the executable path
 * first, and a failed lookup or blank path registers nothing.
 */
#include "desktop/auto_launch.hpp"

#include "core/unicode.hpp"
#include "platform/autostart.hpp"
#include "skills/kit/skill_commands.hpp"

namespace zelvo::desktop {

Status syncAutoLaunchRegistration(bool enabled) {
  if (!enabled) return platform::unregisterAutostart();
  auto exe = kit::ResolveExecutablePath();
  if (!exe) return wrap(exe.error(), "获取程序路径失败");
  std::string path(text::trimSpace(*exe));
  if (path.empty()) return Error("程序路径为空");
  return platform::registerAutostart(path);
}

}  // namespace zelvo::desktop
