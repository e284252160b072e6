#pragma once
// One session with an MCP server: JSON-RPC requests and their answers over
// whichever transport carries them — a child's standard input and output
// (mcp_stdio.cpp) or one HTTP POST per message (mcp_http.cpp).

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/context.hpp"
#include "core/error.hpp"
#include "core/json_value.hpp"
#include "mcp_client.hpp"
#include "platform/child.hpp"
#include "service_url.hpp"

namespace zelvo::gateway::mcp {

inline constexpr std::string_view kProtocol = "2025-06-18";

// A streamable HTTP server on this machine: each message is a POST.
struct HttpTarget {
  ServiceUrl url;
  std::map<std::string, std::string> headers;
  std::chrono::milliseconds timeout{120000};
};

struct Connection;
// Sends one message on its own thread; the answer comes through onServerLine.
void httpPost(const std::shared_ptr<Connection>& c, std::string message);

struct Connection : std::enable_shared_from_this<Connection> {
  std::string server;  // its name, for the log
  std::shared_ptr<proc::ChildInput> input = std::make_shared<proc::ChildInput>();
  std::optional<HttpTarget> http;
  std::string sessionId;  // under mu: what the HTTP server named this session
  int posting = 0;        // under mu: POSTs still under way
  Context life = Context::withCancel(Context::background());
  std::mutex mu;
  std::condition_variable cv;
  std::set<int64_t> waiting;
  std::map<int64_t, std::string> replies;
  bool ended = false;
  bool toolsChanged = false;
  std::string endedHow;
  int64_t nextId = 1;

  Status send(std::string_view message) {
    if (http) {
      // Answers arrive through onServerLine as they do from a child; the
      // caller waits for them as it does there.
      httpPost(shared_from_this(), std::string(message));
      return {};
    }
    std::string line(message);
    line += '\n';
    return input->write(line);
  }

  void markEnded(std::string how) {
    std::lock_guard lock(mu);
    if (!ended) endedHow = std::move(how);
    ended = true;
    cv.notify_all();
  }
};

// One request and its answer (the whole response line); cancel and the
// deadline both send notifications/cancelled, so the server may stop too.
Result<std::string> request(Connection& c, std::string_view method, std::string_view params,
                            std::chrono::milliseconds timeout, const std::atomic<bool>* cancel = nullptr);

// The result member of a response line, or its error as an Error.
Result<json::Value> resultOf(std::string_view line);

// A line from the server: an answer for a waiting request, a request of the
// server's, or a notification.
void onServerLine(Connection& c, const std::string& server, proc::Stream stream, std::string_view line);

// initialize, then notifications/initialized.
Status handshake(Connection& c, std::chrono::milliseconds timeout);

// Every page of tools/list, offered under names unique within the server.
Result<std::vector<McpToolInfo>> listTools(Connection& c, std::string_view server, std::chrono::milliseconds timeout);

// Ends a connection: a child's input is closed first, so a well-behaved
// server leaves by itself, and it is killed when it lingers; runner is the
// thread reading the child (not joinable for HTTP).
void endConnection(Connection& c, std::thread& runner);

}  // namespace zelvo::gateway::mcp
