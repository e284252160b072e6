#include "desktop/desktop_start.hpp"

#include "core/json_writer.hpp"
#include "core/log.hpp"
#include "desktop/app.hpp"
#include "desktop/auto_launch.hpp"
#include "desktop/bridge_methods.hpp"
#include "desktop/bridge_server.hpp"
#include "desktop/page_assets.hpp"
#include "picoclaw/workspace.hpp"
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
  explicit ServedShell(BridgeServer& bridge) : bridge_(bridge) {}
  void emitEvent(std::string_view event, std::string data) override { bridge_.emitEvent(event, std::move(data)); }
  Status showMessageDialog(std::string_view kind, std::string_view title, std::string_view message) override {
    log::line(std::string(title) + ": " + std::string(message));
    log::line(openLine(bridge_));
    json::Writer w("", false);
    w.beginObject().key("type").string(kind).key("title").string(title).key("message").string(message).endObject();
    bridge_.emitEvent("app:message-dialog", w.take());
    return {};
  }
  void showWindow() override {}
  void quit() override { platform::requestTermination(); }

 private:
  BridgeServer& bridge_;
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
  App app(*cfg, *gateway);
  BridgeServer::Options options;
  options.methods = bridgeMethods(app);
  options.onReady = [&app] { app.domReady(); };
  options.asset = pageAsset;
  BridgeServer bridge(std::move(options));
  if (auto st = bridge.listen(); !st) {
    log::line("Error: " + st.error().message());
    return 0;
  }
  bridge.start();
  ServedShell shell(bridge);
  app.startup(&shell);
  {
    std::lock_guard lock(runningMu);
    running = &app;
  }
  if (background) {
    // No terminal to show the address to; a later start prints it.
    log::line("zelvo 已在后台启动，页面服务于 http://127.0.0.1:" + std::to_string(bridge.port()));
  } else {
    log::line(openLine(bridge));
  }
  // A served instance runs its gateway before any page opens.
  app.domReady();
  while (!platform::waitForTermination(std::chrono::hours(1))) {
  }
  {
    std::lock_guard lock(runningMu);
    running = nullptr;
  }
  app.shutdown();
  bridge.stop();
  return 0;
}

}  // namespace zelvo::desktop
