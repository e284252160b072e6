// The daemon manager's state machine, driven by a fake gateway program
// through the real launcher.

#include "picoclaw/daemon_manager.hpp"
#include "platform/process.hpp"

#include <dirent.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <mutex>
#include <random>
#include <thread>

#include "platform/fs.hpp"
#include "core/net.hpp"
#include "support/ports.hpp"
#include "support/temp_dir.hpp"

namespace zelvo::picoclaw {
namespace {

using namespace std::chrono_literals;
using test::TempDir;

// The fake gateway's bytes, read once.
const std::string& fakeBytes() {
  static const std::string bytes = fs::readFile(ZELVO_FAKE_GATEWAY).value_or("");
  return bytes;
}

// A manager over the fake gateway, with short timings and a record of states.
struct Harness {
  explicit Harness(std::vector<std::string> args, std::optional<GatewayConfig> gateway = GatewayConfig{},
                   std::chrono::milliseconds guardian = 10s)
      : launcher(std::span(reinterpret_cast<const unsigned char*>(fakeBytes().data()), fakeBytes().size())) {
    PicoclawConfig pc;
    pc.rootDir = dir.path();
    pc.config = std::make_shared<Config>();
    pc.config->gateway = gateway;
    DaemonOptions o;
    o.args = std::move(args);
    o.guardianInterval = guardian;
    o.healthInterval = 50ms;
    o.healthTimeout = 200ms;
    o.stopTimeout = 3s;
    o.stateFunc = [this](const DaemonStatus& s) {
      std::lock_guard lock(mu);
      states.emplace_back(daemonStateName(s.state));
    };
    o.startFn = [this](const Context& c, const LogFunc& log, const EnvMap& env, const std::vector<std::string>& a) {
      return launcher.StartWithEnv(c, log, env, a);
    };
    o.runFn = [this](const Context& c, std::string_view in, const LogFunc& log, const EnvMap& env,
                     const std::vector<std::string>& a, std::string& out) {
      return launcher.RunWithEnv(c, in, log, env, a, out);
    };
    o.cleanupFn = [this] { launcher.Cleanup(); };
    manager.emplace(pc, std::move(o));
  }
  ~Harness() {
    manager.reset();
    launcher.Cleanup();
  }
  std::vector<std::string> seen() {
    std::lock_guard lock(mu);
    return states;
  }
  // Waits until the state list holds the given sequence (in order, gaps allowed).
  bool waitForSequence(const std::vector<std::string>& want, std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      auto got = seen();
      size_t k = 0;
      for (const auto& s : got) {
        if (k < want.size() && s == want[k]) ++k;
      }
      if (k == want.size()) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }

  TempDir dir;
  Launcher launcher;
  std::mutex mu;
  std::vector<std::string> states;
  std::optional<DaemonManager> manager;
};

GatewayConfig gatewayAt(const std::string& host, int port) { return GatewayConfig{host, port, false, ""}; }

TEST(DaemonManager, ExitZeroStopsAndTheGuardianStartsAgain) {
  Harness h({"exit", "0", "100"}, gatewayAt("127.0.0.1", test::freeLoopbackPort()), 300ms);
  ASSERT_TRUE(h.manager->Start(Context::background()));
  ASSERT_TRUE(h.waitForSequence({"starting", "stopped", "starting"}, 5s)) << testing::PrintToString(h.seen());
  for (const auto& s : h.seen()) EXPECT_NE(s, "failed");
  ASSERT_TRUE(h.manager->Stop(Context::background()));
}

TEST(DaemonManager, ExitOneFailsWithTheErrorAndIsRestarted) {
  Harness h({"exit", "1", "100"}, gatewayAt("127.0.0.1", test::freeLoopbackPort()), 300ms);
  ASSERT_TRUE(h.manager->Start(Context::background()));
  ASSERT_TRUE(h.waitForSequence({"starting", "failed"}, 5s));
  auto failed = h.manager->Status();
  if (failed.state == DaemonState::Failed) {
    EXPECT_EQ(failed.lastError, "exit status 1");
    EXPECT_TRUE(failed.stoppedAt.has_value());
  }
  ASSERT_TRUE(h.waitForSequence({"starting", "failed", "starting"}, 5s));
  auto ready = h.manager->WaitForReady(Context::withTimeout(Context::background(), 5s));
  ASSERT_FALSE(ready);
  EXPECT_TRUE(ready.error().message() == "exit status 1" || ready.error().message() == "daemon stopped before ready")
      << ready.error().message();
  ASSERT_TRUE(h.manager->Stop(Context::background()));
}

TEST(DaemonManager, APortThatOpensLaterTurnsStartingIntoRunning) {
  const int port = test::freeLoopbackPort();
  Harness h({"listen", "127.0.0.1", std::to_string(port), "1000"}, gatewayAt("127.0.0.1", port));
  auto t0 = std::chrono::steady_clock::now();
  ASSERT_TRUE(h.manager->Start(Context::background()));
  EXPECT_EQ(h.manager->Status().state, DaemonState::Starting);
  ASSERT_TRUE(h.manager->WaitForReady(Context::withTimeout(Context::background(), 10s)));
  auto took = std::chrono::steady_clock::now() - t0;
  EXPECT_GE(took, 1s);
  EXPECT_LT(took, 3s);
  auto st = h.manager->Status();
  EXPECT_EQ(st.state, DaemonState::Running);
  EXPECT_TRUE(st.lastHealth);
  ASSERT_TRUE(h.manager->Stop(Context::background()));
  EXPECT_EQ(h.manager->Status().state, DaemonState::Stopped);
  EXPECT_FALSE(net::tcpReachable(net::joinHostPort("127.0.0.1", port), 200ms));
}

TEST(DaemonManager, IPv6HostsAreAddressedInBrackets) {
  EXPECT_EQ(net::joinHostPort("::1", 18790), "[::1]:18790");
  EXPECT_EQ(net::joinHostPort("127.0.0.1", 18790), "127.0.0.1:18790");
  const int port = test::freeLoopbackPort(true);
  Harness h({"listen", "::1", std::to_string(port), "0"}, gatewayAt("::1", port));
  ASSERT_TRUE(h.manager->Start(Context::background()));
  ASSERT_TRUE(h.manager->WaitForReady(Context::withTimeout(Context::background(), 5s)));
  ASSERT_TRUE(h.manager->Stop(Context::background()));
}

TEST(DaemonManager, WithoutAGatewaySectionRunningAfterAShortWait) {
  Harness h({"sleep"}, std::nullopt);
  auto t0 = std::chrono::steady_clock::now();
  ASSERT_TRUE(h.manager->Start(Context::background()));
  ASSERT_TRUE(h.manager->WaitForReady(Context::withTimeout(Context::background(), 5s)));
  EXPECT_GE(std::chrono::steady_clock::now() - t0, 100ms);
  EXPECT_TRUE(h.manager->Status().lastHealth);
  ASSERT_TRUE(h.manager->Stop(Context::background()));
}

// A child process that is not a gateway.
struct Bystander {
  Bystander() {
    pid = fork();
    if (pid == 0) {
      execl("/bin/sleep", "sleep", "30", static_cast<char*>(nullptr));
      _exit(127);
    }
  }
  ~Bystander() {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
  bool alive() const { return kill(pid, 0) == 0; }
  pid_t pid;
};

TEST(DaemonManager, APidFileNamingAnotherProcessKeepsTheStateAndThatProcessLives) {
  Bystander other;
  Harness h({"sleep"}, gatewayAt("127.0.0.1", test::freeLoopbackPort()), 100ms);
  const std::string pidFile = h.dir / ".picoclaw.pid";
  test::writeText(pidFile, "{\"pid\": " + std::to_string(other.pid) + "}");
  ASSERT_TRUE(h.manager->Start(Context::background()));
  std::this_thread::sleep_for(600ms);  // several guardian ticks
  EXPECT_EQ(h.manager->Status().state, DaemonState::Starting);
  ASSERT_TRUE(h.manager->Stop(Context::background()));
  EXPECT_EQ(h.manager->Status().state, DaemonState::Stopped);
  // Not our gateway: the stale file goes, the process stays.
  EXPECT_TRUE(other.alive());
  EXPECT_FALSE(fs::exists(pidFile));
}

TEST(DaemonManager, WithoutPortOrPidFileAStartingRunIsGivenUpAndReplaced) {
  Harness h({"sleep"}, gatewayAt("127.0.0.1", test::freeLoopbackPort()), 200ms);
  ASSERT_TRUE(h.manager->Start(Context::background()));
  ASSERT_TRUE(h.waitForSequence({"starting", "stopped", "starting"}, 5s));
  ASSERT_TRUE(h.manager->Stop(Context::background()));
}

TEST(DaemonManager, OurOwnPidIsNeverActedOn) {
  Harness h({"sleep"}, gatewayAt("127.0.0.1", test::freeLoopbackPort()));
  const std::string pidFile = h.dir / ".picoclaw.pid";
  test::writeText(pidFile, "{\"pid\": " + std::to_string(getpid()) + "}");
  ASSERT_TRUE(h.manager->Stop(Context::background()));
  EXPECT_TRUE(fs::exists(pidFile));
  EXPECT_TRUE(h.seen().empty());
}

TEST(DaemonManager, StoppingAFailedGatewayPassesThroughStoppingWithoutWaiting) {
  Harness h({"exit", "1", "0"}, gatewayAt("127.0.0.1", test::freeLoopbackPort()));
  ASSERT_TRUE(h.manager->Start(Context::background()));
  ASSERT_TRUE(h.waitForSequence({"starting", "failed"}, 5s));
  // A stale file of a gateway that is gone is cleaned up on the way.
  const std::string pidFile = h.dir / ".picoclaw.pid";
  test::writeText(pidFile, "{\"pid\": 999999999}");
  auto t0 = std::chrono::steady_clock::now();
  ASSERT_TRUE(h.manager->Stop(Context::background()));
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 500ms);
  EXPECT_EQ(h.seen(), (std::vector<std::string>{"starting", "failed", "stopping", "stopped"}));
  EXPECT_FALSE(fs::exists(pidFile));
}

TEST(DaemonManager, BrokenPidFilesAreReported) {
  Harness h({"sleep"}, gatewayAt("127.0.0.1", test::freeLoopbackPort()));
  const std::string pidFile = h.dir / ".picoclaw.pid";
  test::writeText(pidFile, "{oops");
  auto st = h.manager->Stop(Context::background());
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message().rfind("parse pid file " + pidFile + ": ", 0), 0u) << st.error().message();
}

TEST(DaemonManager, ReloadRestartsOnlyAWantedGateway) {
  const int port = test::freeLoopbackPort();
  Harness h({"listen", "127.0.0.1", std::to_string(port), "0"}, gatewayAt("127.0.0.1", port));
  ASSERT_TRUE(h.manager->Reload(Context::background()));
  EXPECT_TRUE(h.seen().empty());
  ASSERT_TRUE(h.manager->Start(Context::background()));
  ASSERT_TRUE(h.manager->WaitForReady(Context::withTimeout(Context::background(), 5s)));
  auto first = h.manager->Status().startedAt;
  ASSERT_TRUE(h.manager->Reload(Context::background()));
  ASSERT_TRUE(h.manager->WaitForReady(Context::withTimeout(Context::background(), 5s)));
  EXPECT_NE(h.manager->Status().startedAt, first);
  EXPECT_TRUE(h.waitForSequence({"starting", "running", "stopping", "stopped", "starting", "running"}, 1s));
  ASSERT_TRUE(h.manager->Stop(Context::background()));
}

TEST(DaemonManager, RunCommandPassesLinesToBothCallbacks) {
  Harness h({"sleep"}, std::nullopt);
  std::vector<std::string> lines;
  std::mutex linesMu;  // the two streams' lines arrive from two threads
  std::string out;
  auto st = h.manager->RunCommandWithLog(
      Context::background(),
      [&](std::string_view, std::string_view l) {
        std::lock_guard lock(linesMu);
        lines.emplace_back(l);
      },
      {"exit", "2", "0"}, out);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "exit status 2");
  EXPECT_EQ(out, "fake gateway exit home=" + h.dir.path() + "\n");
  EXPECT_EQ(lines.size(), 2u);
  EXPECT_TRUE(h.seen().empty());
}

TEST(DaemonManager, StatusJson) {
  DaemonStatus s;
  EXPECT_EQ(encodeDaemonStatus(s),
            "{\"state\":\"stopped\",\"started_at\":\"0001-01-01T00:00:00Z\",\"stopped_at\":\"0001-01-01T00:00:00Z\","
            "\"last_health\":false}");
  s.state = DaemonState::Failed;
  s.lastError = "exit status 1";
  EXPECT_NE(encodeDaemonStatus(s).find("\"last_error\":\"exit status 1\",\"last_health\":false}"), std::string::npos);
}

// Our own children whose command name starts with "picoclaw-", and zombies.
struct Children {
  int gateways = 0;
  int zombies = 0;
};
Children countChildren() {
  Children c;
  DIR* d = opendir("/proc");
  while (dirent* e = readdir(d)) {
    if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
    std::ifstream f(std::string("/proc/") + e->d_name + "/stat");
    std::string line;
    std::getline(f, line);
    size_t open = line.find('('), close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close + 4 >= line.size()) continue;
    std::string comm = line.substr(open + 1, close - open - 1);
    char state = line[close + 2];
    int ppid = std::atoi(line.c_str() + close + 4);
    if (ppid != getpid()) continue;
    if (state == 'Z') ++c.zombies;
    else if (comm.rfind("picoclaw-", 0) == 0) ++c.gateways;
  }
  closedir(d);
  return c;
}

int openFds() {
  int n = 0;
  DIR* d = opendir("/proc/self/fd");
  while (readdir(d)) ++n;
  closedir(d);
  return n;
}

TEST(DaemonManager, StressLeavesOneGatewayAtMostAndNothingBehind) {
  const int port = test::freeLoopbackPort();
  // A first run takes the descriptors the process layer keeps in reserve.
  ASSERT_TRUE(proc::run("/bin/true", {}));
  const int fdsBefore = openFds();
  std::atomic<int> most{0};
  {
    Harness h({"listen", "127.0.0.1", std::to_string(port), "20"}, gatewayAt("127.0.0.1", port), 50ms);
    std::atomic<bool> stop{false};
    std::vector<std::jthread> workers;
    for (int t = 0; t < 8; ++t) {
      workers.emplace_back([&, t] {
        std::mt19937 rng(static_cast<unsigned>(t));
        while (!stop) {
          switch (rng() % 4) {
            case 0: (void)h.manager->Start(Context::background()); break;
            case 1: (void)h.manager->Stop(Context::withTimeout(Context::background(), 2s)); break;
            case 2: (void)h.manager->Reload(Context::withTimeout(Context::background(), 2s)); break;
            default: (void)h.manager->Status(); break;
          }
          std::this_thread::sleep_for(std::chrono::milliseconds(rng() % 30));
        }
      });
    }
    std::jthread sampler([&] {
      while (!stop) {
        most = std::max(most.load(), countChildren().gateways);
        std::this_thread::sleep_for(5ms);
      }
    });
    std::this_thread::sleep_for(10s);
    stop = true;
    workers.clear();
    sampler.join();
    ASSERT_TRUE(h.manager->Stop(Context::withTimeout(Context::background(), 5s)));
    auto st = h.manager->Status();
    EXPECT_EQ(st.state, DaemonState::Stopped);
    EXPECT_FALSE(st.lastHealth);
  }
  EXPECT_LE(most.load(), 1);
  auto left = countChildren();
  EXPECT_EQ(left.gateways, 0);
  EXPECT_EQ(left.zombies, 0);
  EXPECT_EQ(openFds(), fdsBefore);
}

}  // namespace
}  // namespace zelvo::picoclaw
