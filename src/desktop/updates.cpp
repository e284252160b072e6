#include "desktop/update_cleanup.hpp"

#include "desktop/app_update.hpp"
#include "core/unicode.hpp"
#include "desktop/app.hpp"
#include "platform/os.hpp"

#include <cstdlib>
#include "skills/kit/skill_commands.hpp"

namespace zelvo::desktop {

namespace {

bool windowsBuild() { return platform::kOsName == "windows"; }

}  // namespace

Status cleanupAppliedUpdate() {
  auto exe = kit::ResolveExecutablePath();
  if (!exe) return exe.error();
  return cleanupAppliedUpdateAt(*exe, ZELVO_VERSION, windowsBuild());
}

bool App::ShouldAutoCheckAppUpdate() const {
  for (const char* name : {"devserver", "frontenddevserverurl"}) {
    const char* v = std::getenv(name);
    if (v && !text::isBlank(v)) return false;
  }
  return true;
}

AppUpdateInfo App::CheckAppUpdate() {
  const std::string current = "v" + normalizeAppVersion(ZELVO_VERSION);
  AppUpdateInfo info{current, current, false, "", "", ""};
  const std::string base(text::trimSpace(ZELVO_RELEASE_URL));
  if (base.empty()) {
    info.error = "release repository not configured";
  } else if (!base.starts_with("https://")) {
    info.error = "release repository must be an https:// address";
  } else {
    info.error = "update download is not available in this build";
  }
  return info;
}

std::string App::GetPreparedAppUpdateVersion() const {
  auto exe = kit::ResolveExecutablePath();
  if (!exe) return {};
  auto paths = buildAppUpdatePaths(*exe, ZELVO_VERSION, currentTargetKey(), windowsBuild());
  return paths ? preparedAppUpdateVersion(*paths, ZELVO_VERSION) : std::string();
}

}  // namespace zelvo::desktop
