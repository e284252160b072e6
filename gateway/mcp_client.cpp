#include "mcp_client.hpp"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <algorithm>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "core/json_value.hpp"
#include "core/json_writer.hpp"
#include "core/path.hpp"
#include "core/unicode.hpp"
#include "gateway_log.hpp"
#include "platform/child.hpp"
#include "platform/console.hpp"
#include "platform/fs.hpp"
#include "platform/process.hpp"
#include "service_url.hpp"
#include "sse.hpp"

#ifndef ZELVO_GATEWAY_VERSION
#define ZELVO_GATEWAY_VERSION "dev"
#endif

namespace zelvo::gateway {

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::string_view kProtocol = "2025-06-18";
constexpr size_t kDefaultInlineChars = 65536;
// A server that ran this long before it died starts again at once.
constexpr auto kStableRun = std::chrono::seconds(60);

// Only what a program needs to find its way: our tokens and keys stay with us.
#ifdef _WIN32
constexpr const char* kInherited[] = {"APPDATA", "HOMEDRIVE", "HOMEPATH", "LOCALAPPDATA", "PATH", "PATHEXT",
                                      "PROCESSOR_ARCHITECTURE", "PROGRAMFILES", "SYSTEMDRIVE", "SYSTEMROOT",
                                      "TEMP", "TMP", "USERNAME", "USERPROFILE", "COMSPEC", "WINDIR"};
#else
constexpr const char* kInherited[] = {"HOME", "LOGNAME", "PATH", "SHELL", "TERM", "USER", "LANG", "LC_ALL",
                                      "LC_CTYPE", "TMPDIR", "TZ", "XDG_RUNTIME_DIR"};
#endif

// A streamable HTTP server on this machine: each message is a POST.
struct HttpTarget {
  ServiceUrl url;
  std::map<std::string, std::string> headers;
  std::chrono::milliseconds timeout{120000};
};

struct Connection;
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

std::string requestLine(int64_t id, std::string_view method, std::string_view params) {
  json::Writer w("", false);
  w.beginObject().key("jsonrpc").string("2.0").key("id").integer(id).key("method").string(method);
  if (!params.empty()) w.key("params").raw(params);
  w.endObject();
  return w.take();
}

// One request and its answer (the whole response line); cancel and the
// deadline both send notifications/cancelled, so the server may stop too.
Result<std::string> request(Connection& c, std::string_view method, std::string_view params,
                            std::chrono::milliseconds timeout, const std::atomic<bool>* cancel = nullptr) {
  int64_t id;
  {
    std::lock_guard lock(c.mu);
    if (c.ended) return Error("the server has ended" + (c.endedHow.empty() ? "" : " (" + c.endedHow + ")"));
    id = c.nextId++;
    c.waiting.insert(id);
  }
  if (auto st = c.send(requestLine(id, method, params)); !st) {
    std::lock_guard lock(c.mu);
    c.waiting.erase(id);
    return Error("send " + std::string(method) + ": " + st.error().message());
  }
  const auto deadline = Clock::now() + timeout;
  std::unique_lock lock(c.mu);
  std::string why;
  while (true) {
    if (auto it = c.replies.find(id); it != c.replies.end()) {
      std::string line = std::move(it->second);
      c.replies.erase(it);
      c.waiting.erase(id);
      return line;
    }
    if (c.ended) {
      c.waiting.erase(id);
      return Error("the server ended during " + std::string(method) +
                   (c.endedHow.empty() ? "" : " (" + c.endedHow + ")"));
    }
    if (cancel && cancel->load()) {
      why = "cancelled";
      break;
    }
    if (Clock::now() >= deadline) {
      why = "timed out";
      break;
    }
    // The cancel flag cannot wake us; look at it a few times a second.
    c.cv.wait_until(lock, std::min(deadline, Clock::now() + std::chrono::milliseconds(100)));
  }
  c.waiting.erase(id);
  lock.unlock();
  json::Writer w("", false);
  w.beginObject().key("jsonrpc").string("2.0").key("method").string("notifications/cancelled");
  w.key("params").beginObject().key("requestId").integer(id).key("reason").string(why).endObject().endObject();
  (void)c.send(w.take());
  return Error(std::string(method) + " " + why +
               (why == "timed out" ? " after " + std::to_string(timeout.count() / 1000) + " s" : ""),
               why == "cancelled" ? ErrorKind::Cancelled : ErrorKind::DeadlineExceeded);
}

// The result member of a response line, or its error as an Error.
Result<json::Value> resultOf(std::string_view line) {
  auto doc = json::parse(line);
  if (!doc) return Error("bad response: " + doc.error().message());
  if (const json::Value* e = doc->find("error"); e && e->type == json::Value::Type::Object) {
    const json::Value* code = e->find("code");
    return Error("MCP error " + (code ? code->text : std::string("?")) + ": " + e->stringAt("message"));
  }
  const json::Value* r = doc->find("result");
  if (!r || r->type != json::Value::Type::Object) return Error("bad response: no result object");
  return *r;
}

// Answers what the server asks of us: only ping is something we do.
void answerServer(Connection& c, const json::Value& msg, std::string_view line) {
  const json::Value* id = msg.find("id");
  const std::string rawId(line.substr(id->begin, id->end - id->begin));
  const std::string method = msg.stringAt("method");
  std::string reply = "{\"jsonrpc\":\"2.0\",\"id\":" + rawId;
  if (method == "ping") reply += ",\"result\":{}}";
  else reply += ",\"error\":{\"code\":-32601,\"message\":\"Method not found\"}}";
  (void)c.send(reply);
}

void onServerLine(Connection& c, const std::string& server, proc::Stream stream, std::string_view line) {
  if (stream == proc::Stream::Stderr) {
    if (!text::trimSpace(line).empty()) glog::info("mcp", "Server output", {{"server", server}, {"line", std::string(line)}});
    return;
  }
  auto msg = json::parse(line);
  if (!msg || msg->type != json::Value::Type::Object) {
    if (!text::trimSpace(line).empty()) glog::warn("mcp", "Server wrote a line that is not JSON-RPC", {{"server", server}});
    return;
  }
  const json::Value* id = msg->find("id");
  if (msg->find("method")) {
    if (id && !id->isNull()) {
      answerServer(c, *msg, line);
    } else if (msg->stringAt("method") == "notifications/tools/list_changed") {
      std::lock_guard lock(c.mu);
      c.toolsChanged = true;
      c.cv.notify_all();
    }
    return;
  }
  if (!id || id->type != json::Value::Type::Number) return;
  const int64_t n = std::atoll(id->text.c_str());
  std::lock_guard lock(c.mu);
  if (!c.waiting.count(n)) return;  // an answer nobody waits for any more
  c.replies[n] = std::string(line);
  c.cv.notify_all();
}

namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using btcp = boost::asio::ip::tcp;

// An HTTP failure of a request becomes its error answer, so that whoever
// waits for it learns why.
void failRequest(Connection& c, std::string_view message, const std::string& why) {
  auto msg = json::parse(message);
  const json::Value* id = msg ? msg->find("id") : nullptr;
  if (!id) return;
  json::Writer w("", false);
  w.beginObject().key("jsonrpc").string("2.0").key("id").raw(message.substr(id->begin, id->end - id->begin));
  w.key("error").beginObject().key("code").integer(-32000).key("message").string(why).endObject().endObject();
  onServerLine(c, c.server, proc::Stream::Stdout, w.take());
}

void postNow(const std::shared_ptr<Connection>& c, const std::string& message) {
  const HttpTarget& t = *c->http;
  boost::asio::io_context io;
  beast::tcp_stream stream(io);
  boost::system::error_code ec;
  btcp::resolver resolver(io);
  auto endpoints = resolver.resolve(t.url.host, t.url.port, ec);
  stream.expires_after(std::chrono::seconds(10));
  if (!ec) stream.connect(endpoints, ec);
  if (ec) {
    // Nobody listens any more: the server has ended.
    c->markEnded("connect: " + ec.message());
    failRequest(*c, message, "connect: " + ec.message());
    return;
  }
  bhttp::request<bhttp::string_body> req{bhttp::verb::post, t.url.path.empty() ? "/" : t.url.path, 11};
  const bool v6 = t.url.host.find(':') != std::string::npos;
  req.set(bhttp::field::host, (v6 ? "[" + t.url.host + "]" : t.url.host) + ":" + t.url.port);
  req.set(bhttp::field::content_type, "application/json");
  req.set(bhttp::field::accept, "application/json, text/event-stream");
  req.set("MCP-Protocol-Version", kProtocol);
  for (const auto& [k, v] : t.headers) req.set(k, v);
  {
    std::lock_guard lock(c->mu);
    if (!c->sessionId.empty()) req.set("Mcp-Session-Id", c->sessionId);
  }
  req.body() = message;
  req.prepare_payload();
  stream.expires_after(t.timeout + std::chrono::seconds(10));
  bhttp::write(stream, req, ec);
  beast::flat_buffer buffer;
  bhttp::response_parser<bhttp::buffer_body> parser;
  parser.body_limit(boost::none);
  if (!ec) bhttp::read_header(stream, buffer, parser, ec);
  if (ec) {
    c->markEnded("HTTP: " + ec.message());
    failRequest(*c, message, "HTTP: " + ec.message());
    return;
  }
  const auto& head = parser.get();
  if (auto session = head.find("Mcp-Session-Id"); session != head.end()) {
    std::lock_guard lock(c->mu);
    c->sessionId = std::string(session->value());
  }
  const unsigned status = head.result_int();
  if (status == 202) return;  // a notification, taken
  if (status == 404) {
    bool hadSession;
    {
      std::lock_guard lock(c->mu);
      hadSession = !c->sessionId.empty();
    }
    // The server forgot the session (it restarted): start over.
    if (hadSession) c->markEnded("the session ended (HTTP 404)");
  }
  const bool events = std::string_view(head[bhttp::field::content_type]).starts_with("text/event-stream");
  SseDecoder decoder;
  std::string body;
  auto deliver = [&](std::string_view data) {
    if (!text::trimSpace(data).empty()) onServerLine(*c, c->server, proc::Stream::Stdout, data);
  };
  char chunk[16384];
  while (!parser.is_done()) {
    parser.get().body().data = chunk;
    parser.get().body().size = sizeof chunk;
    bhttp::read(stream, buffer, parser, ec);
    if (ec == bhttp::error::need_buffer) ec = {};
    if (ec) break;
    const std::string_view got(chunk, sizeof chunk - parser.get().body().size);
    if (events) decoder.feed(got, deliver);
    else body += got;
  }
  if (events) decoder.finish(deliver);
  if (status >= 300) {
    failRequest(*c, message, "HTTP " + std::to_string(status) + (body.empty() ? "" : ": " + body.substr(0, 200)));
  } else if (!events && !body.empty()) {
    deliver(body);
  }
  beast::error_code ignored;
  stream.socket().shutdown(btcp::socket::shutdown_both, ignored);
}

void httpPost(const std::shared_ptr<Connection>& c, std::string message) {
  {
    std::lock_guard lock(c->mu);
    ++c->posting;
  }
  std::thread([c, message = std::move(message)] {
    postNow(c, message);
    std::lock_guard lock(c->mu);
    --c->posting;
    c->cv.notify_all();
  }).detach();
}

// KEY=VALUE lines; "#" comments and blank lines skipped, "export " allowed,
// quotes around a value taken off.
Result<std::vector<std::pair<std::string, std::string>>> readEnvFile(const std::string& file) {
  auto text = fs::readFile(file);
  if (!text) return text.error();
  std::vector<std::pair<std::string, std::string>> out;
  size_t start = 0, number = 0;
  while (start < text->size()) {
    size_t nl = text->find('\n', start);
    if (nl == std::string::npos) nl = text->size();
    std::string_view line = text::trimSpace(std::string_view(*text).substr(start, nl - start));
    start = nl + 1;
    ++number;
    if (line.empty() || line.front() == '#') continue;
    if (line.starts_with("export ")) line = text::trimSpace(line.substr(7));
    const size_t eq = line.find('=');
    if (eq == std::string_view::npos || eq == 0) {
      return Error(file + ":" + std::to_string(number) + ": expected NAME=value");
    }
    std::string_view value = text::trimSpace(line.substr(eq + 1));
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
      value = value.substr(1, value.size() - 2);
    }
    out.emplace_back(std::string(text::trimSpace(line.substr(0, eq))), std::string(value));
  }
  return out;
}

void cutText(std::string& s, size_t limit) {
  size_t chars = 0, i = 0;
  while (i < s.size() && chars < limit) {
    const unsigned char b = static_cast<unsigned char>(s[i]);
    i += b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    ++chars;
  }
  if (i >= s.size()) return;
  size_t rest = 0;
  for (size_t j = i; j < s.size(); ++j) rest += (static_cast<unsigned char>(s[j]) & 0xC0) != 0x80;
  s.resize(i);
  s += "\n[truncated: " + std::to_string(rest) + " more characters]";
}

}  // namespace

namespace {

bool isLoopback(std::string_view host) {
  return host == "localhost" || host == "::1" || host.starts_with("127.");
}

}  // namespace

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
  if (out.size() > 64) out.resize(64);
  return out;
}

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
    if (const json::Value* sc = r->find("structuredContent")) out = std::string(resultJson.substr(sc->begin, sc->end - sc->begin));
  }
  cutText(out, limit);
  return out;
}

std::string joinToolDefinitions(std::string_view defs, std::string_view extra) {
  if (extra.empty()) return std::string(defs);
  const size_t close = defs.rfind(']');
  if (close == std::string_view::npos) return "[" + std::string(extra) + "]";
  std::string out(defs.substr(0, close));
  const bool empty = text::trimSpace(out).ends_with("[");
  out += empty ? "" : ",";
  out += extra;
  out += ']';
  return out;
}

struct McpClients::Server {
  const McpClients* owner = nullptr;
  std::string name;
  picoclaw::MCPServerConfig config;
  mutable std::mutex mu;
  std::condition_variable cv;
  McpServerState state;                // under mu
  std::shared_ptr<Connection> live;    // under mu; null while not running
  bool stopping = false;               // under mu
  std::optional<HttpTarget> httpTarget;  // a streamable HTTP server instead of a child
  std::thread supervisor;

  void setState(std::string s, std::string error = {}) {
    {
      std::lock_guard lock(mu);
      state.state = std::move(s);
      if (!error.empty() || state.state == "running") state.error = std::move(error);
    }
    cv.notify_all();
    owner->publish();
  }

  Result<std::pair<std::string, std::vector<std::string>>> program() const {
    std::string cmd = config.command;
    if (cmd.empty()) return Error("no command");
    if (cmd.find('/') == std::string::npos && cmd.find('\\') == std::string::npos) {
      auto found = proc::lookPath(cmd);
      if (!found) return Error("command not found: " + cmd, ErrorKind::NotFound);
      cmd = *found;
    }
    return std::make_pair(cmd, config.args);
  }

  Result<std::vector<std::string>> environment(const std::string& configDir) const {
    std::map<std::string, std::string> vars;
    for (const char* n : kInherited) {
      std::string v = platform::environmentValue(n);
      if (!v.empty()) vars[n] = std::move(v);
    }
    if (!config.envFile.empty()) {
      std::string file = config.envFile;
      if (!path::isAbs(file)) file = path::join(configDir, file);
      auto entries = readEnvFile(file);
      if (!entries) return Error("env_file: " + entries.error().message());
      for (auto& [k, v] : *entries) vars[k] = std::move(v);
    }
    for (const auto& [k, v] : config.env) vars[k] = v;
    std::vector<std::string> out;
    for (const auto& [k, v] : vars) out.push_back(k + "=" + v);
    return out;
  }

  // Connects a started server: the handshake, then its tools.
  Status handshake(Connection& c, const McpSettings& s) {
    json::Writer w("", false);
    w.beginObject().key("protocolVersion").string(kProtocol).key("capabilities").beginObject().endObject();
    w.key("clientInfo").beginObject().key("name").string("picoclaw").key("version").string(ZELVO_GATEWAY_VERSION);
    w.endObject().endObject();
    auto init = request(c, "initialize", w.take(), s.startTimeout);
    if (!init) return init.error();
    if (auto r = resultOf(*init); !r) return r.error();
    if (auto st = c.send(R"({"jsonrpc":"2.0","method":"notifications/initialized"})"); !st) return st.error();
    return listTools(c, s);
  }

  Status listTools(Connection& c, const McpSettings& s) {
    std::vector<McpToolInfo> tools;
    std::string cursor;
    for (int page = 0; page < 100; ++page) {
      std::string params;
      if (!cursor.empty()) {
        json::Writer w("", false);
        w.beginObject().key("cursor").string(cursor).endObject();
        params = w.take();
      }
      auto line = request(c, "tools/list", params, s.startTimeout);
      if (!line) return line.error();
      auto r = resultOf(*line);
      if (!r) return r.error();
      const json::Value* list = r->find("tools");
      if (!list || list->type != json::Value::Type::Array) return Error("tools/list: no tools array");
      for (const json::Value& t : list->items) {
        McpToolInfo info;
        info.name = t.stringAt("name");
        if (info.name.empty()) continue;
        info.offeredName = mcpOfferedName(name, info.name);
        // Names that only differ in what cannot be offered stay apart.
        for (int n = 2; std::any_of(tools.begin(), tools.end(), [&](const McpToolInfo& t) {
               return t.offeredName == info.offeredName;
             }); ++n) {
          const std::string suffix = "_" + std::to_string(n);
          std::string base = mcpOfferedName(name, info.name);
          info.offeredName = base.substr(0, std::min(base.size(), 64 - suffix.size())) + suffix;
        }
        info.description = t.stringAt("description");
        if (const json::Value* schema = t.find("inputSchema"); schema && schema->type == json::Value::Type::Object) {
          info.inputSchema = line->substr(schema->begin, schema->end - schema->begin);
        } else {
          info.inputSchema = R"({"type":"object"})";
        }
        tools.push_back(std::move(info));
      }
      cursor = r->stringAt("nextCursor");
      if (cursor.empty()) break;
    }
    {
      std::lock_guard lock(mu);
      state.tools = std::move(tools);
    }
    return {};
  }

  // Ends a connection: its input closed first, so a well-behaved server
  // leaves by itself; killed when it lingers.
  // The input is closed from a thread of its own: a write stuck on a server
  // that stopped reading holds it until the kill.
  static void end(Connection& c, std::thread& runner) {
    if (!runner.joinable()) {
      // HTTP, or a child that never started: POSTs under way end with
      // their server or their time limit.
      c.markEnded("stopped");
      std::unique_lock lock(c.mu);
      c.cv.wait_for(lock, std::chrono::seconds(1), [&] { return c.posting == 0; });
      return;
    }
    std::thread closer([&c] { c.input->close(); });
    {
      std::unique_lock lock(c.mu);
      c.cv.wait_for(lock, std::chrono::milliseconds(500), [&] { return c.ended; });
    }
    c.life.cancel();
    runner.join();
    closer.join();
  }

  // Starts the child on c's pipes (runner reads it to its end), then the handshake.
  Status startChild(const std::shared_ptr<Connection>& c, const McpSettings& s, std::thread& runner) {
    auto prog = program();
    if (!prog) return prog.error();
    auto env = environment(s.configDir);
    if (!env) return env.error();
    runner = std::thread([this, c, prog = std::move(*prog), env = std::move(*env)] {
      proc::LineRunOptions options;
      options.env = env;
      options.feed = c->input;
      options.maxLine = 64u << 20;
      // The application stops us by killing our group: the servers go with it.
      options.ownGroup = false;
      auto exit = proc::runLines(c->life, prog.first, prog.second, options,
                                 [&](proc::Stream st, std::string_view line) { onServerLine(*c, name, st, line); });
      c->input->close();  // a writer waiting for a start that failed
      c->markEnded(exit ? exit->describe() : exit.error().message());
    });
    return handshake(*c, s);
  }

  void supervise(const McpSettings& s) {
    auto pause = s.firstPause;
    bool everRan = false;
    while (true) {
      {
        std::lock_guard lock(mu);
        if (stopping) break;
      }
      std::string failure;
      auto c = std::make_shared<Connection>();
      c->server = name;
      const auto started = Clock::now();
      std::thread runner;
      Status st;
      if (httpTarget) {
        c->http = *httpTarget;
        c->http->timeout = s.callTimeout;
        st = handshake(*c, s);
      } else {
        st = startChild(c, s, runner);
      }
      if (!st) failure = st.error().message();
      if (failure.empty()) {
        everRan = true;
        {
          std::lock_guard lock(mu);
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
          c->cv.wait_for(lock, std::chrono::milliseconds(200), [&] { return c->ended || c->toolsChanged; });
          const bool ended = c->ended, changed = c->toolsChanged;
          c->toolsChanged = false;
          lock.unlock();
          if (isStopping() || ended) break;
          if (changed) {
            if (auto st = listTools(*c, s); st) owner->publish();
          }
          if (httpTarget && Clock::now() - lastPing >= s.pingInterval) {
            lastPing = Clock::now();
            auto pong = request(*c, "ping", "", s.startTimeout);
            if (!pong) c->markEnded("ping: " + pong.error().message());
          }
        }
        std::lock_guard lock(mu);
        live.reset();
      }
      end(*c, runner);
      if (isStopping()) break;
      const std::string how = failure.empty() ? c->endedHow : failure;
      if (!everRan) {
        glog::error("mcp", "MCP server could not start; left out", {{"server", name}, {"error", how}});
        setState("failed", how);
        return;
      }
      if (Clock::now() - started >= kStableRun) pause = s.firstPause;
      glog::warn("mcp", "MCP server ended; starting it again",
                 {{"server", name}, {"error", how}, {"after_ms", std::to_string(pause.count())}});
      {
        std::lock_guard lock(mu);
        ++state.restarts;
      }
      setState("restarting", how);
      {
        std::unique_lock lock(mu);
        cv.wait_for(lock, pause, [&] { return stopping; });
      }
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
  std::shared_ptr<Connection> connection(std::chrono::milliseconds limit) {
    std::unique_lock lock(mu);
    cv.wait_for(lock, limit, [&] {
      return live || stopping || state.state == "failed" || state.state == "stopped";
    });
    return live;
  }
};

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

void McpClients::start() {
  publish();
  for (auto& s : servers_) {
    std::string type = text::toLower(s->config.type_);
    if (type.empty() && s->config.command.empty() && !s->config.url.empty()) type = "http";
    std::string why;
    if (type == "http" || type == "streamable-http" || type == "streamable_http" || type == "streamablehttp") {
      auto url = parseServiceUrl(s->config.url);
      if (!url || url->tls || !isLoopback(url->host)) {
        why = "url \"" + s->config.url + "\": only http:// servers on this machine (127.0.0.1, localhost, ::1) are used";
      } else {
        s->httpTarget = HttpTarget{*url, s->config.headers, settings_.callTimeout};
      }
    } else if (!type.empty() && type != "stdio") {
      why = "transport \"" + s->config.type_ + "\" is not supported (stdio and streamable http are)";
    }
    if (!why.empty()) {
      glog::error("mcp", "MCP server could not start; left out", {{"server", s->name}, {"error", why}});
      s->setState("failed", why);
      continue;
    }
    Server* server = s.get();
    s->supervisor = std::thread([server, this] { server->supervise(settings_); });
  }
}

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
    if (st.state == "failed" || st.state == "stopped") continue;
    for (const McpToolInfo& t : st.tools) {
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
  w.beginObject().key("name").string(tool).key("arguments").raw(arguments.empty() ? std::string_view("{}") : arguments);
  w.endObject();
  auto line = request(*c, "tools/call", w.take(), settings_.callTimeout, cancel);
  if (!line) return failure(line.error().message());
  auto r = resultOf(*line);
  if (!r) return failure(r.error().message());
  const json::Value* isError = r->find("isError");
  const size_t limit = settings_.config.maxInlineTextChars > 0 ? static_cast<size_t>(settings_.config.maxInlineTextChars)
                                                               : kDefaultInlineChars;
  std::string text = mcpResultText(std::string_view(*line).substr(r->begin, r->end - r->begin), limit);
  if (isError && isError->boolean) return failure(text);
  return ToolResult{std::move(text), true};
}

std::vector<McpServerState> McpClients::states() const {
  std::vector<McpServerState> out;
  for (const auto& s : servers_) out.push_back(s->states());
  return out;
}

void McpClients::publish() const {
  if (settings_.statusFile.empty()) return;
  static std::mutex writing;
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
  if (auto st = fs::writeFileAtomic(settings_.statusFile, w.take() + "\n", 0600); !st) {
    glog::warn("mcp", "Could not write the MCP status file", {{"error", st.error().message()}});
  }
}

}  // namespace zelvo::gateway
