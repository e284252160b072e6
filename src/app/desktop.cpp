/*
 * Loads the configuration, prepares the workspace and then keeps the gateway daemon running until
 * the process is asked to end. runDesktop does the preparation in order and returns 1 at the first
 * failure; superviseGateway then owns the daemon manager and blocks the main thread. A second
 * thread waits for readiness and only logs the outcome. The shutdown steps depend on their order:
 * stop the daemon, cancel the context, join the watcher, clean up.
 */
#include "app/desktop.hpp"

#include <cstdio>
#include <thread>

#include "app/zelvo_config.hpp"
#include "core/log.hpp"
#include "picoclaw/config_store.hpp"
#include "picoclaw/daemon_manager.hpp"
#include "picoclaw/workspace.hpp"
#include "platform/signals.hpp"

namespace zelvo::app {

namespace {

// Until the window exists, the gateway is supervised in the foreground:
// started 2 s after launch, stopped when the process is asked to end.
int superviseGateway(const picoclaw::PicoclawConfig& gateway, std::vector<std::string> allowedDirs) {
  using namespace std::chrono_literals;
  picoclaw::DaemonOptions options;
  options.allowedDirs = allowedDirs;
  options.logFunc = [](std::string_view stream, std::string_view line) {
    log::line("[picoclaw:" + std::string(stream) + "] " + std::string(line));
  };
  options.stateFunc = [](const picoclaw::DaemonStatus& s) {
    log::line("[picoclaw:state] state=" + std::string(picoclaw::daemonStateName(s.state)) +
              " healthy=" + (s.lastHealth ? "true" : "false") + " err=" + s.lastError);
  };
  picoclaw::DaemonManager daemon(gateway, std::move(options));
  const Context appCtx = Context::withCancel(Context::background());

  // Stops a daemon left by an earlier run before a new one starts. A failure is only logged, and
  // the start goes ahead.
  if (auto st = daemon.Stop(Context::withTimeout(Context::background(), 15s)); !st) {
    log::line("cleanup stale picoclaw daemon error: " + st.error().message());
  }
  std::fputs("zelvo: the desktop window is not part of this build yet; supervising the gateway (Ctrl+C stops it).\n",
             stderr);
  // Declared after daemon, so it is destroyed and joined first: its thread holds a reference to
  // daemon.
  std::jthread readyWatch;
  // True means the end was requested within the first 2 seconds; the start is then skipped and
  // control goes straight to the stop below.
  if (!platform::waitForTermination(2s)) {
    if (auto st = daemon.Start(appCtx); !st) {
      log::line("delayed start picoclaw daemon error: " + st.error().message());
    } else {
      readyWatch = std::jthread([&daemon, appCtx] {
        auto ready = daemon.WaitForReady(Context::withTimeout(appCtx, 40s));
        if (!ready) {
          log::line("picoclaw daemon not ready: " + ready.error().message());
        } else {
          log::line("picoclaw daemon is ready");
        }
      });
    }
    // The hour has no meaning of its own: a timeout returns false and the wait begins again. This
    // also holds after a failed start, so the process stays until it is told to end.
    while (!platform::waitForTermination(1h)) {
    }
  }
  if (auto st = daemon.Stop(Context::withTimeout(Context::background(), 15s)); !st) {
    log::line("stop picoclaw daemon error: " + st.error().message());
  }
  // Must come before the join: the watcher's wait derives from appCtx and could otherwise hold up
  // the exit for the rest of its 40 seconds.
  appCtx.cancel();
  if (readyWatch.joinable()) readyWatch.join();
  daemon.Cleanup();
  return 0;
}

}  // namespace

int runDesktop(const LaunchOptions& /*options*/) {
  // Before any thread exists, so that every thread leaves these to us.
  platform::holdTerminationSignals();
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
  return superviseGateway(*gateway, {(*cfg).workLogDir, (*cfg).financeDataDir});
}

}  // namespace zelvo::app
