// The application object with a recording shell and a gateway that never
// gets ready: the delayed start, log buffers, reloads, dialogs and the
// start-with-the-system switch.

#include "desktop/app.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "platform/autostart.hpp"
#include "platform/fs.hpp"
#include "skills/kit/skill_commands.hpp"
#include "support/ports.hpp"
#include "support/temp_dir.hpp"
#include "support/wait.hpp"

namespace zelvo::desktop {
namespace {

using namespace std::chrono_literals;
namespace sfs = std::filesystem;

struct RecordingShell : DesktopShell {
  std::mutex mu;
  std::vector<std::pair<std::string, std::string>> events;
  std::vector<std::string> dialogs;
  int shown = 0, quits = 0;
  void emitEvent(std::string_view e, std::string data) override {
    std::lock_guard lock(mu);
    events.emplace_back(e, std::move(data));
  }
  Status showMessageDialog(std::string_view kind, std::string_view title, std::string_view message) override {
    std::lock_guard lock(mu);
    dialogs.push_back(std::string(kind) + "|" + std::string(title) + "|" + std::string(message));
    return {};
  }
  void showWindow() override { ++shown; }
  void quit() override { ++quits; }
  size_t count(std::string_view event) {
    std::lock_guard lock(mu);
    return std::count_if(events.begin(), events.end(), [&](const auto& e) { return e.first == event; });
  }
};

struct AppHarness : ::testing::Test {
  test::TempDir d;
  std::atomic<int> starts{0};
  RecordingShell shell;
  std::unique_ptr<App> app;
  void SetUp() override {
    ::setenv("XDG_CONFIG_HOME", (d / "config").c_str(), 1);
    app::ZelvoConfig settings = app::defaultZelvoConfig(d.path());
    settings.configPath = d / "zelvo.json";
    picoclaw::PicoclawConfig pc;
    pc.rootDir = d / "picoclaw";
    pc.config = std::make_shared<picoclaw::Config>();
    pc.config->gateway = picoclaw::GatewayConfig{"127.0.0.1", test::freeLoopbackPort(), false, ""};
    pc.security = std::make_shared<picoclaw::Security>();
    AppOptions o;
    o.startDelay = 300ms;
    o.daemon.guardianInterval = 1h;
    o.daemon.stopTimeout = 2s;
    // A gateway that prints a line and then waits to be stopped.
    o.daemon.startFn = [this](const Context& ctx, const picoclaw::LogFunc& log, const picoclaw::EnvMap&,
                              const std::vector<std::string>&) {
      ++starts;
      log("stdout", "gateway up");
      ctx.wait();
      return Status{};
    };
    o.daemon.cleanupFn = [] {};
    app = std::make_unique<App>(settings, pc, std::move(o));
  }
  void TearDown() override {
    app->shutdown();
    app.reset();
  }
};

TEST_F(AppHarness, DelayedStartIsArmedOnceAndCancelledByStop) {
  EXPECT_FALSE(app->StartDaemon());  // no shell yet
  EXPECT_EQ(app->StartDaemon().error().message(), "application context not initialized");
  app->startup(&shell);
  app->domReady();
  app->domReady();  // a reload re-arms: still one start
  ASSERT_TRUE(test::eventually([&] { return starts.load() > 0; }, 20s));
  ASSERT_TRUE(app->StopDaemon());
  app->domReady();
  ASSERT_TRUE(app->StopDaemon());  // within the delay: nothing starts
  std::this_thread::sleep_for(2 * 300ms + 500ms);
  EXPECT_EQ(starts.load(), 1);
  EXPECT_GE(shell.count("daemon:status"), 2u);
  EXPECT_GE(shell.count("gateway:log"), 1u);
}

TEST_F(AppHarness, LogBuffersPageClearAndKeepTheNewest) {
  app->appendGatewayLog("info", "before the shell");
  EXPECT_EQ(shell.count("gateway:log"), 0u);  // no events before startup
  app->startup(&shell);
  for (int i = 2; i <= 2001; ++i) app->appendGatewayLog("stdout", "line " + std::to_string(i));
  GatewayLogPayload all = app->GetGatewayLogs(-5);
  ASSERT_EQ(all.entries.size(), 2000u);
  EXPECT_EQ(all.entries.front().seq, 2);
  EXPECT_EQ(all.next, 2001);
  EXPECT_TRUE(app->GetGatewayLogs(all.next).entries.empty());
  EXPECT_EQ(app->GetGatewayLogs(1999).entries.size(), 2u);
  EXPECT_EQ(json::marshal(all.entries.back(), "").find(R"({"seq":2001,"time":")"), 0u);
  EXPECT_EQ(shell.count("gateway:log"), 2000u);
  app->ClearGatewayLogs();
  app->appendGatewayLog("info", "fresh");
  GatewayLogPayload after = app->GetGatewayLogs(0);
  ASSERT_EQ(after.entries.size(), 1u);
  EXPECT_EQ(after.entries[0].seq, 1);
  EXPECT_EQ(json::marshal(app->GetWeixinAuthLogs(0), ""), R"({"next":0,"entries":[]})");
  for (int i = 0; i < 1001; ++i) app->appendWeixinAuthLog("stdout", "x");
  EXPECT_EQ(app->GetWeixinAuthLogs(0).entries.size(), 1000u);
  EXPECT_EQ(shell.count("weixin:auth-log"), 1001u);
}

TEST_F(AppHarness, ReloadsSecondInstancesAndQuitting) {
  EXPECT_TRUE(app->reloadGatewayForConfigChange(""));  // no shell: nothing happens
  EXPECT_TRUE(app->GetGatewayLogs(0).entries.empty());
  app->startup(&shell);
  EXPECT_TRUE(app->reloadGatewayForConfigChange("  "));
  auto logs = app->GetGatewayLogs(0).entries;
  ASSERT_FALSE(logs.empty());
  EXPECT_EQ(logs[0].line, "配置变更，准备重新加载网关服务");
  EXPECT_EQ(logs[0].level, "info");
  app->onSecondInstanceLaunch("{}");
  EXPECT_EQ(shell.shown, 1);
  ASSERT_EQ(shell.dialogs.size(), 1u);
  EXPECT_EQ(shell.dialogs[0],
            "warning|zelvo 已在运行|检测到 zelvo 已经在运行。应用只允许一个实例，请切换到已经打开的窗口。");
  app->exitFromTray();
  EXPECT_EQ(shell.quits, 1);
  EXPECT_EQ(app->Greet("A"), "Hello A, It's show time!");
  // No release repository in this build: the check says so and fetches nothing.
  EXPECT_EQ(json::marshal(app->CheckAppUpdate(), ""),
            R"({"current_version":"v0.1.6","latest_version":"v0.1.6","has_update":false,"error":"release repository not configured"})");
  EXPECT_EQ(app->GetPreparedAppUpdateVersion(), "");
  ::setenv("devserver", "http://localhost:5173", 1);
  EXPECT_FALSE(app->ShouldAutoCheckAppUpdate());
  ::unsetenv("devserver");
  EXPECT_TRUE(app->ShouldAutoCheckAppUpdate());
}

TEST_F(AppHarness, StartWithTheSystemFollowsTheSwitch) {
  const std::string entry = platform::autostartEntryPath();
  EXPECT_EQ(entry, d / "config/autostart/zelvo.desktop");
  auto [on, st] = app->SetAutoLaunchEnabled(true);
  ASSERT_TRUE(st) << st.error().message();
  EXPECT_TRUE(on);
  const std::string exe = *kit::ResolveExecutablePath();
  EXPECT_EQ(fs::readFile(entry).value_or(""), platform::autostartEntryText(exe));
  EXPECT_NE(fs::readFile(entry).value_or("").find("Exec=\"" + exe + "\" --background\n"), std::string::npos);
  EXPECT_NE(fs::readFile(d / "zelvo.json").value_or("").find("\"auto_launch\": true"), std::string::npos);
  // The same value again repairs an entry removed by hand.
  sfs::remove(entry);
  EXPECT_TRUE(app->SetAutoLaunchEnabled(true).second);
  EXPECT_TRUE(sfs::exists(entry));
  EXPECT_TRUE(app->SetAutoLaunchEnabled(false).second);
  EXPECT_FALSE(sfs::exists(entry));
  EXPECT_TRUE(app->SetAutoLaunchEnabled(false).second);  // none there: still fine
  EXPECT_FALSE(app->GetAutoLaunchEnabled());

  // A failed registration leaves the setting as it was and says so.
  test::TempDir other;
  ::setenv("XDG_CONFIG_HOME", (other / "file").c_str(), 1);
  std::ofstream(other / "file") << "not a directory";
  auto [now, err] = app->SetAutoLaunchEnabled(true);
  EXPECT_FALSE(now);
  ASSERT_FALSE(err);
  EXPECT_EQ(err.error().message().rfind("打开自启动配置失败: ", 0), 0u) << err.error().message();
  EXPECT_NE(fs::readFile(d / "zelvo.json").value_or("").find("\"auto_launch\": false"), std::string::npos);
  EXPECT_FALSE(app->GetAutoLaunchEnabled());
  ::setenv("XDG_CONFIG_HOME", (d / "config").c_str(), 1);
}

TEST(AutostartEntry, ExecQuotedByTheDesktopEntryRules) {
  EXPECT_EQ(platform::autostartEntryText("/opt/a \"b\" $x`y\\z%/zelvo"),
            "[Desktop Entry]\nType=Application\nName=Brenlow智能办公助手\n"
            "Exec=\"/opt/a \\\\\"b\\\\\" \\\\$x\\\\`y\\\\\\\\z%%/zelvo\" --background\n"
            "X-GNOME-Autostart-enabled=true\n");
}

}  // namespace
}  // namespace zelvo::desktop
