// zelvo without a display: it serves the page, a browser logs in through
// the printed address, and the gateway is driven through the bridge.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "bridge_client.hpp"
#include "platform/fs.hpp"
#include "support/cli.hpp"
#include "support/ports.hpp"
#include "support/temp_dir.hpp"
#include "support/wait.hpp"

namespace zelvo {
namespace {

using namespace std::chrono_literals;
namespace sfs = std::filesystem;
using test::eventually;
using test::waitExit;

// Reads states from daemon:status events until want is seen.
bool waitForState(test::BridgePage& page, const std::string& want, std::vector<std::string>& seen) {
  // The limit counts every event read, not just states, so a page busy with log lines can use up
  // the 400 before the wanted state arrives. A null event ends the wait at once. Either way seen
  // keeps what was gathered.
  for (int i = 0; i < 400; ++i) {
    json::Value f = page.next();
    if (f.isNull()) return false;
    if (f.stringAt("event") == "daemon:status") {
      seen.push_back(f.find("data")->stringAt("state"));
      if (seen.back() == want) return true;
    } else if (f.stringAt("event") == "gateway:log") {
      // The prefix keeps log lines apart from states in the shared list, so a search for
      // "starting" can't match a log line.
      seen.push_back("log:" + f.find("data")->stringAt("line"));
    }
  }
  return false;
}

TEST(ServedDesktop, LoginStatusLogsStopStartSecondInstanceAndShutdown) {
  test::TempDir d;
  const int gatewayPort = test::freeLoopbackPort();
  sfs::create_directories(d / "app/picoclaw");
  sfs::copy_file(test::zelvoBinary(), d / "app/zelvo");
  test::writeText(d / "app/picoclaw/picoclaw.json",
                  R"({"version":3,"gateway":{"host":"127.0.0.1","port":)" + std::to_string(gatewayPort) + "}}");
  const std::string runtime = d / "run";
  sfs::create_directory(runtime);
  sfs::permissions(runtime, sfs::perms::owner_all);
  // The second start gets this same env, so both share one runtime directory, which belongs to
  // this test alone.
  const test::EnvChanges env{{"XDG_RUNTIME_DIR", runtime}, {"DISPLAY", std::nullopt}, {"WAYLAND_DISPLAY", std::nullopt}};
  const std::string log = d / "zelvo.log";
  pid_t app = test::startProgram(d / "app/zelvo", {}, log, env);
  auto logText = [&] { return fs::readFile(log).value_or(""); };
  // The address is cut out of the log below, so wait for this later text first; an earlier read
  // could find it missing or half written.
  ASSERT_TRUE(eventually([&] { return logText().find(" 使用 Brenlow智能办公助手") != std::string::npos; }, 20s)) << logText();
  std::string text = logText();
  size_t at = text.find("打开 http://127.0.0.1:") + std::string("打开 ").size();
  const std::string url = text.substr(at, text.find(' ', at) - at);
  const int port = std::stoi(url.substr(17, url.find('/', 17) - 17));
  const std::string target = url.substr(url.find("/login"));

  auto login = test::httpGet(port, target);
  ASSERT_EQ(login.status, 303u);
  // Only the name=value pair before the first semicolon goes back in a Cookie header; the
  // attributes after it are for the browser.
  const std::string cookie = login.headers["set-cookie"].substr(0, login.headers["set-cookie"].find(';'));
  auto home = test::httpGet(port, "/", {{"Cookie", cookie}});
  EXPECT_EQ(home.status, 200u);
  test::BridgePage page(port, {{"Cookie", cookie}, {"Origin", "http://127.0.0.1:" + std::to_string(port)}});
  ASSERT_TRUE(page.open()) << page.status();
  page.sendText(R"({"type":"ready"})");

  // The served instance starts its gateway on its own: starting, then running.
  std::vector<std::string> seen;
  ASSERT_TRUE(waitForState(page, "running", seen)) << logText();
  // waitForState stops at "running", so finding "starting" in seen also proves it came first.
  EXPECT_NE(std::find(seen.begin(), seen.end(), "starting"), seen.end());
  json::Value logs = page.call("GetGatewayLogs", "[0]");
  ASSERT_TRUE(logs.find("result"));
  bool started = false;
  for (const auto& e : logs.find("result")->find("entries")->items) {
    started = started || e.stringAt("line").find("Gateway started on 127.0.0.1:") != std::string::npos;
  }
  EXPECT_TRUE(started) << logText();
  EXPECT_EQ(page.call("GetDaemonStatus").find("result")->stringAt("state"), "running");

  json::Value stop = page.call("StopDaemon");
  // Success is a result that is present but null; a missing result means the call failed, and its
  // error is printed.
  EXPECT_TRUE(stop.find("result") && stop.find("result")->isNull()) << stop.stringAt("error");
  EXPECT_EQ(page.call("GetDaemonStatus").find("result")->stringAt("state"), "stopped");
  EXPECT_FALSE(sfs::exists(d / "app/picoclaw/.picoclaw.pid"));
  EXPECT_TRUE(page.call("StartDaemon").find("result"));
  // Emptying seen doesn't skip queued events: a "stopped" still waiting is read and passed over on
  // the way to "running".
  seen.clear();
  ASSERT_TRUE(waitForState(page, "running", seen)) << logText();

  // A second start hands over and ends; the first says so and shows the address again.
  auto second = test::runProgram(d / "app/zelvo", {}, {.env = env, .timeoutSeconds = 20});
  EXPECT_EQ(second.status, 0) << second.err;
  EXPECT_EQ(second.err.find("打开 http://"), std::string::npos);
  EXPECT_TRUE(eventually([&] {
    return logText().find("zelvo 已在运行: 检测到 zelvo 已经在运行。") != std::string::npos;
  }, 5s)) << logText();
  bool dialog = false;
  for (int i = 0; i < 50 && !dialog; ++i) dialog = page.next().stringAt("event") == "app:message-dialog";
  EXPECT_TRUE(dialog);

  const std::string pidFile = d / "app/picoclaw/.picoclaw.pid";
  // Read the pid before SIGTERM, because shutdown removes the file, as checked below.
  const std::string pidText = fs::readFile(pidFile).value_or("");
  ASSERT_EQ(kill(app, SIGTERM), 0);
  EXPECT_EQ(waitExit(app, 25s), 0) << logText();
  EXPECT_FALSE(sfs::exists(pidFile));
  EXPECT_FALSE(sfs::exists(runtime + "/com.brenlow.zelvo.sock"));
  size_t p = pidText.find("\"pid\": ");
  ASSERT_NE(p, std::string::npos);
  // The key with its quotes, colon and space is 7 characters, and stoi stops at the first
  // non-digit: "pid": 4242, gives 4242. Signal 0 delivers nothing and only tests whether the
  // process can be signalled.
  EXPECT_NE(kill(std::stoi(pidText.substr(p + 7)), 0), 0);  // the gateway is gone
}

}  // namespace
}  // namespace zelvo
