#include "app/desktop.hpp"

#include <cstdio>

#include "app/zelvo_config.hpp"
#include "core/log.hpp"
#include "picoclaw/config_store.hpp"
#include "picoclaw/workspace.hpp"

namespace zelvo::app {

int runDesktop(const LaunchOptions& /*options*/) {
  auto cfg = GetOrCreateZelvoConfig();
  if (!cfg) {
    log::line("Error getting Zelvo config: " + cfg.error().message());
    return 1;
  }
  auto gateway = picoclaw::GetOrCreatePicoclawConfig((*cfg).picoclawRootPath);
  if (!gateway) {
    log::line("Error getting Picoclaw config: " + gateway.error().message());
    return 1;
  }
  if (auto st = picoclaw::EnsurePicoclawWorkspace((*cfg).picoclawRootPath, (*cfg).workLogDir, (*cfg).financeDataDir);
      !st) {
    log::line("Error creating Picoclaw dir/files: " + st.error().message());
    return 1;
  }
  std::fputs(
      "zelvo: the desktop window is not part of this build yet; the settings and gateway documents are ready.\n"
      "zelvo: run \"zelvo skill <name> ...\" to use a skill.\n",
      stderr);
  return 0;
}

}  // namespace zelvo::app
