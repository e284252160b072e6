/*
 * Connects the desktop shell, the tray and the picoclaw daemon. The constructor wires the daemon's
 * output and state to logs and UI events; startup takes the shell and stops a leftover daemon, and
 * domReady schedules the real start. StartDaemon launches the daemon and leaves the wait for
 * readiness to a background thread. Events pass through emit, which drops them while no shell is
 * set. shutdown stops the daemon and detaches the shell; the destructor then ends the remaining
 * threads before it destroys the daemon manager they use.
 */
#include "desktop/app.hpp"

#include "desktop/doc_index_runner.hpp"
#include "skills/kit/skill_commands.hpp"

#include "core/json_writer.hpp"
#include "core/log.hpp"
#include "core/unicode.hpp"
#include "desktop/auto_launch.hpp"
#include "desktop/update_cleanup.hpp"

namespace zelvo::desktop {

using namespace std::chrono_literals;

App::App(app::ZelvoConfig settings, std::optional<picoclaw::PicoclawConfig> gateway, AppOptions options)
    : settings_(std::move(settings)), gateway_(std::move(gateway)), options_(std::move(options)) {
  picoclaw::DaemonOptions d = std::move(options_.daemon);
  // Copied out here because d is moved into the daemon manager below.
  skillExecutable_ = d.skillExecutable;
  d.logFunc = [this](std::string_view stream, std::string_view line) {
    if (stream == "stdout") {
      // A stdout line that decodes as a notice is shown to the user and kept out of the gateway
      // log. Other lines, and those of other streams, are logged.
      if (auto notice = picoclaw::decodeNoticeLine(line)) {
        showNotice(*notice);
        return;
      }
    }
    log::line("[picoclaw:" + std::string(stream) + "] " + std::string(line));
    appendGatewayLog(stream, line);
  };
  d.stateFunc = [this](const picoclaw::DaemonStatus& s) {
    log::line("[picoclaw:state] state=" + std::string(picoclaw::daemonStateName(s.state)) +
              " healthy=" + (s.lastHealth ? "true" : "false") + " err=" + s.lastError);
    emitDaemonStatus(s);
  };
  // The configured work log and finance directories are just the default; a list given by the
  // caller is kept as it is.
  if (d.allowedDirs.empty()) d.allowedDirs = {settings_.workLogDir, settings_.financeDataDir};
  daemon_ = std::make_unique<picoclaw::DaemonManager>(gateway_, std::move(d));
  std::string exe = skillExecutable_;
  // With no path found, exe stays empty and the document index runner isn't started.
  if (exe.empty()) exe = kit::ResolveExecutablePath().value_or("");
  if (!exe.empty()) startDocIndexRunner(exe);
}

App::~App() {
  docIndex_.reset();  // its child ends with it
  // Cancelling comes before joinAll, so threads waiting on lifetime_ wake up instead of sitting
  // out their delays. The daemon manager goes after the join because those threads call it.
  lifetime_.cancel();
  cancelDelayedStart();
  threads_.joinAll();
  daemon_.reset();
}

void App::emit(std::string_view event, std::string data) {
  // The pointer is loaded once, so the check and the call see the same value even if shutdown
  // clears shell_ in between.
  if (DesktopShell* shell = shell_.load()) shell->emitEvent(event, std::move(data));
}

void App::startup(DesktopShell* shell) {
  shell_.store(shell);
  const Context life = lifetime_;
  const auto delay = options_.updateCleanupDelay;
  threads_.spawn([life, delay] {
    // waitFor returns true when the context was cancelled, so an app that closes early skips the
    // cleanup.
    if (life.waitFor(delay)) return;
    if (auto st = cleanupAppliedUpdate(); !st) log::line("cleanup applied update error: " + st.error().message());
  });
  if (daemon_) {
    // Clears a daemon left from before, so the delayed start begins afresh. A failure is logged
    // and startup goes on.
    if (auto st = daemon_->Stop(Context::withTimeout(Context::background(), 15s)); !st) {
      log::line("cleanup stale picoclaw daemon error: " + st.error().message());
    }
  }
  if (options_.tray) {
    auto st = options_.tray->start([this] { showMainWindow(); }, [this] { exitFromTray(); });
    if (!st) log::line("start tray error: " + st.error().message());
  }
}

void App::domReady() {
  if (!daemon_ || !shell_.load()) return;
  // A child of lifetime_, so the wait ends either by cancelDelayedStart or when the app is
  // destroyed.
  Context ctx = Context::withCancel(lifetime_);
  {
    std::lock_guard lock(delayedStartMu_);
    // A repeated call replaces the pending start, so two timers don't both launch the daemon.
    if (delayedStart_) delayedStart_->cancel();
    delayedStart_ = ctx;
  }
  const auto delay = options_.startDelay;
  threads_.spawn([this, ctx, delay] { startDaemonAfterDelay(ctx, delay); });
}

// Runs trim on a background thread after 10 s, or not at all if the app ends first.
void App::trimAfterStart(std::function<void()> trim) {
  Context ctx = lifetime_;
  threads_.spawn([ctx, trim = std::move(trim)] {
    if (!ctx.waitFor(std::chrono::seconds(10))) trim();
  });
}

void App::startDaemonAfterDelay(Context ctx, std::chrono::milliseconds delay) {
  if (ctx.waitFor(delay)) return;
  if (auto st = StartDaemon(); !st) log::line("delayed start picoclaw daemon error: " + st.error().message());
}

void App::cancelDelayedStart() {
  std::lock_guard lock(delayedStartMu_);
  if (delayedStart_) {
    delayedStart_->cancel();
    delayedStart_.reset();
  }
}

// Success means the daemon was launched, not that it is ready; readiness is awaited in the
// background for up to 40 s.
Status App::StartDaemon() {
  if (!daemon_) return Error("daemon manager not initialized");
  if (!shell_.load()) return Error("application context not initialized");
  if (auto st = daemon_->Start(lifetime_); !st) return st;
  threads_.spawn([this] { waitDaemonReady(); });
  return {};
}

// The outcome is just logged: a timeout neither stops the daemon nor reaches the caller of
// StartDaemon.
void App::waitDaemonReady() {
  auto st = daemon_->WaitForReady(Context::withTimeout(lifetime_, 40s));
  if (!st) {
    log::line("picoclaw daemon not ready: " + st.error().message());
  } else {
    log::line("picoclaw daemon is ready");
  }
}

Status App::StopDaemon() {
  if (!daemon_) return Error("daemon manager not initialized");
  // A start still pending would otherwise launch the daemon again after this stop.
  cancelDelayedStart();
  // Based on the background context rather than lifetime_, so the stop keeps its 15 s whatever the
  // state of the app's own context.
  return daemon_->Stop(Context::withTimeout(Context::background(), 15s));
}

picoclaw::DaemonStatus App::GetDaemonStatus() const {
  if (!daemon_) return picoclaw::DaemonStatus{picoclaw::DaemonState::Failed, {}, {}, "daemon manager not initialized", false};
  return daemon_->Status();
}

Status App::reloadGatewayForConfigChange(const std::string& reason) {
  // With no daemon or shell there is nothing to reload. That counts as success, so a config edit
  // made then doesn't fail.
  if (!daemon_ || !shell_.load()) return {};
  std::string why(text::trimSpace(reason));
  if (why.empty()) why = "配置变更";
  appendGatewayLog("info", why + "，准备重新加载网关服务");
  if (auto st = daemon_->Reload(Context::withTimeout(Context::background(), 20s)); !st) {
    return wrap(st.error(), why + "后重载网关失败");
  }
  threads_.spawn([this] { waitDaemonReady(); });
  return {};
}

void App::appendGatewayLog(std::string_view level, std::string_view line) {
  // Stored before the shell check, so lines that arrive without a window still enter the log.
  GatewayLogEntry e = gatewayLogs_.append(level, line);
  if (shell_.load()) emit("gateway:log", json::marshal(e, ""));
}

void App::showNotice(const picoclaw::DesktopNotice& notice) {
  log::line("notification: " + notice.title + ": " + notice.body);
  json::Writer w("", false);
  w.beginObject().key("title").string(notice.title).key("body").string(notice.body);
  w.key("session_id").string(notice.sessionId).endObject();
  // Built once, so the notice event and the later open event carry the same data.
  const std::string data = w.take();
  emit("app:notice", data);
  if (options_.tray) {
    // Captures data by value because the callback can run after this method has returned.
    options_.tray->notify(notice.title, notice.body, [this, data] {
      showMainWindow();
      emit("app:notice-open", data);
    });
  }
}

void App::appendWeixinAuthLog(std::string_view level, std::string_view line) {
  GatewayLogEntry e = weixinAuthLogs_.append(level, line);
  if (shell_.load()) emit("weixin:auth-log", json::marshal(e, ""));
}

void App::emitDaemonStatus(const picoclaw::DaemonStatus& status) {
  if (shell_.load()) emit("daemon:status", picoclaw::encodeDaemonStatus(status));
}

void App::shutdown() {
  // A download would otherwise hold the exit for as long as it takes.
  quitting_ = true;
  // Cancelled before the stop below, so a pending start can't bring the daemon back during exit.
  cancelDelayedStart();
  // A sign-in in progress would otherwise hold the exit for up to 120 s.
  (void)CancelWeixinAuth();
  if (daemon_) {
    if (auto st = daemon_->Stop(Context::withTimeout(Context::background(), 15s)); !st) {
      log::line("stop picoclaw daemon error: " + st.error().message());
    }
    daemon_->Cleanup();
  }
  if (options_.tray) options_.tray->stop();
  // The shell may go before this object; nothing reaches it from here on.
  shell_.store(nullptr);
}

void App::onSecondInstanceLaunch(const std::string& /*data*/) {
  showMainWindow();
  if (DesktopShell* shell = shell_.load()) {
    auto st = shell->showMessageDialog("warning", "zelvo 已在运行",
                                       "检测到 zelvo 已经在运行。应用只允许一个实例，请切换到已经打开的窗口。");
    if (!st) log::line("show second-instance dialog error: " + st.error().message());
  }
}

void App::showMainWindow() {
  if (DesktopShell* shell = shell_.load()) shell->showWindow();
}

void App::exitFromTray() {
  if (DesktopShell* shell = shell_.load()) shell->quit();
}

bool App::GetAutoLaunchEnabled() const {
  std::lock_guard lock(settingsMu_);
  return settings_.autoLaunch;
}

// Returns the setting in force after the call and the status. The config is saved first and the
// system registration follows; if that fails, the old value is restored and saved again. Turning
// it on with a failing registration thus returns false and the error.
std::pair<bool, Status> App::SetAutoLaunchEnabled(bool enabled) {
  std::lock_guard lock(settingsMu_);
  const bool old = settings_.autoLaunch;
  if (enabled == old) {
    // Registers again even when nothing changed, which brings a registration that no longer
    // matches the setting back in line.
    if (auto st = syncAutoLaunchRegistration(enabled); !st) return {old, st};
    return {enabled, {}};
  }
  settings_.autoLaunch = enabled;
  if (auto st = settings_.SaveConfig(); !st) {
    // Nothing has been registered yet, so restoring the value in memory is enough.
    settings_.autoLaunch = old;
    return {old, st};
  }
  if (auto reg = syncAutoLaunchRegistration(enabled); !reg) {
    settings_.autoLaunch = old;
    if (auto save = settings_.SaveConfig(); !save) {
      // Both errors are reported, since the saved config may now differ from the value in memory.
      return {old, Error("设置自启动失败: " + reg.error().message() + "；回滚配置失败: " + save.error().message())};
    }
    return {old, reg};
  }
  return {enabled, {}};
}

}  // namespace zelvo::desktop
