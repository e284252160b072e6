#pragma once
// The gateway's one HTTP server: /health, /ready and the pico channel's
// WebSocket at /pico/ws, where chat turns go to the configured model, which
// may call the agent's tools.

#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "cron_service.hpp"
#include "mcp_client.hpp"
#include "web_tools.hpp"
#include "weixin_channel.hpp"
#include "picoclaw/config_store.hpp"

namespace zelvo::gateway {

struct GatewaySettings {
  std::vector<std::string> bindHosts;  // addresses or names to listen on
  int port = 18790;
  bool picoEnabled = false;
  std::string token;  // the pico channel's token
  bool allowTokenQuery = false;
  // Browser origins that may open the WebSocket ("*": any); a client that
  // sends no Origin needs only the token.
  std::vector<std::string> allowOrigins;
  int pingIntervalSeconds = 30;
  int readTimeoutSeconds = 60;
  size_t maxConnections = 100;
  std::string workspace;  // where AGENT.md, SOUL.md, USER.md, skills/ and sessions/ live
  std::vector<std::string> allowedDirs;  // further directories the file tools may use
  std::vector<std::string> readOnlyDirs;  // and directories they may only read
  // The gateway's own files inside those (settings, keys, pid file, logs);
  // sessions/ of the workspace is added.
  std::vector<std::string> guardedPaths;
  std::string skillExecutable;  // the program of skill commands; "" and none run
  bool keepSessions = true;              // sessions/ on disk
  std::shared_ptr<const picoclaw::Config> config;
  std::shared_ptr<const picoclaw::Security> security;
  std::shared_ptr<McpClients> mcp;  // tools of MCP servers; may be null
  std::shared_ptr<const WebTools> web;  // web_search and web_fetch; may be null
  std::shared_ptr<CronService> cron;     // the cron tool and scheduled turns; may be null
  int heartbeatMinutes = 0;              // 0: no heartbeat
  // The WeChat channel, when signed in and switched on; each user a chat "weixin:<user>".
  std::shared_ptr<WeixinChannel> weixin;
  // The clock of scheduled jobs and the heartbeat (ms since the epoch), and
  // how often it is looked at besides the next due time.
  std::function<long long()> clock;
  std::chrono::milliseconds clockCheck{60000};
};

// "localhost" opens [::1] and 127.0.0.1; "*" or "" every interface; a
// comma-separated list opens each.
std::vector<std::string> bindHostsFor(const std::string& host);

class GatewayServer {
 public:
  GatewayServer(boost::asio::io_context& io, GatewaySettings settings);
  ~GatewayServer();
  // Opens every listener; none opened is an error.
  Status listen();
  // Addresses actually bound, "127.0.0.1:18790" / "[::1]:18790".
  std::vector<std::string> boundAddresses() const;
  void start();
  // Stops accepting, closes every WebSocket with "going away", then calls done.
  void shutdown(std::function<void()> done);

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
  std::unique_ptr<boost::asio::thread_pool> tools_;
};

}  // namespace zelvo::gateway
