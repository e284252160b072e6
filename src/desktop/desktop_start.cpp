#include "desktop/desktop_start.hpp"

#include <cstdlib>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

#include "core/json_writer.hpp"
#include "core/log.hpp"
#include "desktop/app.hpp"
#include "desktop/auto_launch.hpp"
#include "desktop/bridge_methods.hpp"
#include "desktop/bridge_server.hpp"
#include "desktop/page_assets.hpp"
#include "desktop/tray_icon.hpp"
#include "desktop/window_module.hpp"
#include "picoclaw/workspace.hpp"
#include "core/path.hpp"
#include "platform/console.hpp"
#include "platform/memory.hpp"
#include "platform/module.hpp"
#include "platform/page_window.hpp"
#include "platform/tray.hpp"
#include "platform/signals.hpp"
#include "platform/single_instance.hpp"

namespace zelvo::desktop {

namespace {

constexpr const char* kInstanceId = "com.brenlow.zelvo";

std::string openLine(const BridgeServer& bridge) {
  return "打开 " + bridge.loginUrl() + " 使用 Brenlow智能办公助手";
}

// Without a window the page lives in a browser: events go through the
// bridge, dialogs become log lines and an event the page may show.
class ServedShell : public DesktopShell {
 public:
  // showPage: shows the page in a window of the browser's (none: the page
  // is wherever the user opened it).
  ServedShell(BridgeServer& bridge, std::function<void()> showPage) : bridge_(bridge), showPage_(std::move(showPage)) {}
  void emitEvent(std::string_view event, std::string data) override { bridge_.emitEvent(event, std::move(data)); }
  Status showMessageDialog(std::string_view kind, std::string_view title, std::string_view message) override {
    log::line(std::string(title) + ": " + std::string(message));
    log::line(openLine(bridge_));
    json::Writer w("", false);
    w.beginObject().key("type").string(kind).key("title").string(title).key("message").string(message).endObject();
    bridge_.emitEvent("app:message-dialog", w.take());
    return {};
  }
  void showWindow() override {
    if (showPage_) showPage_();
  }
  void quit() override { platform::requestTermination(); }

 private:
  BridgeServer& bridge_;
  std::function<void()> showPage_;
};

// The native window when there is a display and the module loads; else
// nothing, and the one line that says why.
WindowModule* openWindowModule() {
  if (platform::kPageInBrowserWindow) return nullptr;
  const char* display = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  if ((!display || !*display) && (!wayland || !*wayland)) {
    log::line("no display (DISPLAY and WAYLAND_DISPLAY unset): serving the page");
    return nullptr;
  }
  auto factory = module::symbol(kWindowModuleFile, kWindowModuleSymbol, true);
  if (!factory) {
    log::line("desktop window unavailable (" + factory.error().message() + "): serving the page");
    return nullptr;
  }
  WindowModule* window = reinterpret_cast<WindowModuleFactory>(*factory)();
  if (auto st = window->open(); !st) {
    log::line("desktop window unavailable (" + st.error().message() + "): serving the page");
    return nullptr;
  }
  return window;
}

std::unique_ptr<Tray> makeTray(WindowModule& window) {
  auto png = trayIconImageBytes(embeddedIcon());
  if (!png) {
    log::line("start tray error: " + png.error().message());
    return nullptr;
  }
  return window.makeTray(*png);
}

// The platform shell's own notification-area icon (Windows).
class PlatformTray : public Tray {
 public:
  Status start(std::function<void()> showMainWindow, std::function<void()> exitFromTray) override {
    auto image = trayIconImageBytes(embeddedIcon());
    platform::TrayIconSpec spec;
    if (image) spec.image = *image;
    spec.tooltip = "zelvo";
    spec.menu = {"显示主窗口", "退出"};
    spec.onItem = [showMainWindow, exitFromTray](int item) { item == 0 ? showMainWindow() : exitFromTray(); };
    spec.onActivate = showMainWindow;
    spec.onBalloonClick = [this] {
      std::function<void()> click;
      {
        std::lock_guard lock(mu_);
        click = onClick_;
      }
      if (click) click();
    };
    auto icon = platform::showTrayIcon(std::move(spec));
    if (!icon) return icon.error();
    icon_ = std::move(*icon);
    return {};
  }
  void stop() override { icon_.reset(); }
  void notify(const std::string& title, const std::string& body, std::function<void()> onClick) override {
    {
      std::lock_guard lock(mu_);
      onClick_ = std::move(onClick);
    }
    if (icon_) icon_->balloon(title, body);
  }

 private:
  std::unique_ptr<platform::TrayIcon> icon_;
  std::mutex mu_;
  std::function<void()> onClick_;  // of the latest balloon
};

}  // namespace

int runDesktop(bool background) {
  // Before any thread exists, so that every thread leaves these to us.
  platform::holdTerminationSignals();
  auto cfg = app::GetOrCreateZelvoConfig();
  if (!cfg) {
    log::line("Error getting Zelvo config: " + cfg.error().message());
    return 1;
  }
  if (auto st = syncAutoLaunchRegistration(cfg->autoLaunch); !st) {
    log::line("Error syncing auto launch: " + st.error().message());
  }
  // A later start hands over to the running one before it changes anything.
  App* running = nullptr;
  std::mutex runningMu;
  auto instance = platform::InstanceLock::acquire(kInstanceId, "{}", [&](std::string data) {
    std::lock_guard lock(runningMu);
    if (running) running->onSecondInstanceLaunch(data);
  });
  if (!instance) {
    log::line("single instance check error: " + instance.error().message());
  } else if (instance->handedOver) {
    return 0;
  }
  auto gateway = picoclaw::GetOrCreatePicoclawConfig(cfg->picoclawRootPath);
  if (!gateway) {
    log::line("Error getting Picoclaw config: " + gateway.error().message());
    return 1;
  }
  if (auto st = picoclaw::EnsurePicoclawWorkspace(cfg->picoclawRootPath, cfg->workLogDir, cfg->financeDataDir); !st) {
    log::line("Error creating Picoclaw dir/files: " + st.error().message());
    return 1;
  }
  WindowModule* window = openWindowModule();
  AppOptions appOptions;
  if (window) appOptions.tray = makeTray(*window);
  else if (platform::kPageInBrowserWindow) appOptions.tray = std::make_unique<PlatformTray>();
  App app(*cfg, *gateway, std::move(appOptions));
  BridgeServer::Options options;
  options.methods = bridgeMethods(app);
  options.onReady = [&app] {
    log::line("页面已就绪");
    app.domReady();
    app.trimAfterStart([] { platform::trimWorkingSet(); });
  };
  options.asset = pageAsset;
  options.connectSources = [&app] { return app.pageConnectSources(); };
  BridgeServer bridge(std::move(options));
  if (auto st = bridge.listen(); !st) {
    log::line("Error: " + st.error().message());
    return 0;
  }
  bridge.start();
  // The page talks to the gateway's chat socket straight from the bridge's origins.
  if (auto* daemon = app.daemonManager()) {
    const std::string port = std::to_string(bridge.port());
    daemon->setPageOrigins({"http://127.0.0.1:" + port, "http://localhost:" + port, "http://[::1]:" + port});
  }
  std::optional<ServedShell> served;
  DesktopShell* shell = nullptr;
  const std::string origin = "http://127.0.0.1:" + std::to_string(bridge.port());
  if (window) {
    window->configure(WindowRun{bridge.loginUrl(), origin, background,
                                [&bridge](std::string_view e, std::string d) { bridge.emitEvent(e, std::move(d)); },
                                [] { platform::requestTermination(); }, [] { platform::trimWorkingSet(); }});
    shell = &window->shell();
  } else {
    // Where the page lives in a browser's app window, zelvo opens it (and
    // again for "显示主窗口" or a second start); ZELVO_NO_BROWSER=1 leaves it
    // to whoever reads the printed address.
    std::function<void()> showPage;
    if (platform::kPageInBrowserWindow && platform::environmentValue("ZELVO_NO_BROWSER") != "1") {
      showPage = [&bridge] {
        auto dir = platform::userRuntimeDir();
        const std::string profile = dir ? path::join(*dir, "page-profile") : std::string();
        if (auto st = platform::openPageWindow(bridge.loginUrl(), profile); !st) {
          log::line("打开页面窗口失败: " + st.error().message());
          log::line(openLine(bridge));
        }
      };
    }
    shell = &served.emplace(bridge, showPage);
    if (showPage && !background) showPage();
  }
  app.startup(shell);
  {
    std::lock_guard lock(runningMu);
    running = &app;
  }
  if (window) {
    log::line("zelvo 窗口已打开，页面服务于 " + origin);
    // Ctrl+C, SIGTERM, SIGHUP and "退出" all end the window's loop here.
    std::thread ender([window] {
      while (!platform::waitForTermination(std::chrono::hours(1))) {
      }
      window->end();
    });
    window->run();
    platform::requestTermination();
    ender.join();
  } else {
    // No terminal to show the address to in the background; a later start prints it.
    log::line(background ? "zelvo 已在后台启动，页面服务于 " + origin : openLine(bridge));
    // A served instance runs its gateway before any page opens.
    app.domReady();
    while (!platform::waitForTermination(std::chrono::hours(1))) {
    }
  }
  // A start from now on waits for this one to end, then runs.
  if (instance && instance->lock) instance->lock->closing();
  {
    std::lock_guard lock(runningMu);
    running = nullptr;
  }
  app.shutdown();
  bridge.stop();
  return 0;
}

}  // namespace zelvo::desktop
