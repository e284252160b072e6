#include "server.hpp"

#include <boost/asio.hpp>
#include <atomic>
#include <ctime>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <deque>
#include <map>
#include <random>
#include <set>

#include "agent_prompt.hpp"
#include "core/clock.hpp"
#include "tool_list.hpp"
#include "agent_tools.hpp"
#include "conversation.hpp"
#include "file_sandbox.hpp"
#include "core/connection_guard.hpp"
#include "core/json_value.hpp"
#include "core/json_writer.hpp"
#include "core/path.hpp"
#include "core/time_text.hpp"
#include "core/unicode.hpp"
#include "gateway_log.hpp"
#include "heartbeat.hpp"
#include "picoclaw/desktop_notice.hpp"
#include "llm_client.hpp"
#include "model_target.hpp"
#include "pico_protocol.hpp"
#include "platform/child.hpp"
#include "platform/fs.hpp"

namespace zelvo::gateway {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

namespace {

// Awaits made with this token return the error code in a tuple instead of throwing, so a dropped
// client ends a loop with a plain break.
constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);

// Room for the largest images (20 MiB decoded) with their text; a bigger
// frame closes the connection with 1009.
constexpr size_t kMaxFrameBytes = 24u << 20;
// Counted in bytes of the message text, images apart.
constexpr size_t kMaxMessageText = 1u << 20;
// The number is also written out as 16 in the two texts runTurn produces at the limit, so a change
// here needs those changed too.
constexpr int kMaxToolRounds = 16;

long long nowMs() {
  return clock::nowMs();
}

}  // namespace

std::vector<std::string> bindHostsFor(const std::string& host) {
  std::vector<std::string> out;
  size_t start = 0;
  // With <= an empty host string still runs the loop once and yields the wildcard pair.
  while (start <= host.size()) {
    size_t comma = host.find(',', start);
    std::string h(text::trimSpace(host.substr(start, comma == std::string::npos ? std::string::npos : comma - start)));
    // Brackets belong to the URL form of an IPv6 address; the resolver in listen() wants it bare.
    if (h.size() >= 2 && h.front() == '[' && h.back() == ']') h = h.substr(1, h.size() - 2);
    // Both families are listed, since listen() restricts its IPv6 sockets to IPv6.
    if (h == "localhost") {
      out.push_back("::1");
      out.push_back("127.0.0.1");
    } else if (h.empty() || h == "*") {
      out.push_back("::");
      out.push_back("0.0.0.0");
    } else {
      out.push_back(h);
    }
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return out;
}

struct WsConn;

// Held by shared_ptr: the long-running coroutines keep a reference, so this state can outlive the
// GatewayServer while one of them is suspended.
struct GatewayServer::Impl : std::enable_shared_from_this<GatewayServer::Impl> {
  asio::io_context& io;
  GatewaySettings settings;
  // acceptLoop holds references into this vector, so it must not grow after start().
  std::vector<tcp::acceptor> acceptors;
  // Display texts of the sockets that did open, such as "[::1]:8080".
  std::vector<std::string> bound;
  std::chrono::steady_clock::time_point startedAt = std::chrono::steady_clock::now();
  // Set by shutdown() and not reset; the loops test it between awaits.
  bool stopping = false;

  // The pico channel, all on the one I/O thread.
  std::map<std::string, std::set<std::shared_ptr<WsConn>>> sessions;
  // Counts connections whose handshake succeeded; serveWebSocket raises and lowers it in a pair.
  size_t connections = 0;
  net::ConnectionGuard guard{{.open = 256, .waiting = 64, .head = std::chrono::seconds(5)}};
  ConversationStore conversations;
  FileSandbox files;
  // Borrowed from GatewayServer, whose destructor joins the pool and then clears this pointer.
  asio::thread_pool* tools = nullptr;  // tool calls run here, off the I/O thread
  // Atomic because tools on pool threads get a pointer to it while the I/O thread sets it.
  std::atomic<bool> cancelTools{false};
  enum class TurnKind { Chat, Scheduled, Heartbeat };
  // jobId and jobName are filled for Scheduled turns only.
  struct QueuedTurn {
    InboundFrame frame;
    TurnKind kind = TurnKind::Chat;
    std::string jobId = {}, jobName = {};
    std::string weixinUser = {};  // a WeChat user's message: the reply goes back to them
  };
  struct TurnOutcome {
    bool ok = false;
    std::string reply, error;
  };
  // busy means that a runTurns coroutine serves this session; pending does not include the turn it
  // is working on.
  struct TurnQueue {
    bool busy = false;
    std::deque<QueuedTurn> pending;
  };
  // An entry lives only while its session has work. runTurns erases it on leaving, and heartbeat()
  // relies on that to see whether the previous one has ended.
  std::map<std::string, TurnQueue> turns;
  // Written by handleText alone, so WeChat messages and scheduled jobs do not move it; empty until
  // the first pico message.
  std::string lastChat;  // the session of the user's newest message
  // Null until clockLoop starts, so check before cancelling.
  std::unique_ptr<asio::steady_timer> clockTimer;
  long long nextHeartbeatMs = 0;

  // settings is declared before conversations and files, so their initialisers may read it; s has
  // been moved from by then.
  Impl(asio::io_context& i, GatewaySettings s)
      : io(i),
        settings(std::move(s)),
        conversations({}, settings.keepSessions ? path::join(settings.workspace, "sessions") : std::string(),
                      [](const std::string& message, const std::string& file) {
                        glog::warn("agent", message, {{"file", file}});
                      }),
        files(sandboxRoots(settings), {}, guardedPaths(settings)) {
    files.addReadOnlyRoots(settings.readOnlyDirs);
  }

  // Static, since it runs in the constructor's initialiser list, before the object is complete.
  static std::vector<std::string> sandboxRoots(const GatewaySettings& s) {
    std::vector<std::string> roots{s.workspace};
    roots.insert(roots.end(), s.allowedDirs.begin(), s.allowedDirs.end());
    return roots;
  }
  // Adds the sessions directory to the configured paths, so the stored conversations are guarded
  // as well.
  static std::vector<std::string> guardedPaths(const GatewaySettings& s) {
    std::vector<std::string> guarded = s.guardedPaths;
    guarded.push_back(path::join(s.workspace, "sessions"));
    return guarded;
  }

  // replaces: frames with the same key may be merged for a slow reader.
  void broadcast(const std::string& session, const std::string& frame, const std::string& replaces = {});
  asio::awaitable<void> acceptLoop(tcp::acceptor& acceptor);
  asio::awaitable<void> serveHttp(tcp::socket socket);
  asio::awaitable<void> serveWebSocket(beast::tcp_stream stream, http::request<http::string_body> req,
                                       std::string echo, std::string session);
  void handleText(const std::shared_ptr<WsConn>& conn, const std::string& text);
  bool enqueueTurn(const std::string& session, QueuedTurn turn);
  asio::awaitable<void> runTurns(std::string session);
  asio::awaitable<TurnOutcome> runTurn(const std::string& session, const QueuedTurn& queued);
  asio::awaitable<ToolResult> callTool(const ToolCall& call, const std::string& session, TurnKind kind);
  ToolResult sendMessage(const std::string& session, TurnKind kind, std::string_view arguments);
  // settings.clock, when given, replaces the wall clock for due times; frame timestamps still come
  // from nowMs().
  long long clockNow() const { return settings.clock ? settings.clock() : nowMs(); }
  // Scheduled jobs and the heartbeat: looks at the clock, starts what is due
  // and sleeps until the next due time (or the next look).
  asio::awaitable<void> clockLoop();
  void fire(const CronFiring& firing);
  void heartbeat();
};

// One client. Its frames are queued and written by a single coroutine, because a Beast stream
// allows one async_write at a time.
struct WsConn : std::enable_shared_from_this<WsConn> {
  explicit WsConn(beast::tcp_stream&& s) : ws(std::move(s)) {}
  websocket::stream<beast::tcp_stream> ws;
  std::string session;
  // A close travels through the queue like a frame, so what was queued before it goes out first.
  struct Out {
    std::string text;
    bool close = false;
    std::string replaces;  // a waiting frame with this key is superseded by this one
  };
  std::deque<Out> queue;
  // True while a writeLoop serves this connection, so that push starts no second one.
  bool writing = false;
  // Set by the writer on an error or a close, and by serveWebSocket when reading ends; frames
  // pushed afterwards are dropped.
  bool closed = false;
  static constexpr size_t kMaxQueued = 1024;

  void send(std::string text, std::string replaces = {}) { push(Out{std::move(text), false, std::move(replaces)}); }
  void close() { push(Out{{}, true, {}}); }
  void push(Out o) {
    if (closed) return;
    // A reader that falls behind gets the newest full text of a streamed
    // message instead of every step on the way.
    if (!o.replaces.empty() && !queue.empty() && queue.back().replaces == o.replaces) {
      // Only the last waiting frame is replaced, which keeps the order. The frame being written
      // has already left the queue and is not touched.
      queue.back() = std::move(o);
      return;
    }
    // At 1024 waiting frames the client is given up: the backlog is dropped and a close takes its
    // place.
    if (queue.size() >= kMaxQueued) {
      queue.clear();
      o = Out{{}, true, {}};
    }
    queue.push_back(std::move(o));
    if (writing) return;
    writing = true;
    // The loop gets its own shared_ptr, so the connection lives until the last write is over.
    asio::co_spawn(ws.get_executor(), writeLoop(shared_from_this()), asio::detached);
  }
  static asio::awaitable<void> writeLoop(std::shared_ptr<WsConn> self) {
    while (!self->queue.empty() && !self->closed) {
      // Moved into the coroutine's frame: the write buffer points into o.text, and push may change
      // the queue during the await.
      Out o = std::move(self->queue.front());
      self->queue.pop_front();
      if (o.close) {
        self->closed = true;
        co_await self->ws.async_close(websocket::close_code::going_away, kTuple);
        break;
      }
      self->ws.text(true);
      auto [ec, n] = co_await self->ws.async_write(asio::buffer(o.text), kTuple);
      if (ec) {
        self->closed = true;
        break;
      }
    }
    // Nothing is awaited after the loop's last test, so no push can find writing still true and
    // leave its frame behind.
    self->queue.clear();
    self->writing = false;
  }
};

// A session without connections is no error: the frame is dropped and the turn that sent it
// carries on.
void GatewayServer::Impl::broadcast(const std::string& session, const std::string& frame,
                                    const std::string& replaces) {
  auto it = sessions.find(session);
  if (it == sessions.end()) return;
  for (const auto& conn : it->second) conn->send(frame, replaces);
}

asio::awaitable<void> GatewayServer::Impl::acceptLoop(tcp::acceptor& acceptor) {
  // Keeps Impl alive for the two callbacks below, which capture a bare this.
  auto self = shared_from_this();
  co_await guard.acceptLoop(acceptor, [this] { return !stopping; },
                            [this](tcp::socket socket) { return serveHttp(std::move(socket)); });
}

namespace {

// prepare_payload derives the length from the body, so it comes after the body is set. Callers
// that refuse a client turn keep_alive off afterwards.
http::response<http::string_body> textResponse(http::status status, const http::request<http::string_body>& req,
                                               std::string body, std::string_view type = "text/plain; charset=utf-8") {
  http::response<http::string_body> res{status, req.version()};
  res.set(http::field::content_type, type);
  res.keep_alive(req.keep_alive());
  res.body() = std::move(body);
  res.prepare_payload();
  return res;
}

}  // namespace

// Serves requests on one socket until an error, a stop or an answer without keep-alive, or until a
// WebSocket takes the stream over.
asio::awaitable<void> GatewayServer::Impl::serveHttp(tcp::socket socket) {
  auto self = shared_from_this();
  beast::tcp_stream stream(std::move(socket));
  beast::flat_buffer buffer;
  while (!stopping) {
    // Renewed for each request; the one deadline covers reading it and writing its answer.
    stream.expires_after(guard.headTimeout());
    // A parser reads one message only, hence a new one per request. buffer stays outside the loop
    // because it may already hold bytes of the next request.
    http::request_parser<http::string_body> parser;
    parser.body_limit(1u << 20);
    boost::system::error_code ec;
    {
      // The inner scope ends this object with the read, so it does not cover the handling of the
      // request.
      net::ConnectionGuard::Waiting waiting(guard, stream.socket());
      std::tie(ec, std::ignore) = co_await http::async_read(stream, buffer, parser, kTuple);
    }
    if (ec) break;
    http::request<http::string_body> req = parser.release();
    // Every route: a page of another site that rebinds its name to us is refused.
    // One Host, ours: two would let a proxy and we each read another.
    if (req.count(http::field::host) != 1 || !hostAllowed(std::string_view(req[http::field::host]), settings.bindHosts)) {
      auto res = textResponse(http::status::forbidden, req, "forbidden host\n");
      res.keep_alive(false);
      co_await http::async_write(stream, res, kTuple);
      break;
    }
    std::string_view target(req.target().data(), req.target().size());
    // "/pico/ws?token=t" splits into "/pico/ws" and "token=t". Without a '?', find returns npos
    // and substr takes the whole target.
    std::string_view pathPart = target.substr(0, target.find('?'));
    std::string_view query = target.find('?') == std::string_view::npos ? std::string_view() : target.substr(target.find('?') + 1);

    // The order of the checks is channel enabled, token, connection limit, origin, upgrade
    // headers. A client without a valid token is refused before the limit or its origin is looked
    // at.
    if (pathPart == "/pico/ws" || pathPart == "/pico/ws/") {
      if (!settings.picoEnabled) {
        co_await http::async_write(stream, textResponse(http::status::not_found, req, "404 page not found\n"), kTuple);
        break;
      }
      // These are views into req, so authenticate must be done before req is moved on.
      std::string_view authz(req[http::field::authorization].data(), req[http::field::authorization].size());
      std::string_view protos(req[http::field::sec_websocket_protocol].data(),
                              req[http::field::sec_websocket_protocol].size());
      auto qtoken = queryParam(query, "token");
      AuthResult auth = authenticate(authz, protos, qtoken.value_or(""), settings.allowTokenQuery, settings.token);
      if (!auth.ok) {
        glog::warn("pico", "WebSocket connection refused: bad or missing token",
                   {{"remote", beast::get_lowest_layer(stream).socket().remote_endpoint(ec).address().to_string()}});
        auto res = textResponse(http::status::unauthorized, req, "unauthorized\n");
        res.keep_alive(false);
        co_await http::async_write(stream, res, kTuple);
        break;
      }
      if (connections >= settings.maxConnections) {
        auto res = textResponse(http::status::service_unavailable, req, "too many connections\n");
        res.keep_alive(false);
        co_await http::async_write(stream, res, kTuple);
        break;
      }
      const bool originOk = originAllowed(std::string_view(req[http::field::origin]), settings.allowOrigins);
      // An origin that is not allowed gives 403; a request that is no upgrade gives 400.
      if (!originOk || !websocket::is_upgrade(req)) {
        auto res = textResponse(originOk ? http::status::bad_request : http::status::forbidden, req,
                                originOk ? "Bad Request\n" : "origin not allowed\n");
        res.keep_alive(false);
        co_await http::async_write(stream, res, kTuple);
        break;
      }
      std::string session = queryParam(query, "session_id").value_or("");
      // A client that names no session gets a new one of its own.
      if (session.empty()) session = newUuid();
      // The WebSocket stream brings its own timeouts; the deadline left from reading the request
      // would otherwise cut a healthy connection.
      stream.expires_never();
      co_await serveWebSocket(std::move(stream), std::move(req), auth.echoProtocol, session);
      // stream has been moved away, so the shutdown after the loop must not be reached.
      co_return;
    }

    http::response<http::string_body> res;
    const bool read = req.method() == http::verb::get || req.method() == http::verb::head;
    if (read && (pathPart == "/health" || pathPart == "/ready")) {
      const bool health = pathPart == "/health";
      json::Writer w("");
      w.beginObject().key("status").string(health ? "ok" : "ready");
      w.key("uptime").string(formatGoDuration(std::chrono::steady_clock::now() - startedAt));
      if (health) w.key("pid").integer(proc::currentPid());
      w.endObject();
      res = textResponse(http::status::ok, req, w.take(), "application/json");
    } else {
      res = textResponse(http::status::not_found, req, "404 page not found\n");
    }
    auto [wec, wn] = co_await http::async_write(stream, res, kTuple);
    if (wec || !res.keep_alive()) break;
  }
  // Tells the client that no more data follows. A failure does not matter, since the socket closes
  // on return anyway.
  boost::system::error_code ignored;
  stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
}

// Does the handshake, registers the connection under its session and reads until the client
// leaves. Reading goes on while a turn runs, because handleText only queues.
asio::awaitable<void> GatewayServer::Impl::serveWebSocket(beast::tcp_stream stream,
                                                         http::request<http::string_body> req, std::string echo,
                                                         std::string session) {
  auto self = shared_from_this();
  auto conn = std::make_shared<WsConn>(std::move(stream));
  conn->session = session;
  websocket::stream_base::timeout timeouts{};
  timeouts.handshake_timeout = std::chrono::seconds(30);
  // Pings go out after half the idle time, so the read timeout doubles as
  // the ping interval of twice its length.
  timeouts.idle_timeout = std::chrono::seconds(std::max(settings.readTimeoutSeconds, 2 * settings.pingIntervalSeconds));
  timeouts.keep_alive_pings = true;
  conn->ws.set_option(timeouts);
  conn->ws.read_message_max(kMaxFrameBytes);
  conn->ws.set_option(websocket::stream_base::decorator([echo](websocket::response_type& res) {
    // The entry that carried the token goes back as the chosen subprotocol; the header is left out
    // when the token came another way.
    if (!echo.empty()) res.set(http::field::sec_websocket_protocol, echo);
    res.set(http::field::server, "picoclaw");
  }));
  auto [aec] = co_await conn->ws.async_accept(req, kTuple);
  if (aec) co_return;
  // Registered only after the handshake, so a broadcast cannot write to a stream that is not open
  // yet, and a failed handshake leaves nothing to undo.
  sessions[session].insert(conn);
  ++connections;
  glog::info("pico", "WebSocket client connected", {{"session_id", session}});
  beast::flat_buffer buffer;
  while (!stopping) {
    auto [ec, n] = co_await conn->ws.async_read(buffer, kTuple);
    if (ec) break;
    // Binary messages are read and dropped.
    if (conn->ws.got_text()) handleText(conn, beast::buffers_to_string(buffer.data()));
    buffer.consume(buffer.size());
  }
  // The writer may still hold the connection; this makes it stop after its current write.
  conn->closed = true;
  --connections;
  // The set goes with its last connection, so finished sessions leave no empty entries in the map.
  if (auto it = sessions.find(session); it != sessions.end()) {
    it->second.erase(conn);
    if (it->second.empty()) sessions.erase(it);
  }
  glog::info("pico", "WebSocket client disconnected", {{"session_id", session}});
}

// Takes the checks in turn and answers the first failure to this client alone. A message that
// passes is queued, and its reply comes later by broadcast.
void GatewayServer::Impl::handleText(const std::shared_ptr<WsConn>& conn, const std::string& text) {
  FrameError err;
  auto frame = parseInboundFrame(text, err);
  // requestId ties the error to the client's frame; it is empty when the frame could not be parsed
  // or its type is unknown.
  auto sendError = [&](const std::string& code, const std::string& message, const std::string& requestId) {
    conn->send(outboundFrame("error", "", "", errorPayload(code, message, requestId), nowMs()));
  };
  if (!frame) {
    sendError(err.code, err.message, "");
    return;
  }
  if (frame->type == "ping") {
    // Answered here rather than queued, so a pong also comes while a turn is running.
    conn->send(outboundFrame("pong", "", frame->id, "", nowMs()));
    return;
  }
  if (frame->type != "message.send" && frame->type != "media.send") {
    sendError("unknown_type", "unknown message type: " + frame->type, "");
    return;
  }
  if (auto bad = validateMedia(frame->media)) {
    sendError("invalid_media", *bad, frame->id);
    return;
  }
  // A message may consist of images alone.
  if (text::isBlank(frame->content) && frame->media.empty()) {
    sendError("empty_content", "message content is empty", frame->id);
    return;
  }
  if (frame->content.size() > kMaxMessageText) {
    sendError("message_too_long", "消息文字超过 1 MiB，请缩短后再发送", frame->id);
    return;
  }
  // A session named in the frame wins over the connection's own.
  std::string session = frame->sessionId.empty() ? conn->session : frame->sessionId;
  lastChat = session;
  enqueueTurn(session, QueuedTurn{std::move(*frame)});
}

// Adds a turn and starts a runner if the session has none. False means the turn was refused, which
// fire() needs in order to report its job.
bool GatewayServer::Impl::enqueueTurn(const std::string& session, QueuedTurn turn) {
  TurnQueue& q = turns[session];
  // The running turn has already left pending: with one at work 16 more may wait, and the next is
  // refused.
  if (q.pending.size() >= 16) {
    broadcast(session, outboundFrame("error", "", "",
                                     errorPayload("busy", "消息过多，请等待上一条回复完成后再发送", turn.frame.id), nowMs()));
    return false;
  }
  q.pending.push_back(std::move(turn));
  if (q.busy) return true;
  // Set before the spawn, so a second turn starts no second runner. It is not cleared later;
  // runTurns erases the whole entry.
  q.busy = true;
  asio::co_spawn(io, runTurns(session), asio::detached);
  return true;
}

asio::awaitable<void> GatewayServer::Impl::runTurns(std::string session) {
  auto self = shared_from_this();
  // One turn at a time per session, so that each sees the one before.
  while (!stopping) {
    // Looked up afresh for each turn, since the queue may have changed during the await.
    auto it = turns.find(session);
    if (it == turns.end() || it->second.pending.empty()) break;
    QueuedTurn queued = std::move(it->second.pending.front());
    it->second.pending.pop_front();
    if (!queued.weixinUser.empty() && settings.weixin) settings.weixin->typing(queued.weixinUser, true);
    TurnOutcome outcome = co_await runTurn(session, queued);
    // The WeChat user gets the finished reply in one piece, or the first line of the error.
    if (!queued.weixinUser.empty() && settings.weixin) {
      settings.weixin->reply(queued.weixinUser,
                             outcome.ok ? outcome.reply : "抱歉，这条消息没能处理完：" + firstLine(outcome.error));
      settings.weixin->typing(queued.weixinUser, false);
    }
    if (queued.kind == TurnKind::Scheduled && settings.cron) {
      // Completes what fire() began. The notice shows the first line of the reply or error, with a
      // fixed text when that line is empty.
      settings.cron->finished(queued.jobId, outcome.ok, outcome.error);
      picoclaw::DesktopNotice notice{queued.jobName, {}, session};
      notice.body = outcome.ok ? firstLine(outcome.reply) : "定时任务未能完成：" + firstLine(outcome.error);
      if (notice.body.empty()) notice.body = "定时任务已完成";
      glog::plain(picoclaw::encodeNoticeLine(notice));
    }
  }
  // No await lies between finding the queue empty and this erase, so a new turn cannot be lost
  // here. On a stop, turns still waiting are dropped with the entry.
  turns.erase(session);
}

namespace {

// Runs on a pool thread. It owns its parameters by value, but env still points at files and
// cancelTools in Impl. Web tools are asked first, then MCP; a name that neither offers goes to
// runTool.
asio::awaitable<ToolResult> runToolOnWorker(ToolEnvironment env, ToolCall call, std::shared_ptr<McpClients> mcp,
                                            std::shared_ptr<const WebTools> web) {
  if (call.arguments.size() > kMaxToolArguments) co_return argumentsTooLarge(call.arguments.size());
  if (web && web->offers(call.name)) co_return web->call(env, call.name, call.arguments);
  if (mcp && mcp->offers(call.name)) co_return mcp->call(call.name, call.arguments, env.cancel);
  co_return runTool(env, call.name, call.arguments);
}

}  // namespace

// Stays on the I/O thread, as it reads sessions through broadcast. Arguments that are not valid
// JSON end in the same error as missing content.
ToolResult GatewayServer::Impl::sendMessage(const std::string& session, TurnKind kind, std::string_view arguments) {
  auto doc = json::parse(arguments.empty() ? std::string_view("{}") : arguments);
  const std::string content = doc ? doc->stringAt("content") : std::string();
  if (text::isBlank(content)) return ToolResult{"error: missing string argument \"content\"", false};
  // A background turn speaks in the chat the user used last.
  const std::string target = kind == TurnKind::Heartbeat ? lastChat : session;
  // While no chat has been used yet, only the notice line below goes out.
  if (!target.empty()) {
    broadcast(target, outboundFrame("message.create", target, "", messagePayload(content, newUuid(), ""), nowMs()));
  }
  glog::plain(picoclaw::encodeNoticeLine({"Brenlow智能办公助手", firstLine(content), target}));
  return ToolResult{"message sent", true};
}

// message and cron are handled right here on the I/O thread; the other tools go to the pool.
asio::awaitable<ToolResult> GatewayServer::Impl::callTool(const ToolCall& call, const std::string& session,
                                                          TurnKind kind) {
  if (call.name == "message") co_return sendMessage(session, kind, call.arguments);
  if (call.name == "cron") {
    if (!settings.cron) co_return ToolResult{"error: scheduled jobs are turned off (tools.cron)", false};
    if (call.arguments.size() > kMaxToolArguments) co_return argumentsTooLarge(call.arguments.size());
    auto answer = settings.cron->handle(CronOrigin{kind == TurnKind::Heartbeat ? "heartbeat" : "pico", session},
                                        call.arguments);
    co_return ToolResult{std::move(answer.text), answer.ok};
  }
  ToolEnvironment env;
  env.workspace = settings.workspace;
  env.files = &files;
  env.skillExecutable = settings.skillExecutable;
  env.cancel = &cancelTools;
  // Null once the server's destructor has joined the pool.
  if (!tools) co_return ToolResult{"error: the gateway is stopping", false};
  // A named awaitable rather than a lambda temporary: g++ 12 destroys the
  // captures of a temporary in a co_await expression twice.
  asio::awaitable<ToolResult> work = runToolOnWorker(std::move(env), call, settings.mcp, settings.web);
  // This suspends the turn, not the thread, so other sessions go on while the tool runs. The
  // coroutine resumes on the I/O thread, where the maps may be used again.
  ToolResult result = co_await asio::co_spawn(tools->get_executor(), std::move(work), asio::use_awaitable);
  co_return result;
}

asio::awaitable<GatewayServer::Impl::TurnOutcome> GatewayServer::Impl::runTurn(const std::string& session,
                                                                                const QueuedTurn& queued) {
  const InboundFrame& frame = queued.frame;
  // A heartbeat remembers nothing: each one starts from its task list.
  const bool ephemeral = queued.kind == TurnKind::Heartbeat;
  TurnOutcome result;
  broadcast(session, outboundFrame("typing.start", session, "", "", nowMs()));
  auto keep = [&](std::vector<ChatMessage> messages) {
    if (!ephemeral) conversations.appendTurn(session, std::move(messages));
  };
  auto finish = [&](const std::optional<TurnError>& error) {
    result.ok = !error;
    if (error) result.error = error->message;
    if (error) {
      broadcast(session, outboundFrame("error", "", "", errorPayload(error->code, error->message, frame.id), nowMs()));
    }
    broadcast(session, outboundFrame("typing.stop", session, "", "", nowMs()));
  };
  std::string content(text::trimSpace(frame.content));
  if (content == "/clear" && frame.media.empty()) {
    conversations.clear(session);
    broadcast(session, outboundFrame("message.create", session, "", messagePayload("已清空本会话的对话记录。", newUuid(), ""), nowMs()));
    finish(std::nullopt);
    co_return result;
  }
  ResolvedModel resolved = resolveModelTarget(*settings.config, *settings.security);
  if (!resolved.target) {
    glog::warn("agent", "Chat turn refused", {{"session_id", session}, {"code", resolved.error.code}});
    finish(resolved.error);
    co_return result;
  }
  ModelTarget target = *resolved.target;  // moves to another key or a fallback when the service fails
  // A copy: other sessions may push this one out of memory while we wait.
  const std::deque<ChatMessage> history = ephemeral ? std::deque<ChatMessage>() : conversations.history(session);
  std::vector<ChatMessage> turn{ChatMessage{"user", frame.content, frame.media, {}, {}}};
  turn.back().ts = nowMs();
  const SkillCatalog catalog = scanSkills(settings.workspace);
  const std::string prompt =
      buildSystemPrompt(readPersona(settings.workspace), settings.workspace, settings.allowedDirs,
                        visibleSkills(catalog.skills, defaultAgentSkills(*settings.config)), clock::nowSeconds(),
                        readMemory(settings.workspace, clock::nowSeconds()));
  CompletionTimeouts timeouts;
  if (target.requestTimeoutSeconds > 0) timeouts.firstByte = std::chrono::seconds(target.requestTimeoutSeconds);
  glog::info("agent", "Chat turn started", {{"session_id", session}, {"model", target.modelName}});

  const bool nativeSearch =
      settings.web && nativeWebSearch(target.apiBase, target.modelId, settings.web->settings().preferNative);
  ToolList tools;
  const auto leftOut = [&](const std::string& name, const std::string& why) {
    glog::warn("agent", "Tool left out of the request", {{"tool", name}, {"why", why}});
  };
  tools.add(toolDefinitionsJson(), leftOut);
  if (settings.web) tools.add(settings.web->toolDefinitions(nativeSearch), leftOut);
  if (settings.mcp) tools.add(settings.mcp->toolDefinitions(), leftOut);
  if (settings.cron) tools.add(cronToolDefinition(), leftOut);
  tools.add(messageToolDefinition(), leftOut);
  const ToolList noTools;
  bool offerTools = true;
  // When the service fails: the same request again (back-off, or what the
  // service asked for), then the model's other keys, then its fallbacks.
  const picoclaw::AgentDefaults* defaults =
      settings.config->agents && settings.config->agents->defaults ? &*settings.config->agents->defaults : nullptr;
  const int maxRetries = defaults && defaults->maxLlmRetries > 0 ? static_cast<int>(std::min<int64_t>(defaults->maxLlmRetries, 10)) : 2;
  const auto backoff = std::chrono::seconds(defaults && defaults->llmRetryBackoffSecs > 0 ? std::min<int64_t>(defaults->llmRetryBackoffSecs, 60) : 1);
  const int maxRounds = defaults && defaults->maxToolIterations > 0 ? static_cast<int>(std::min<int64_t>(defaults->maxToolIterations, 1024)) : kMaxToolRounds;
  const std::vector<std::string> fallbacks = fallbackModelNames(*settings.config, target.modelName);
  size_t nextFallback = 0, keyIndex = 0;
  // Our own words in the turn: shown now, kept in the conversation, never sent.
  auto say = [&](const std::string& words) {
    broadcast(session, outboundFrame("message.create", session, "", messagePayload(words, newUuid(), ""), nowMs()));
    turn.push_back(ChatMessage{"assistant", words, {}, {}, {}});
    turn.back().ts = nowMs();
    turn.back().note = true;
  };
  auto masked = [](const std::string& key) { return key.size() > 8 ? key.substr(0, 3) + "****" + key.substr(key.size() - 4) : std::string("****"); };
  // A service may quote the key it refused; it never travels further.
  auto withoutKeys = [&](std::string text) {
    text = text::replaceAll(text, target.apiKey, "****");
    for (const std::string& key : target.apiKeys) text = text::replaceAll(text, key, "****");
    return text;
  };
  size_t chars = 0;
  for (int round = 0;; ++round) {
    if (round == maxRounds) {
      const std::string rounds = std::to_string(maxRounds);
      turn.push_back(ChatMessage{"assistant", "（工具调用已达 " + rounds + " 轮上限，本轮对话已停止。）", {}, {}, {}});
      turn.back().ts = nowMs();
      turn.back().note = true;
      keep(std::move(turn));
      glog::warn("agent", "Chat turn stopped after too many tool rounds", {{"session_id", session}});
      finish(TurnError{"too_many_tool_rounds", "工具调用轮数超过上限（" + rounds + " 轮），已停止本轮对话，请换个说法或拆分任务后重试"});
      co_return result;
    }
    const std::string messageId = newUuid(), thoughtId = newUuid();
    bool created = false, thoughtCreated = false;
    std::string thoughts;
    auto onText = [&](const std::string& full) {
      std::string type = created ? "message.update" : "message.create";
      broadcast(session, outboundFrame(type, session, "", messagePayload(full, messageId, target.modelName), nowMs()),
                created ? "update:" + messageId : std::string());
      created = true;
    };
    auto onReasoning = [&](const std::string& full) {
      thoughts = full;
      std::string type = thoughtCreated ? "message.update" : "message.create";
      broadcast(session, outboundFrame(type, session, "", thoughtPayload(full, thoughtId, target.modelName), nowMs()),
                thoughtCreated ? "update:" + thoughtId : std::string());
      thoughtCreated = true;
    };
    const ToolList& offered = offerTools ? tools : noTools;
    CompletionOutcome outcome;
    for (int retries = 0, retried = 0;;) {
      std::string body = buildChatRequest(target.modelId, prompt, history, turn,
                                          RequestOptions{&offered, offerTools && nativeSearch, passesReasoningBack(target)});
      outcome = co_await streamChatCompletion(target, std::move(body), onText, timeouts, onReasoning);
      // What the user already saw is never silently answered again.
      const bool shown = created || thoughtCreated;
      if (!outcome.error || outcome.toolsRefused || shown || stopping) {
        if (retried > 0 && !outcome.error) say("模型服务暂时不可用，已重试 " + std::to_string(retried) + " 次");
        break;
      }
      const double asked = outcome.retryAfterSeconds;
      if (worthRetrying(outcome) && retries < maxRetries && asked <= 60) {
        ++retries;
        ++retried;
        // Exponential back-off with jitter, or what the service asked for.
        static thread_local std::mt19937 jitter{std::random_device{}()};
        auto wait = asked >= 0 ? std::chrono::milliseconds(static_cast<long long>(asked * 1000))
                               : std::chrono::duration_cast<std::chrono::milliseconds>(backoff * (1 << (retries - 1))) +
                                     std::chrono::milliseconds(std::uniform_int_distribution<int>(0, 250)(jitter));
        glog::warn("agent", "Model service failed; asking again",
                   {{"session_id", session}, {"model", target.modelName}, {"status", std::to_string(outcome.httpStatus)},
                    {"attempt", std::to_string(retries + 1)}, {"wait_ms", std::to_string(wait.count())}});
        asio::steady_timer pause(io);
        pause.expires_after(wait);
        co_await pause.async_wait(kTuple);
        continue;
      }
      const unsigned status = outcome.httpStatus;
      if ((status == 401 || status == 403 || status == 429) && keyIndex + 1 < target.apiKeys.size()) {
        glog::warn("agent", "Model service refused the key; using the next one",
                   {{"model", target.modelName}, {"status", std::to_string(status)}, {"key", masked(target.apiKey)}});
        target.apiKey = target.apiKeys[++keyIndex];
        say("模型服务拒绝了当前 API Key（HTTP " + std::to_string(status) + "），已换用该模型的下一个 API Key");
        retries = retried = 0;
        continue;
      }
      std::optional<ModelTarget> fallback;
      while (!fallback && nextFallback < fallbacks.size()) {
        ResolvedModel r = resolveModelNamed(*settings.config, *settings.security, fallbacks[nextFallback++]);
        if (r.target) fallback = std::move(r.target);
        else glog::warn("agent", "Fallback model left out", {{"model", fallbacks[nextFallback - 1]}, {"error", r.error.message}});
      }
      if (!fallback) break;
      const std::string why = withoutKeys(outcome.error->message);
      glog::warn("agent", "Model service failed; switching to a fallback model",
                 {{"session_id", session}, {"from", target.modelName}, {"to", fallback->modelName}, {"error", why}});
      say("模型“" + target.modelName + "”暂时不可用（" + why + "），已切换到备用模型 " + fallback->modelName);
      target = std::move(*fallback);
      keyIndex = 0;
      retries = retried = 0;
    }
    if (outcome.error && outcome.toolsRefused && offerTools && round == 0) {
      // A service that takes no tools (vLLM without its tool flags) still
      // chats; the user learns why nothing was looked up or written.
      glog::warn("agent", "Model service takes no tools; asking again without them",
                 {{"session_id", session}, {"model", target.modelName}, {"error", outcome.error->message}});
      say("该模型服务未开启工具调用，本轮未使用工具");
      offerTools = false;
      --round;
      continue;
    }
    if (outcome.error) {
      outcome.error->message = withoutKeys(outcome.error->message);
      glog::warn("agent", "Chat turn failed",
                 {{"session_id", session}, {"model", target.modelName}, {"code", outcome.error->code},
                  {"error", outcome.error->message}});
      // Tools that already ran stay in the history, so the model knows what was done.
      if (turn.size() > 1) {
        turn.push_back(ChatMessage{"assistant", "（本轮对话因错误中断：" + outcome.error->message + "）", {}, {}, {}});
        turn.back().ts = nowMs();
        turn.back().note = true;
        keep(std::move(turn));
      }
      finish(outcome.error);
      co_return result;
    }
    chars += outcome.text.size();
    if (outcome.toolCalls.empty()) {
      turn.push_back(ChatMessage{"assistant", outcome.text, {}, {}, {}});
      turn.back().ts = nowMs();
      turn.back().reasoning = thoughts;
      result.reply = outcome.text;
      keep(std::move(turn));
      glog::info("agent", "Chat turn finished",
                 {{"session_id", session}, {"model", target.modelName}, {"chars", std::to_string(chars)},
                  {"tool_rounds", std::to_string(round)}});
      finish(std::nullopt);
      co_return result;
    }
    std::vector<VisibleToolCall> visible;
    for (const auto& c : outcome.toolCalls) {
      visible.push_back({c.id, c.name, c.arguments, toolCallExplanation(c.name, c.arguments)});
    }
    broadcast(session, outboundFrame("message.create", session, "",
                                     toolCallsPayload("", newUuid(), target.modelName, visible), nowMs()));
    turn.push_back(ChatMessage{"assistant", outcome.text, {}, outcome.toolCalls, {}});
    turn.back().ts = nowMs();
    turn.back().reasoning = thoughts;
    for (const auto& c : outcome.toolCalls) {
      const auto started = std::chrono::steady_clock::now();
      // Only what this request offered runs.
      ToolResult result{"error: tool " + c.name + " is not available in this turn", false};
      if (offered.offers(c.name)) result = co_await callTool(c, session, queued.kind);
      const long long ms =
          std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
      glog::info("agent", "Tool call finished",
                 {{"session_id", session}, {"tool", c.name}, {"ok", result.ok ? "true" : "false"}});
      // The page learns how the call went and which files it made.
      ToolCallOutcome shown{c.id, c.name, result.ok, ms, result.content, {}, result.sources};
      for (const auto& f : result.files) shown.files.emplace_back(f, static_cast<long long>(fs::linkFacts(f).size));
      broadcast(session, outboundFrame("tool.result", session, "", toolResultPayload(shown, newUuid()), nowMs()));
      turn.push_back(ChatMessage{"tool", std::move(result.content), {}, {}, c.id});
      turn.back().ts = nowMs();
      turn.back().durationMs = ms;
      turn.back().failed = !result.ok;
      turn.back().files = std::move(result.files);
    }
    if (stopping) {
      result.error = "the gateway stopped during the turn";
      co_return result;
    }
  }
}

// Turns a due job into a queued turn, or reports it as failed at once. For an accepted job,
// runTurns reports the outcome when the turn ends.
void GatewayServer::Impl::fire(const CronFiring& f) {
  const picoclaw::CronJob& job = f.job;
  glog::info("cron", "Scheduled job due", {{"job_id", job.id}, {"name", job.name}});
  if (text::isBlank(job.payload.message) || job.payload.to.empty() || job.payload.channel != "pico") {
    // Commands and jobs of channels this gateway lacks are not run.
    settings.cron->finished(job.id, false,
                            job.payload.message.empty() ? "the job has no message (commands are not run here)"
                                                        : "no chat to run it in (channel \"" + job.payload.channel + "\")");
    return;
  }
  QueuedTurn q;
  q.kind = TurnKind::Scheduled;
  q.jobId = job.id;
  q.jobName = job.name;
  q.frame.type = "message.send";
  q.frame.id = newUuid();
  // Tells the model that the text comes from a schedule: job "A" gives "[定时任务「A」] text", with the
  // planned time added when it runs late.
  std::string mark = "[定时任务「" + job.name + "」";
  if (f.late) mark += "，原定 " + picoclaw::describeRunTime(job, f.plannedMs, clockNow());
  q.frame.content = mark + "] " + job.payload.message;
  if (!enqueueTurn(job.payload.to, std::move(q))) settings.cron->finished(job.id, false, "the chat was too busy");
}

// Reads the task file anew each time, so edits count from the next heartbeat; a missing file
// starts nothing.
void GatewayServer::Impl::heartbeat() {
  auto file = fs::readFile(path::join(settings.workspace, "HEARTBEAT.md"));
  const std::string tasks = file ? heartbeatTasks(*file) : std::string();
  // Nothing to check costs nothing; one heartbeat at a time.
  if (tasks.empty() || turns.count("heartbeat")) return;
  QueuedTurn q;
  q.kind = TurnKind::Heartbeat;
  q.frame.type = "message.send";
  q.frame.id = newUuid();
  q.frame.content = heartbeatPrompt(tasks);
  glog::info("heartbeat", "Heartbeat turn started");
  // The session name must match the one tested above, or heartbeats could pile up.
  enqueueTurn("heartbeat", std::move(q));
}

asio::awaitable<void> GatewayServer::Impl::clockLoop() {
  auto self = shared_from_this();
  clockTimer = std::make_unique<asio::steady_timer>(io);
  const long long heartbeatMs = static_cast<long long>(settings.heartbeatMinutes) * 60000;
  // The first heartbeat comes a full interval after the start, not at once.
  if (heartbeatMs > 0) nextHeartbeatMs = clockNow() + heartbeatMs;
  while (!stopping) {
    const long long now = clockNow();
    if (settings.cron) {
      for (const CronFiring& f : settings.cron->takeDue()) fire(f);
    }
    if (heartbeatMs > 0 && now >= nextHeartbeatMs) {
      heartbeat();
      // Intervals missed while asleep are not made up.
      nextHeartbeatMs = now + heartbeatMs;
    }
    // The shortest wait wins: with clockCheck at 60000 ms, a job due in 5000 ms and a heartbeat in
    // 90000 ms, the loop sleeps 5000 ms. An overdue time gives a negative wait, which is raised to
    // 10 ms so that the loop does not spin.
    long long wait = settings.clockCheck.count();
    if (settings.cron) {
      if (auto wake = settings.cron->nextWakeMs()) wait = std::min(wait, *wake - clockNow());
    }
    if (heartbeatMs > 0) wait = std::min(wait, nextHeartbeatMs - clockNow());
    clockTimer->expires_after(std::chrono::milliseconds(std::max(wait, 10LL)));
    // Cancelling the timer ends this wait early. The error code is ignored; the loop tests
    // stopping and looks at the clock again.
    co_await clockTimer->async_wait(kTuple);
  }
}

// A pool tool holds its thread until it returns, so at most two of them run at once across all
// sessions.
GatewayServer::GatewayServer(asio::io_context& io, GatewaySettings settings)
    : impl_(std::make_shared<Impl>(io, std::move(settings))), tools_(std::make_unique<asio::thread_pool>(2)) {
  impl_->tools = tools_.get();
}

GatewayServer::~GatewayServer() {
  // A running skill command is killed; the pool's threads end with it.
  impl_->cancelTools = true;
  // Blocks until running tools return, which is why the flag is set first.
  tools_->join();
  // Suspended coroutines may keep Impl alive beyond this point; callTool then finds null and
  // reports the stop.
  impl_->tools = nullptr;
}

// Opens as many listeners as it can. Failures are only logged while at least one socket is open;
// with none they are returned together as the error.
Status GatewayServer::listen() {
  std::string failures;
  for (const std::string& host : impl_->settings.bindHosts) {
    boost::system::error_code ec;
    tcp::resolver resolver(impl_->io);
    auto results = resolver.resolve(host, std::to_string(impl_->settings.port),
                                    tcp::resolver::passive | tcp::resolver::numeric_service, ec);
    if (ec) {
      failures += std::string(failures.empty() ? "" : "; ") + host + ": " + ec.message();
      continue;
    }
    // One host can resolve to several addresses, and each gets a listener of its own.
    for (const auto& entry : results) {
      tcp::endpoint ep = entry.endpoint();
      tcp::acceptor acc(impl_->io);
      // From here each step runs only if those before it succeeded, so ec keeps the first error.
      acc.open(ep.protocol(), ec);
      // A child process that inherited the listening socket could hold the port after the gateway
      // has ended.
      if (!ec) net::setCloseOnExec(acc.native_handle());
      if (!ec) acc.set_option(tcp::acceptor::reuse_address(true), ec);
      if (!ec && ep.address().is_v6()) acc.set_option(asio::ip::v6_only(true), ec);
      if (!ec) acc.bind(ep, ec);
      if (!ec) acc.listen(asio::socket_base::max_listen_connections, ec);
      std::string text = ep.address().is_v6() ? "[" + ep.address().to_string() + "]:" + std::to_string(ep.port())
                                              : ep.address().to_string() + ":" + std::to_string(ep.port());
      if (ec) {
        failures += std::string(failures.empty() ? "" : "; ") + "listen tcp " + text + ": " + ec.message();
        continue;
      }
      impl_->bound.push_back(text);
      impl_->acceptors.push_back(std::move(acc));
    }
  }
  if (impl_->acceptors.empty()) return Error(failures.empty() ? "no address to listen on" : failures);
  if (!failures.empty()) glog::warn("gateway", "Some listeners could not be opened", {{"error", failures}});
  return {};
}

std::vector<std::string> GatewayServer::boundAddresses() const { return impl_->bound; }

void GatewayServer::start() {
  // The loops take references into acceptors, so listen() must be finished by now.
  for (auto& acc : impl_->acceptors) asio::co_spawn(impl_->io, impl_->acceptLoop(acc), asio::detached);
  if (impl_->settings.cron) {
    impl_->settings.cron->start();
    std::weak_ptr<Impl> weak = impl_;
    // The weak_ptr keeps the scheduler from holding Impl alive, and the post moves the work to the
    // I/O thread whichever thread calls. Cancelling the timer makes clockLoop compute its wait
    // anew.
    impl_->settings.cron->setOnChange([weak] {
      if (auto impl = weak.lock()) {
        asio::post(impl->io, [weak] {
          if (auto i = weak.lock(); i && i->clockTimer) i->clockTimer->cancel();
        });
      }
    });
  }
  if (impl_->settings.cron || impl_->settings.heartbeatMinutes > 0) {
    asio::co_spawn(impl_->io, impl_->clockLoop(), asio::detached);
  }
  if (impl_->settings.weixin) {
    std::weak_ptr<Impl> weak = impl_;
    // Uses a weak_ptr and a post like the scheduler's callback; a message that arrives after the
    // stop is dropped.
    impl_->settings.weixin->start([weak](const std::string& user, const std::string& text, const std::string&) {
      auto impl = weak.lock();
      if (!impl) return;
      asio::post(impl->io, [weak, user, text] {
        auto i = weak.lock();
        if (!i || i->stopping) return;
        Impl::QueuedTurn q;
        q.frame.type = "message.send";
        q.frame.id = newUuid();
        q.frame.content = text;
        q.weixinUser = user;
        // User "u1" gets the session "weixin:u1", so each WeChat user has a separate queue and
        // history.
        i->enqueueTurn("weixin:" + user, std::move(q));
      });
    });
  }
}

// Must run on the I/O thread, as it walks sessions directly. The flags are set first, so loops
// woken by the cancelled timer and closed listeners see them and end.
void GatewayServer::shutdown(std::function<void()> done) {
  auto impl = impl_;
  impl->stopping = true;
  impl->cancelTools = true;
  if (impl->settings.weixin) impl->settings.weixin->stop();
  if (impl->clockTimer) impl->clockTimer->cancel();
  for (auto& acc : impl->acceptors) {
    boost::system::error_code ec;
    acc.close(ec);
  }
  for (auto& [session, conns] : impl->sessions) {
    for (const auto& c : conns) c->close();
  }
  // Close frames get a moment to leave before the loop ends.
  auto timer = std::make_shared<asio::steady_timer>(impl->io, std::chrono::milliseconds(300));
  // The handler holds the timer's shared_ptr; without it the timer would be destroyed on return
  // and the wait cancelled at once.
  timer->async_wait([timer, done = std::move(done)](const boost::system::error_code&) { done(); });
}

}  // namespace zelvo::gateway
