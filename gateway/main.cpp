// The agent gateway: serves the pico chat channel and a health endpoint on
// the configured port until it is told to stop or its parent goes away.

#include <boost/asio.hpp>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/clock.hpp"
#include "weixin_auth.hpp"
#include "core/hash.hpp"
#include "core/path.hpp"
#include "core/unicode.hpp"
#include "gateway_log.hpp"
#include "llm_client.hpp"
#include "pid_file.hpp"
#include "picoclaw/config_store.hpp"
#include "platform/child.hpp"
#include "platform/console.hpp"
#include "platform/fs.hpp"
#include "platform/random.hpp"
#include "file_sandbox.hpp"
#include "heartbeat.hpp"
#include "server.hpp"

#ifndef ZELVO_GATEWAY_VERSION
// A build can define this macro beforehand; otherwise "dev" is both what the version command
// prints and what goes into the pid file.
#define ZELVO_GATEWAY_VERSION "dev"
#endif

namespace {

namespace asio = boost::asio;
using namespace zelvo;

// Callers in this file treat an empty result as "not set" and then move on to their next source or
// default.
std::string env(const char* name) { return platform::environmentValue(name); }

// PICOCLAW_HOME is used exactly as given, while a user directory gets ".picoclaw" appended:
// HOME=/home/u gives /home/u/.picoclaw. With none of the three variables set, the current
// directory serves as home.
std::string homeDir() {
  std::string home = env("PICOCLAW_HOME");
  if (!home.empty()) return home;
  std::string user = env("HOME");
  if (user.empty()) user = env("USERPROFILE");
  return user.empty() ? "." : path::join(user, ".picoclaw");
}

// A wildcard address can be bound but is no address to connect to, so it becomes the loopback of
// the same family. The IPv6 result carries no brackets; whoever builds a URL from it must add
// them.
std::string probeHost(const std::string& host) {
  if (host == "0.0.0.0" || host.empty() || host == "*") return "127.0.0.1";
  if (host == "::" || host == "[::]") return "::1";
  return host;
}

std::string hexToken() { return platform::randomHex(32).value_or(std::string(32, '0')); }

// Reports a startup error to both the log and stderr, and returns the exit code 1 so that callers
// can write "return fail(...)".
int fail(const std::string& configPath, const std::string& home, const std::string& message) {
  gateway::glog::error("gateway", "Gateway startup failed",
                       {{"error", message}, {"config_path", configPath}, {"home_path", home}});
  std::fprintf(stderr, "Error: %s\n", message.c_str());
  return 1;
}

int runGateway() {
  const std::string home = homeDir();
  std::string configPath = env("PICOCLAW_CONFIG");
  if (configPath.empty()) configPath = path::join(home, "picoclaw.json");
  const std::string securityPath = path::join(path::dir(configPath), ".security.yml");

  auto config = std::make_shared<picoclaw::Config>();
  auto security = std::make_shared<picoclaw::Security>();
  if (auto text = fs::readFile(configPath)) {
    if (auto st = picoclaw::decodeConfig(*text, *config); !st) {
      return fail(configPath, home, "error loading config: " + st.error().message());
    }
  } else if (text.error().is(ErrorKind::NotFound)) {
    gateway::glog::warn("config", "config file not found, using default config", {{"path", configPath}});
  } else {
    return fail(configPath, home, "error loading config: " + text.error().message());
  }
  if (auto text = fs::readFile(securityPath)) {
    if (auto st = picoclaw::decodeSecurity(*text, *security); !st) {
      return fail(configPath, home, "error loading config: " + securityPath + ": " + st.error().message());
    }
  } else if (!text.error().is(ErrorKind::NotFound)) {
    return fail(configPath, home, "error loading config: " + text.error().message());
  }

  picoclaw::GatewayConfig gw = config->gateway.value_or(picoclaw::GatewayConfig{"localhost", 18790, false, ""});
  if (const std::string h = env("PICOCLAW_GATEWAY_HOST"); !h.empty()) gw.host = h;
  if (const std::string p = env("PICOCLAW_GATEWAY_PORT"); !p.empty()) gw.port = std::atoll(p.c_str());
  std::string level = env("PICOCLAW_LOG_LEVEL");
  gateway::glog::setLevel(level.empty() ? (gw.logLevel.empty() ? "warn" : gw.logLevel) : level);
  if (gw.port < 1 || gw.port > 65535) {
    return fail(configPath, home,
                "config pre-check failed: invalid gateway port: " + std::to_string(gw.port) + " (must be 1-65535)");
  }

  gateway::GatewaySettings settings;
  settings.bindHosts = gateway::bindHostsFor(gw.host);
  settings.port = static_cast<int>(gw.port);
  auto sec = security->channelList.find("pico");
  settings.token = sec != security->channelList.end() ? sec->second.settings.token : "";
  if (const std::string t = env("PICOCLAW_CHANNELS_PICO_TOKEN"); !t.empty()) settings.token = t;
  bool picoWanted = true;
  if (config->channelList) {
    auto ch = config->channelList->find("pico");
    picoWanted = ch != config->channelList->end() && ch->second.enabled;
  }
  settings.picoEnabled = picoWanted && !settings.token.empty();
  std::string workspace;
  if (config->agents && config->agents->defaults) workspace = config->agents->defaults->workspace;
  settings.workspace = workspace.empty() ? home : workspace;
  settings.allowedDirs = gateway::splitPathList(env("PICOCLAW_ALLOWED_DIRS"));
  settings.readOnlyDirs = gateway::splitPathList(env("PICOCLAW_READ_DIRS"));
  // The agent's tools never reach what controls the gateway or what it keeps.
  settings.guardedPaths = {configPath, securityPath, path::join(home, ".picoclaw.pid"), path::join(home, "logs")};
  // Named by the application that started us, never by a file the agent can write.
  settings.skillExecutable = env("ZELVO_SKILL_BIN");
  for (const std::string& origin : gateway::splitList(env("ZELVO_PAGE_ORIGINS"), ',')) settings.allowOrigins.push_back(origin);
  settings.config = config;
  settings.security = security;
  const std::string mcpStatus = path::join(home, ".mcp-status.json");
  settings.guardedPaths.push_back(mcpStatus);
  if (config->tools && config->tools->mcp && config->tools->mcp->enabled) {
    gateway::McpSettings mcp;
    mcp.config = *config->tools->mcp;
    mcp.configDir = path::dir(configPath);
    mcp.statusFile = mcpStatus;
    settings.mcp = std::make_shared<gateway::McpClients>(std::move(mcp));
  } else {
    (void)fs::removeFile(mcpStatus);
  }

  if (config->tools && config->tools->web) {
    gateway::WebSettings web = gateway::webSettingsFrom(*config, *security);
    // Tests stand in for the key-free engine on loopback.
    if (const std::string u = env("ZELVO_TEST_SOGOU_URL"); !u.empty()) web.sogouUrl = u;
    auto tools = std::make_shared<const gateway::WebTools>(std::move(web));
    for (const std::string& entry : tools->ignoredWhitelist()) {
      gateway::glog::warn("web", "private_host_whitelist entry ignored: only addresses and CIDR ranges apply",
                          {{"entry", entry}});
    }
    if (tools->settings().enabled && gateway::webClientAvailable()) {
      settings.web = std::move(tools);
    } else if (tools->settings().enabled) {
      gateway::glog::warn("web", "web_search and web_fetch are not available in this build", {});
    }
  }

  // Scheduled jobs and the heartbeat. Tests move a clock of their own by
  // writing the time into a file (core/clock.hpp): then it is looked at often.
  if (!env("ZELVO_TEST_CLOCK_FILE").empty()) {
    settings.clock = [] { return static_cast<long long>(clock::nowMs()); };
    settings.clockCheck = std::chrono::milliseconds(100);
  }
  const std::string cronDir = path::join(settings.workspace, "cron");
  settings.guardedPaths.push_back(cronDir);
  if (config->tools && config->tools->cron && config->tools->cron->enabled) {
    settings.cron = std::make_shared<gateway::CronService>(
        path::join(cronDir, "jobs.json"),
        []() -> int64_t {
          return clock::nowMs();
        },
        [](bool warning, const std::string& message) {
          if (warning) gateway::glog::warn("cron", message);
          else gateway::glog::info("cron", message);
        });
  }
  if (config->heartbeat && config->heartbeat->enabled) {
    settings.heartbeatMinutes = gateway::heartbeatMinutes(config->heartbeat->interval);
  }
  // The WeChat channel: the first of its type, when switched on and signed in.
  if (config->channelList) {
    for (const auto& [name, ch] : *config->channelList) {
      if (ch.type_ != "weixin") continue;
      auto secret = security->channelList.find(name);
      const std::string token = secret == security->channelList.end() ? "" : secret->second.settings.token;
      if (ch.enabled && token.empty()) gateway::glog::warn("weixin", "WeChat channel enabled but not signed in");
      if (!ch.enabled || token.empty()) break;
      gateway::WeixinChannelSettings w;
      w.baseUrl = ch.baseUrl.empty() ? gateway::kWeixinDefaultBaseUrl : ch.baseUrl;
      if (!w.baseUrl.ends_with('/')) w.baseUrl += '/';
      w.token = token;
      w.proxy = ch.proxy;
      w.allowFrom = ch.allowFrom;
      // One state per service and sign-in: a new token starts afresh.
      char key[17];
      std::snprintf(key, sizeof key, "%016llx", static_cast<unsigned long long>(fnv1a(w.baseUrl + "\n" + token)));
      w.stateFile = path::join(home, "channels/weixin-" + std::string(key) + ".json");
      w.statusFile = path::join(path::dir(configPath), picoclaw::kWeixinStatusFile);
      settings.weixin = std::make_shared<gateway::WeixinChannel>(std::move(w));
      break;
    }
  }

  asio::io_context io(1);

  const int parent = std::atoi(env("PICOCLAW_PARENT_PID").c_str());
  if (parent > 0 && !proc::processExists(parent)) {
    gateway::glog::warn("gateway", "Parent process is gone; not starting", {{"parent_pid", std::to_string(parent)}});
    return 0;
  }

  gateway::GatewayServer server(io, settings);
  if (auto st = server.listen(); !st) return fail(configPath, home, "error opening gateway listeners: " + st.error().message());

  const std::string pidPath = path::join(home, ".picoclaw.pid");
  const int self = proc::currentPid();
  gateway::PidFileContent pid{self, hexToken(), ZELVO_GATEWAY_VERSION, settings.port, probeHost(gw.host)};
  if (auto st = gateway::claimPidFile(pidPath, pid); !st) return fail(configPath, home, st.error().message());

  if (settings.mcp) settings.mcp->start();
  server.start();
  {
    std::string enabled;
    if (settings.picoEnabled) enabled = "pico";
    if (settings.weixin) enabled += enabled.empty() ? "weixin" : " weixin";
    gateway::glog::plain(enabled.empty() ? "⚠ Warning: No channels enabled" : "✓ Channels enabled: [" + enabled + "]");
  }
  const std::string probe = pid.host.find(':') != std::string::npos ? "[" + pid.host + "]" : pid.host;
  gateway::glog::plain("✓ Health endpoints available at http://" + probe + ":" + std::to_string(settings.port) +
                       "/health and /ready");
  for (const auto& a : server.boundAddresses()) gateway::glog::plain("✓ Gateway started on " + a);
  gateway::glog::plain("Press Ctrl+C to stop");

  bool stopping = false;
  auto stop = [&](const std::string& why) {
    if (stopping) return;
    stopping = true;
    gateway::glog::info("gateway", "Shutting down", {{"reason", why}});
    server.shutdown([&io] { io.stop(); });
  };
  asio::signal_set signals(io, SIGINT, SIGTERM);
  signals.async_wait([&](const boost::system::error_code& ec, int sig) {
    if (!ec) stop(sig == SIGINT ? "interrupt" : "terminated");
  });
  // A gateway whose application is gone must not live on by itself. The
  // watch outlives this function: it posts through a guard cleared on return.
  auto alive = std::make_shared<std::pair<std::mutex, asio::io_context*>>();
  alive->second = &io;
  if (parent > 0) {
    auto st = proc::watchProcessExit(parent, [alive, &stop] {
      std::lock_guard lock(alive->first);
      if (alive->second) asio::post(*alive->second, [&stop] { stop("parent process exited"); });
    });
    if (!st && st.error().is(ErrorKind::NotFound)) stop("parent process exited");
  }
  io.run();
  if (settings.mcp) settings.mcp->stop();
  gateway::abandonModelRequests();
  {
    std::lock_guard lock(alive->first);
    alive->second = nullptr;
  }
  gateway::releasePidFile(pidPath, self);
  gateway::glog::plain("✓ Gateway stopped");
  return 0;
}

bool isNoColor(std::string_view a) { return a == "--no-color" || a == "--no-color=true" || a == "--no-color=1"; }

}  // namespace

int main(int argc, char** argv) {
  zelvo::platform::prepareStandardStreams();
  zelvo::platform::flushStdoutPerLine();  // log lines reach the application as written
  std::vector<std::string> args;
  for (std::string& a : zelvo::platform::programArguments(argc, argv)) {
    // The flag is dropped wherever it stands, so that args[0] is the command even in "--no-color
    // gateway".
    if (!isNoColor(a)) args.push_back(std::move(a));
  }
  // Usage is printed in both cases, but a call without a command counts as an error and exits with
  // 1, while asking for help exits with 0.
  if (args.empty() || args[0] == "help" || args[0] == "--help" || args[0] == "-h") {
    std::puts("Usage: picoclaw <command>\n\nCommands:\n  gateway       serve the agent gateway\n"
              "  auth weixin   sign in to WeChat with a QR code (--base-url, --proxy, --timeout)\n  version       print the version");
    return args.empty() ? 1 : 0;
  }
  if (args[0] == "gateway") return runGateway();
  if (args[0] == "version" || args[0] == "--version") {
    std::printf("picoclaw %s\n", ZELVO_GATEWAY_VERSION);
    return 0;
  }
  if (args[0] == "auth" && args.size() > 1 && args[1] == "weixin") {
    // The paths are found the same way as in runGateway, so the sign-in works on the very files
    // the gateway reads at its next start. What follows "auth weixin" is passed on as options.
    std::string configPath = env("PICOCLAW_CONFIG");
    if (configPath.empty()) configPath = path::join(homeDir(), "picoclaw.json");
    const gateway::WeixinAuthPaths paths{configPath, path::join(path::dir(configPath), ".security.yml")};
    return gateway::runWeixinAuth(
        std::vector<std::string>(args.begin() + 2, args.end()), paths,
        [](const std::string& line) { std::printf("%s\n", line.c_str()); },
        [](const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); });
  }
  std::fprintf(stderr, "Error: unknown command \"%s\" for \"picoclaw\"\n", args[0].c_str());
  return 1;
}
