// The registry of MCP servers: each one supervised on a thread of its own,
// its tools offered to the model and its calls routed to its session.
#include "mcp_client.hpp"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

#include "core/json_value.hpp"
#include "core/json_writer.hpp"
#include "core/unicode.hpp"
#include "gateway_log.hpp"
#include "mcp_session.hpp"
#include "mcp_stdio.hpp"
#include "platform/fs.hpp"
#include "service_url.hpp"

namespace zelvo::gateway {

namespace {

using Clock = std::chrono::steady_clock;
// Applies when the config gives no positive limit for inline text; it counts characters, not
// bytes.
constexpr size_t kDefaultInlineChars = 65536;
// A server that ran this long before it died starts again at once.
constexpr auto kStableRun = std::chrono::seconds(60);

// Cuts UTF-8 text after limit characters, stepping by the length each lead byte announces so that
// no character is split. With limit 2, "aé漢" keeps its first 3 bytes and gets a note saying 1 more
// character. The note comes on top of the limit.
void cutText(std::string& s, size_t limit) {
  size_t chars = 0, i = 0;
  while (i < s.size() && chars < limit) {
    const unsigned char b = static_cast<unsigned char>(s[i]);
    i += b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    ++chars;
  }
  if (i >= s.size()) return;
  size_t rest = 0;
  // Continuation bytes look like 10xxxxxx, so counting the other bytes counts characters.
  for (size_t j = i; j < s.size(); ++j) rest += (static_cast<unsigned char>(s[j]) & 0xC0) != 0x80;
  s.resize(i);
  s += "\n[truncated: " + std::to_string(rest) + " more characters]";
}

bool isLoopback(std::string_view host) {
  return host == "localhost" || host == "::1" || host.starts_with("127.");
}

}  // namespace

// Builds the name the model sees, limited to ASCII letters, digits, "_" and "-". Server "my.srv"
// with tool "größe" gives "mcp_my_srv_gr__e". Different tools can end up with the same name
// through replacement or the cut, which toolDefinitions() and find() settle in favour of the
// first.
std::string mcpOfferedName(std::string_view server, std::string_view tool) {
  std::string out = "mcp_";
  auto add = [&](std::string_view part) {
    for (char ch : part) {
      const bool ok = (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') || ch == '_' ||
                      ch == '-';
      if ((static_cast<unsigned char>(ch) & 0xC0) == 0x80) continue;  // one "_" per character
      out += ok ? ch : '_';
    }
  };
  add(server);
  out += '_';
  add(tool);
  // Only ASCII is left by now, so cutting at 64 bytes cannot split a character.
  if (out.size() > 64) out.resize(64);
  return out;
}

// Flattens a tool result into plain text, one line break between parts; media and links become
// short bracketed notes instead of data. Text that is not a JSON object is returned whole, without
// the limit.
std::string mcpResultText(std::string_view resultJson, size_t limit) {
  auto r = json::parse(resultJson);
  if (!r || r->type != json::Value::Type::Object) return std::string(resultJson);
  std::string out;
  auto part = [&](std::string_view s) {
    if (!out.empty()) out += '\n';
    out += s;
  };
  if (const json::Value* content = r->find("content"); content && content->type == json::Value::Type::Array) {
    for (const json::Value& item : content->items) {
      const std::string type = item.stringAt("type");
      if (type == "text") {
        part(item.stringAt("text"));
      } else if (type == "image" || type == "audio") {
        part("[" + type + " " + item.stringAt("mimeType") + "]");
      } else if (type == "resource") {
        const json::Value* res = item.find("resource");
        if (res && res->find("text")) part(res->stringAt("text"));
        else part("[resource " + (res ? res->stringAt("uri") : std::string()) + "]");
      } else if (type == "resource_link") {
        part("[link " + item.stringAt("name") + " " + item.stringAt("uri") + "]");
      }
    }
  }
  if (out.empty()) {
    // Structured content is used only when the content list gave no text. begin and end are
    // offsets into the parsed string, so the JSON is copied exactly as the server wrote it.
    if (const json::Value* sc = r->find("structuredContent")) out = std::string(resultJson.substr(sc->begin, sc->end - sc->begin));
  }
  cutText(out, limit);
  return out;
}

// One configured server and the thread that looks after it. The supervisor writes state and live,
// while other threads read them through states() and connection(). mu is not recursive, so
// setState(), states() and owner->publish() must not be called while holding it.
struct McpClients::Server {
  const McpClients* owner = nullptr;
  std::string name;
  picoclaw::MCPServerConfig config;
  mutable std::mutex mu;
  std::condition_variable cv;
  McpServerState state;                // under mu
  std::shared_ptr<mcp::Connection> live;    // under mu; null while not running
  bool stopping = false;               // under mu
  // Set in start() before the supervisor thread exists and only read afterwards, which is why it
  // needs no lock.
  std::optional<mcp::HttpTarget> httpTarget;  // a streamable HTTP server instead of a child
  std::thread supervisor;

  void setState(std::string s, std::string error = {}) {
    {
      std::lock_guard lock(mu);
      state.state = std::move(s);
      // An empty error clears the old one only on "running". A later "stopped" therefore still
      // shows why the server last failed.
      if (!error.empty() || state.state == "running") state.error = std::move(error);
    }
    cv.notify_all();
    // Must come after the lock is released, because publish() takes the mu of each server in turn,
    // this one included.
    owner->publish();
  }

  // Connects a started server: the handshake, then its tools.
  Status connect(mcp::Connection& c, const McpSettings& s) {
    if (auto st = mcp::handshake(c, s.startTimeout); !st) return st;
    return refreshTools(c, s);
  }

  Status refreshTools(mcp::Connection& c, const McpSettings& s) {
    // The request runs without the lock, so readers are not held up by a slow server. On failure
    // the previous tool list stays in place.
    auto tools = mcp::listTools(c, name, s.startTimeout);
    if (!tools) return tools.error();
    std::lock_guard lock(mu);
    state.tools = std::move(*tools);
    return {};
  }

  // The supervisor's whole life: connect, watch, clean up, pause, repeat. A server that fails
  // before it ever ran is given up as "failed"; one that has run before is retried until stop() is
  // called.
  void supervise(const McpSettings& s) {
    auto pause = s.firstPause;
    bool everRan = false;
    while (true) {
      {
        std::lock_guard lock(mu);
        if (stopping) break;
      }
      std::string failure;
      auto c = std::make_shared<mcp::Connection>();
      c->server = name;
      const auto started = Clock::now();
      // Stays empty for an HTTP server or a failed launch. With a child process it holds a running
      // thread, which must be finished before the end of this pass, since destroying a joinable
      // std::thread ends the program.
      std::thread runner;
      Status st;
      if (httpTarget) {
        c->http = *httpTarget;
        c->http->timeout = s.callTimeout;
        st = connect(*c, s);
      } else if (auto launch = mcp::stdioLaunch(config, s.configDir); !launch) {
        st = launch.error();
      } else {
        runner = mcp::runStdio(c, std::move(*launch));
        st = connect(*c, s);
      }
      if (!st) failure = st.error().message();
      if (failure.empty()) {
        everRan = true;
        {
          std::lock_guard lock(mu);
          // live is set before setState("running") wakes the waiters, so a call waiting in
          // connection() finds the session there.
          live = c;
        }
        glog::info("mcp", "MCP server ready",
                   {{"server", name}, {"tools", std::to_string(states().tools.size())}});
        setState("running");
        // Until it ends, we stop, or its tools change. An HTTP server has no
        // process to watch: a ping now and then finds out whether it is there.
        auto lastPing = Clock::now();
        while (true) {
          std::unique_lock lock(c->mu);
          // The time limit matters because stop() signals the server's cv, not this one; the
          // stopping flag is noticed within about 200 ms.
          c->cv.wait_for(lock, std::chrono::milliseconds(200), [&] { return c->ended || c->toolsChanged; });
          const bool ended = c->ended, changed = c->toolsChanged;
          // Cleared under the lock and before the refresh, so a change announced while the list is
          // being fetched leads to another refresh.
          c->toolsChanged = false;
          lock.unlock();
          if (isStopping() || ended) break;
          if (changed) {
            if (auto st = refreshTools(*c, s); st) owner->publish();
          }
          if (httpTarget && Clock::now() - lastPing >= s.pingInterval) {
            lastPing = Clock::now();
            auto pong = mcp::request(*c, "ping", "", s.startTimeout);
            if (!pong) c->markEnded("ping: " + pong.error().message());
          }
        }
        std::lock_guard lock(mu);
        // Taken away before the connection is closed, so new calls wait for the next session.
        // Calls already under way keep theirs through the shared_ptr.
        live.reset();
      }
      mcp::endConnection(*c, runner);
      // Checked before the failure handling, so a stop during the first handshake ends as
      // "stopped" and not as "failed".
      if (isStopping()) break;
      const std::string how = failure.empty() ? c->endedHow : failure;
      if (!everRan) {
        glog::error("mcp", "MCP server could not start; left out", {{"server", name}, {"error", how}});
        setState("failed", how);
        return;
      }
      // The time counts from the start of the connection attempt. A run of 61 s resets the pause
      // to firstPause, while one of 5 s leaves it as the earlier doublings made it.
      if (Clock::now() - started >= kStableRun) pause = s.firstPause;
      glog::warn("mcp", "MCP server ended; starting it again",
                 {{"server", name}, {"error", how}, {"after_ms", std::to_string(pause.count())}});
      {
        std::lock_guard lock(mu);
        // Raised before setState() so that the status file written there already has the new
        // count.
        ++state.restarts;
      }
      setState("restarting", how);
      {
        std::unique_lock lock(mu);
        // Sleeps on the server's cv, so stop() can cut a long pause short. The loop's first check
        // then sees the flag and leaves.
        cv.wait_for(lock, pause, [&] { return stopping; });
      }
      // With a first pause of 1 s and a longest of 10 s, the waits are 1, 2, 4, 8, 10, 10 s.
      pause = std::min(pause * 2, s.longestPause);
    }
    setState("stopped");
  }

  bool isStopping() const {
    std::lock_guard lock(mu);
    return stopping;
  }

  McpServerState states() const {
    std::lock_guard lock(mu);
    return state;
  }

  // The live connection, waiting out a restart.
  std::shared_ptr<mcp::Connection> connection(std::chrono::milliseconds limit) {
    std::unique_lock lock(mu);
    cv.wait_for(lock, limit, [&] {
      return live || stopping || state.state == "failed" || state.state == "stopped";
    });
    return live;
  }
};

// Creates the entries without starting anything. Disabled servers get none, so they appear neither
// in the status file nor among the tools. "starting" is the state waitStarted() waits to see left
// behind.
McpClients::McpClients(McpSettings settings) : settings_(std::move(settings)) {
  if (!settings_.config.enabled) return;
  for (const auto& [name, cfg] : settings_.config.servers) {
    if (!cfg.enabled) continue;
    auto s = std::make_unique<Server>();
    s->owner = this;
    s->name = name;
    s->config = cfg;
    s->state.name = name;
    s->state.state = "starting";
    servers_.push_back(std::move(s));
  }
}

McpClients::~McpClients() { stop(); }

// Settles the transport of each server and gives it a thread. The first publish() lets the status
// file list all of them as starting before any has connected.
void McpClients::start() {
  publish();
  for (auto& s : servers_) {
    std::string type = text::toLower(s->config.type_);
    // Without a type, a server with only a url is taken as HTTP; anything else untyped is launched
    // as a child process over stdio.
    if (type.empty() && s->config.command.empty() && !s->config.url.empty()) type = "http";
    std::string why;
    if (type == "http" || type == "streamable-http" || type == "streamable_http" || type == "streamablehttp") {
      auto url = parseServiceUrl(s->config.url);
      if (!url || url->tls || !isLoopback(url->host)) {
        why = "url \"" + s->config.url + "\": only http:// servers on this machine (127.0.0.1, localhost, ::1) are used";
      } else {
        s->httpTarget = mcp::HttpTarget{*url, s->config.headers, settings_.callTimeout};
      }
    } else if (!type.empty() && type != "stdio") {
      why = "transport \"" + s->config.type_ + "\" is not supported (stdio and streamable http are)";
    }
    if (!why.empty()) {
      glog::error("mcp", "MCP server could not start; left out", {{"server", s->name}, {"error", why}});
      // No thread was started for this one, so the final state is set here. This also wakes
      // waitStarted().
      s->setState("failed", why);
      continue;
    }
    Server* server = s.get();
    s->supervisor = std::thread([server, this] { server->supervise(settings_); });
  }
}

// All servers are told to stop before the first is joined, so they wind down side by side instead
// of one after another. A second call finds nothing left to join, which lets the destructor call
// it again after an explicit stop.
void McpClients::stop() {
  for (auto& s : servers_) {
    {
      std::lock_guard lock(s->mu);
      s->stopping = true;
    }
    s->cv.notify_all();
  }
  for (auto& s : servers_) {
    if (s->supervisor.joinable()) s->supervisor.join();
  }
}

void McpClients::waitStarted(std::chrono::milliseconds limit) const {
  // One deadline covers all servers together, so the total wait stays near limit however many
  // there are.
  const auto deadline = Clock::now() + limit;
  for (const auto& s : servers_) {
    std::unique_lock lock(s->mu);
    s->cv.wait_until(lock, deadline, [&] { return s->state.state != "starting"; });
  }
}

std::string McpClients::toolDefinitions() const {
  std::set<std::string> seen;
  std::string out;
  for (const auto& s : servers_) {
    McpServerState st = s->states();
    // A restarting server is still offered with its last known tools, since a call to it waits for
    // the new session.
    if (st.state == "failed" || st.state == "stopped") continue;
    for (const McpToolInfo& t : st.tools) {
      // When two tools share an offered name, the first in server order is kept. find() searches
      // in the same order, so the call reaches the tool whose description the model was shown.
      if (!seen.insert(t.offeredName).second) continue;
      json::Writer one("", false);
      one.beginObject().key("type").string("function").key("function").beginObject();
      one.key("name").string(t.offeredName);
      one.key("description").string("[MCP " + s->name + "] " + (t.description.empty() ? t.name : t.description));
      one.key("parameters").raw(t.inputSchema).endObject().endObject();
      if (!out.empty()) out += ',';
      out += one.take();
    }
  }
  return out;
}

// Maps an offered name back to its server and, if tool is given, to the name that server itself
// uses. The returned pointer stays valid after the lock is released because servers_ is filled
// only in the constructor.
McpClients::Server* McpClients::find(std::string_view offeredName, std::string* tool) const {
  if (!offeredName.starts_with("mcp_")) return nullptr;
  for (const auto& s : servers_) {
    std::lock_guard lock(s->mu);
    for (const McpToolInfo& t : s->state.tools) {
      if (t.offeredName != offeredName) continue;
      if (tool) *tool = t.name;
      return s.get();
    }
  }
  return nullptr;
}

bool McpClients::offers(std::string_view offeredName) const { return find(offeredName, nullptr) != nullptr; }

// Runs one tool call and turns each failure it meets into a result text starting with "error: ",
// so the model can read what went wrong. The name and the arguments are checked before waiting for
// a connection.
ToolResult McpClients::call(std::string_view offeredName, std::string_view arguments, const std::atomic<bool>* cancel) {
  auto failure = [](std::string m) { return ToolResult{"error: " + std::move(m), false}; };
  std::string tool;
  Server* server = find(offeredName, &tool);
  if (!server) return failure("unknown tool \"" + std::string(offeredName) + "\"");
  auto args = json::parse(arguments.empty() ? std::string_view("{}") : arguments);
  if (!args || args->type != json::Value::Type::Object) {
    return failure("arguments of " + std::string(offeredName) + " are not a JSON object");
  }
  auto c = server->connection(settings_.startTimeout);
  if (!c) {
    McpServerState st = server->states();
    return failure("MCP server \"" + server->name + "\" is not running" + (st.error.empty() ? "" : ": " + st.error));
  }
  json::Writer w("", false);
  // The server gets its own tool name, not the offered one. The arguments go in as raw JSON, which
  // is why they had to parse as an object first.
  w.beginObject().key("name").string(tool).key("arguments").raw(arguments.empty() ? std::string_view("{}") : arguments);
  w.endObject();
  auto line = mcp::request(*c, "tools/call", w.take(), settings_.callTimeout, cancel);
  if (!line) return failure(line.error().message());
  auto r = mcp::resultOf(*line);
  if (!r) return failure(r.error().message());
  const json::Value* isError = r->find("isError");
  const size_t limit = settings_.config.maxInlineTextChars > 0 ? static_cast<size_t>(settings_.config.maxInlineTextChars)
                                                               : kDefaultInlineChars;
  // The offsets of the result refer to the full response line, so the slice must be taken from
  // that line.
  std::string text = mcpResultText(std::string_view(*line).substr(r->begin, r->end - r->begin), limit);
  // The request itself worked, but the tool reported an error; its text is passed on as a failure.
  if (isError && isError->boolean) return failure(text);
  return ToolResult{std::move(text), true};
}

std::vector<McpServerState> McpClients::states() const {
  std::vector<McpServerState> out;
  for (const auto& s : servers_) out.push_back(s->states());
  return out;
}

// Writes the state of all servers to the status file; without a path it does nothing. Callers must
// not hold any server's mu.
void McpClients::publish() const {
  if (settings_.statusFile.empty()) return;
  static std::mutex writing;
  // Several supervisors can get here at once. The states are read after the lock is taken, so an
  // older snapshot cannot overwrite a newer one.
  std::lock_guard lock(writing);
  json::Writer w("  ", false);
  w.beginObject().key("servers").beginArray();
  for (const McpServerState& st : states()) {
    w.beginObject().key("name").string(st.name).key("state").string(st.state).key("error").string(st.error);
    w.key("restarts").integer(st.restarts).key("tools").beginArray();
    for (const McpToolInfo& t : st.tools) {
      w.beginObject().key("name").string(t.name).key("offered_name").string(t.offeredName);
      w.key("description").string(t.description).endObject();
    }
    w.endArray().endObject();
  }
  w.endArray().endObject();
  // The mode lets only the owner read or write the file. A failed write is merely logged, as the
  // servers do not depend on it.
  if (auto st = fs::writeFileAtomic(settings_.statusFile, w.take() + "\n", 0600); !st) {
    glog::warn("mcp", "Could not write the MCP status file", {{"error", st.error().message()}});
  }
}

}  // namespace zelvo::gateway
