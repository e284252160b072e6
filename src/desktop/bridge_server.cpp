/*
 * Serves the page over HTTP on a loopback port and carries its calls, replies and events over a
 * WebSocket. acceptLoop hands a connection to serveHttp, which answers logins and assets or passes
 * an authorised upgrade to servePage. A text frame goes through handleFrame to the worker pool,
 * and the reply is posted back to the I/O thread. That one thread alone touches the set of pages,
 * their queues and the held notices, so they have no lock and other threads must post to it.
 * listen() has to succeed before start(), as the accept loop and the Host check need the bound
 * port.
 */
#include "desktop/bridge_server.hpp"

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <atomic>
#include <deque>
#include <map>
#include <set>
#include <thread>

#include "core/connection_guard.hpp"
#include "core/json_writer.hpp"
#include "core/log.hpp"
#include "platform/random.hpp"

namespace zelvo::desktop {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

namespace {

// Awaited operations return their error code in a tuple instead of throwing, so a dropped
// connection is an ordinary branch.
constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);
constexpr std::string_view kCookie = "zelvo_session";
// Counted for one page, in frames and not bytes.
constexpr size_t kMaxQueuedFrames = 20000;


// Copies nothing: the view is valid only while the request it came from is alive and unchanged.
std::string_view sv(beast::string_view s) { return {s.data(), s.size()}; }

// The value of one cookie in a Cookie header.
std::optional<std::string_view> cookieValue(std::string_view header, std::string_view name) {
  while (!header.empty()) {
    size_t semi = header.find(';');
    std::string_view part = header.substr(0, semi);
    while (!part.empty() && part.front() == ' ') part.remove_prefix(1);
    // The size test keeps the index in range, and the '=' test stops a longer name from matching.
    // In "a=1; zelvo_session=abc" the first part fails, the space is stripped from the second, and
    // "abc" is returned.
    if (part.size() > name.size() && part.substr(0, name.size()) == name && part[name.size()] == '=') {
      return part.substr(name.size() + 1);
    }
    if (semi == std::string_view::npos) break;
    header.remove_prefix(semi + 1);
  }
  return std::nullopt;
}

// The first match wins and its value is returned without percent-decoding. "token" with no '='
// gives an empty string, while a missing name gives nullopt.
std::optional<std::string> queryValue(std::string_view query, std::string_view name) {
  while (!query.empty()) {
    size_t amp = query.find('&');
    std::string_view part = query.substr(0, amp);
    size_t eq = part.find('=');
    if (part.substr(0, eq) == name) return std::string(eq == std::string_view::npos ? "" : part.substr(eq + 1));
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return std::nullopt;
}

}  // namespace


// One WebSocket connection and its outgoing frames. The set of pages, the read loop, the writer
// and pending replies share ownership, so it may outlive its connection; closed then turns send
// into a no-op. It has no lock and must be used on the I/O thread.
struct Page : std::enable_shared_from_this<Page> {
  explicit Page(beast::tcp_stream&& s) : ws(std::move(s)) {}
  websocket::stream<beast::tcp_stream> ws;
  std::deque<std::string> queue;
  bool writing = false, closed = false;

  void send(std::string frame) {
    if (closed) return;
    if (queue.size() >= kMaxQueuedFrames) {
      // A page that reads nothing must not make us hold everything for it.
      closed = true;
      queue.clear();
      // Closing the socket also fails the read pending in servePage, which then takes the page out
      // of the set.
      beast::get_lowest_layer(ws).socket().close();
      return;
    }
    queue.push_back(std::move(frame));
    if (writing) return;
    // Set before the writer is spawned, so a second send only queues. Beast allows one write at a
    // time on a stream, and two loops would break that.
    writing = true;
    asio::co_spawn(ws.get_executor(), writeLoop(shared_from_this()), asio::detached);
  }
  static asio::awaitable<void> writeLoop(std::shared_ptr<Page> self) {
    while (!self->queue.empty() && !self->closed) {
      // Moved into the coroutine's frame so the bytes stay put during the write, while send may
      // add to the queue or clear it.
      std::string frame = std::move(self->queue.front());
      self->queue.pop_front();
      self->ws.text(true);
      auto [ec, n] = co_await self->ws.async_write(asio::buffer(frame), kTuple);
      if (ec) {
        self->closed = true;
        break;
      }
    }
    // There is no suspension between the loop's last test and the reset of writing, so a send
    // cannot slip a frame in between and leave it without a writer.
    self->queue.clear();
    self->writing = false;
  }
};

// The coroutines hold plain pointers to it: the io_context is a member, and
// a frame that owned the Impl would keep both alive for ever.
struct BridgeServer::Impl : std::enable_shared_from_this<BridgeServer::Impl> {
  Options options;
  // token opens /login and also serves as the bearer credential; session is the cookie value
  // handed out in return, the same for all logins while this server lives.
  std::string token, session;
  asio::io_context io{1};
  // Handlers run here, so a slow one does not hold up reading and writing on the I/O thread.
  asio::thread_pool workers;
  tcp::acceptor acceptor{io};
  net::ConnectionGuard guard{{.open = 256, .waiting = 64, .head = std::chrono::seconds(5)}};
  int port = 0;
  std::map<std::string, const BridgeMethod*, std::less<>> methods;
  std::set<std::shared_ptr<Page>> pages;
  // Copy of pages.size() that other threads can read, as the set itself belongs to the I/O thread.
  std::atomic<size_t> pageCount{0};
  // The application's own notices ("app:…") sent while no page was there
  // (the window closed to the tray): the next page to be ready gets them.
  std::deque<std::string> held;
  std::jthread thread;
  std::atomic<bool> stopped{false};

  explicit Impl(Options o) : options(std::move(o)), workers(std::max<size_t>(1, options.workers)) {
    // A token from the options wins over a random one. A constructor cannot return an error, so a
    // missing secret is reported by listen().
    token = options.token.empty() ? platform::randomHex(64).value_or("") : options.token;
    session = platform::randomHex(64).value_or("");
    // The map points into options.methods, so that list must not change from here on. If a name
    // occurs twice, the later entry wins.
    for (const auto& m : options.methods) methods[m.name] = &m;
  }

  // Exact match, port included: on port 4000 "localhost:4000" passes, while "localhost" and
  // "example.org:4000" do not.
  bool hostAllowed(std::string_view host) const {
    const std::string p = ":" + std::to_string(port);
    return host == "127.0.0.1" + p || host == "localhost" + p || host == "[::1]" + p;
  }

  // What the page may load: itself, data and blobs, and its two sockets.
  // Nothing remote: a reply's image or style must not carry what the agent
  // read off the machine.
  std::string contentSecurityPolicy() const {
    const std::string p = std::to_string(port);
    // Address literals of IPv6 are no source a browser takes; 'self' stands for them.
    std::string connect = "'self' ws://127.0.0.1:" + p + " ws://localhost:" + p;
    // Asked again for each asset reply, so a changed setting takes effect at the page's next load.
    if (options.connectSources) {
      std::string extra = options.connectSources();
      // Only what a source list may hold: an odd configured host cannot add a directive.
      if (extra.find_first_of(";,'\r\n") == std::string::npos) connect += " " + extra;
    }
    // Inline styles are allowed but inline scripts are not, so script code must come from files
    // this server delivers.
    return "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data: blob:; "
           "media-src 'self' data: blob:; font-src 'self' data:; connect-src " + connect +
           "; object-src 'none'; frame-src 'none'; worker-src 'self' blob:; base-uri 'none'; form-action 'none'; "
           "frame-ancestors 'none'";
  }

  asio::awaitable<void> acceptLoop();
  asio::awaitable<void> serveHttp(tcp::socket socket);
  asio::awaitable<void> servePage(beast::tcp_stream stream, http::request<http::string_body> req);
  void handleFrame(const std::shared_ptr<Page>& page, std::string text);
};

namespace {

http::response<http::string_body> reply(http::status status, const http::request<http::string_body>& req,
                                        std::string body, std::string_view type = "text/plain; charset=utf-8") {
  http::response<http::string_body> res{status, req.version()};
  res.set(http::field::content_type, type);
  res.set(http::field::x_frame_options, "DENY");
  res.set("X-Content-Type-Options", "nosniff");
  res.set(http::field::cache_control, "no-store");
  res.keep_alive(req.keep_alive());
  res.body() = std::move(body);
  // Derives Content-Length from the body, so it has to come after the body is set.
  res.prepare_payload();
  return res;
}

// Without an id when the frame's own could not be read. The id is the number's original text, put
// in raw, so 7 goes back as 7 and not "7".
std::string errorFrame(const std::optional<std::string>& id, std::string_view message) {
  json::Writer w("", false);
  w.beginObject();
  if (id) w.key("id").raw(*id);
  w.key("error").string(message).endObject();
  return w.take();
}

}  // namespace

asio::awaitable<void> BridgeServer::Impl::acceptLoop() {
  co_await guard.acceptLoop(acceptor, [this] { return !stopped; },
                            [this](tcp::socket socket) { return serveHttp(std::move(socket)); });
}

// Runs once for a connection and loops over its requests. The Host check comes first for all
// routes; /bridge is settled before the method test, and assets come last.
asio::awaitable<void> BridgeServer::Impl::serveHttp(tcp::socket socket) {
  beast::tcp_stream stream(std::move(socket));
  // Outside the loop, because a read may already have taken in the start of the next request.
  beast::flat_buffer buffer;
  while (!stopped) {
    stream.expires_after(guard.headTimeout());
    http::request_parser<http::string_body> parser;
    // A parser handles one message, hence a new one each turn. A body above 65536 bytes fails the
    // read and ends the connection.
    parser.body_limit(64 * 1024);
    boost::system::error_code ec;
    {
      // The inner braces end this object as soon as the read is over, so the time spent on the
      // answer is not counted as waiting.
      net::ConnectionGuard::Waiting waiting(guard, stream.socket());
      std::tie(ec, std::ignore) = co_await http::async_read(stream, buffer, parser, kTuple);
    }
    if (ec) break;
    http::request<http::string_body> req = parser.release();
    // This and the parts cut from it are views into req, which must stay in place while they are
    // used.
    const std::string_view target = sv(req.target());
    const size_t q = target.find('?');
    const std::string_view pathPart = target.substr(0, q);
    const std::string_view query = q == std::string_view::npos ? std::string_view() : target.substr(q + 1);
    http::response<http::string_body> res;
    // Every route: a page of another site that rebinds its name to us is refused.
    if (req.count(http::field::host) != 1 || !hostAllowed(sv(req[http::field::host]))) {
      res = reply(http::status::forbidden, req, "forbidden host\n");
    } else if (pathPart == "/bridge") {
      const bool bearer = [&] {
        std::string_view a = sv(req[http::field::authorization]);
        return a.starts_with("Bearer ") && platform::constantTimeEqual(a.substr(7), token);
      }();
      auto cookie = cookieValue(sv(req[http::field::cookie]), kCookie);
      const bool cookieOk = cookie && platform::constantTimeEqual(*cookie, session);
      const std::string_view origin = sv(req[http::field::origin]);
      const bool originOk = origin.empty() ? bearer : origin.starts_with("http://") && hostAllowed(origin.substr(7)) &&
                                                         origin.substr(7) == sv(req[http::field::host]);
      if (!bearer && !cookieOk) {
        res = reply(http::status::unauthorized, req, "unauthorized\n");
      } else if (!originOk) {
        res = reply(http::status::forbidden, req, "forbidden origin\n");
      } else if (!websocket::is_upgrade(req)) {
        res = reply(http::status::bad_request, req, "websocket upgrade required\n");
      } else {
        // The WebSocket layer keeps its own timeouts; the request deadline left running would cut
        // off a page that is in use.
        stream.expires_never();
        co_await servePage(std::move(stream), std::move(req));
        // The stream has been moved into servePage, so the shared write below must not be reached.
        co_return;
      }
      res.keep_alive(false);
    } else if (req.method() != http::verb::get && req.method() != http::verb::head) {
      res = reply(http::status::method_not_allowed, req, "method not allowed\n");
    } else if (pathPart == "/login") {
      auto t = queryValue(query, "token");
      if (t && platform::constantTimeEqual(*t, token)) {
        // The redirect takes the browser off the address that carries the token. The cookie cannot
        // be read by scripts and is not sent with requests from other sites.
        res = reply(http::status::see_other, req, "");
        res.set(http::field::location, "/");
        res.set(http::field::set_cookie,
                std::string(kCookie) + "=" + session + "; HttpOnly; SameSite=Strict; Path=/");
      } else {
        res = reply(http::status::forbidden, req, "wrong or missing token\n");
      }
    } else if (auto asset = options.asset ? options.asset(pathPart == "/" ? "/index.html" : pathPart) : std::nullopt) {
      res = reply(http::status::ok, req, std::string(asset->body), asset->contentType);
      // Replaces the no-store set by reply(). 31536000 seconds are 365 days, for assets marked as
      // never changing.
      res.set(http::field::cache_control, asset->immutable ? "public, max-age=31536000, immutable" : "no-store");
      res.set("Content-Security-Policy", contentSecurityPolicy());
    } else {
      res = reply(http::status::not_found, req, "not found\n");
    }
    // Cleared only now, so the Content-Length already computed still tells the size a GET would
    // return.
    if (req.method() == http::verb::head) res.body().clear();
    auto [wec, wn] = co_await http::async_write(stream, res, kTuple);
    if (wec || !res.keep_alive()) break;
  }
  boost::system::error_code ignored;
  stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
}

asio::awaitable<void> BridgeServer::Impl::servePage(beast::tcp_stream stream, http::request<http::string_body> req) {
  auto page = std::make_shared<Page>(std::move(stream));
  page->ws.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
  page->ws.read_message_max(options.maxFrame);
  page->ws.set_option(websocket::stream_base::decorator(
      [](websocket::response_type& res) { res.set(http::field::server, "zelvo"); }));
  auto [aec] = co_await page->ws.async_accept(req, kTuple);
  if (aec) co_return;
  // Only after a completed handshake. From here on the page receives events, even before it has
  // sent "ready".
  pages.insert(page);
  pageCount = pages.size();
  beast::flat_buffer buffer;
  while (!stopped) {
    auto [ec, n] = co_await page->ws.async_read(buffer, kTuple);
    if (ec) break;
    // Binary messages are read and dropped without an answer.
    if (page->ws.got_text()) handleFrame(page, beast::buffers_to_string(buffer.data()));
    // Without this the next message would be appended to the last one and parsed together with it.
    buffer.consume(buffer.size());
  }
  // Replies still being worked out hold the page; the flag makes their later send do nothing.
  page->closed = true;
  pages.erase(page);
  pageCount = pages.size();
}

// Checks a frame on the I/O thread and leaves the call to a worker. With several workers replies
// can come back out of order, so the page has to match them by id.
void BridgeServer::Impl::handleFrame(const std::shared_ptr<Page>& page, std::string text) {
  auto doc = json::parse(text);
  if (!doc || doc->type != json::Value::Type::Object) {
    page->send(errorFrame(std::nullopt, "malformed frame: not a JSON object"));
    return;
  }
  if (doc->stringAt("type") == "ready") {
    // Only the first page to report ready gets these, as the list is emptied at once.
    for (const auto& frame : held) page->send(frame);
    held.clear();
    if (options.onReady) asio::post(workers, options.onReady);
    return;
  }
  const json::Value* id = doc->find("id");
  if (!id || id->type != json::Value::Type::Number) {
    page->send(errorFrame(std::nullopt, "malformed frame: a call needs a numeric id"));
    return;
  }
  // Copied because the parsed document is gone by the time the worker answers.
  const std::string idText = id->text;
  const json::Value* method = doc->find("method");
  if (!method || method->type != json::Value::Type::String) {
    page->send(errorFrame(idText, "malformed frame: a call needs a method name"));
    return;
  }
  auto it = methods.find(method->text);
  if (it == methods.end()) {
    page->send(errorFrame(idText, "unknown method \"" + method->text + "\""));
    return;
  }
  // Missing or null args count as an empty list, so a call without arguments may leave them out.
  json::Value args;
  args.type = json::Value::Type::Array;
  if (const json::Value* a = doc->find("args"); a && !a->isNull()) {
    if (a->type != json::Value::Type::Array) {
      page->send(errorFrame(idText, "malformed frame: args must be an array"));
      return;
    }
    args = *a;
  }
  const BridgeMethod* m = it->second;
  // The raw pointer holds because stop() joins the workers before the Impl can go; the page is
  // kept alive by its shared pointer.
  asio::post(workers, [self = this, page, m, idText, args = std::move(args)] {
    Result<std::string> result = Error("");
    // An exception that left a pool task would end the whole process.
    try {
      result = m->handler(args);
    } catch (const std::exception& e) {
      result = Error(std::string("internal error: ") + e.what());
    }
    std::string frame;
    if (result) {
      json::Writer w("", false);
      w.beginObject().key("id").raw(idText).key("result").raw(result->empty() ? "null" : *result).endObject();
      frame = w.take();
    } else {
      frame = errorFrame(idText, result.error().message());
    }
    // Back to the I/O thread, the only place where Page::send may run.
    asio::post(self->io, [page, frame = std::move(frame)]() mutable { page->send(std::move(frame)); });
  });
}

BridgeServer::BridgeServer(Options options) : impl_(std::make_shared<Impl>(std::move(options))) {}

BridgeServer::~BridgeServer() { stop(); }

Status BridgeServer::listen() {
  // Without random secrets nobody may log in at all.
  if (impl_->token.empty() || impl_->session.empty()) return Error("no random source for the login token");
  boost::system::error_code ec;
  // Port 0 lets the system pick a free one, which is read back below.
  tcp::endpoint ep(asio::ip::make_address("127.0.0.1"), 0);
  impl_->acceptor.open(ep.protocol(), ec);
  // Keeps a child process from inheriting the listening socket and holding the port after this one
  // has ended.
  if (!ec) net::setCloseOnExec(impl_->acceptor.native_handle());
  if (!ec) impl_->acceptor.bind(ep, ec);
  if (!ec) impl_->acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return Error("listen on 127.0.0.1: " + ec.message());
  impl_->port = impl_->acceptor.local_endpoint().port();
  return {};
}

int BridgeServer::port() const { return impl_->port; }
const std::string& BridgeServer::token() const { return impl_->token; }
// Of use only after listen(), as the port is 0 before. The address contains the login secret.
std::string BridgeServer::loginUrl() const {
  return "http://127.0.0.1:" + std::to_string(impl_->port) + "/login?token=" + impl_->token;
}

void BridgeServer::start() {
  auto impl = impl_;
  // Queued before the thread starts: run() returns at once when it finds no work.
  asio::co_spawn(impl->io, impl->acceptLoop(), asio::detached);
  Impl* raw = impl.get();
  impl->thread = std::jthread([raw] { raw->io.run(); });
}

// Only the first call acts, so the destructor may follow an explicit stop. Closing is posted to
// the I/O thread, then the workers finish, then the loop ends. It must not be called from a
// handler, as the join would wait for its own thread.
void BridgeServer::stop() {
  Impl* impl = impl_.get();
  if (impl->stopped.exchange(true)) return;
  asio::post(impl->io, [impl] {
    boost::system::error_code ec;
    impl->acceptor.close(ec);
    for (const auto& p : impl->pages) {
      p->closed = true;
      beast::get_lowest_layer(p->ws).socket().close(ec);
    }
    impl->pages.clear();
    impl->pageCount = 0;
  });
  impl->workers.join();
  // False when start() was never called; there is no loop to end then.
  if (impl->thread.joinable()) {
    // Give the closes a moment, then end the loop.
    asio::post(impl->io, [impl] { impl->io.stop(); });
    impl->thread.join();
  }
}

// May be called from any thread. data must already be JSON, as it goes into the frame raw; empty
// data becomes null.
void BridgeServer::emitEvent(std::string_view event, std::string data) {
  json::Writer w("", false);
  w.beginObject().key("event").string(event).key("data").raw(data.empty() ? "null" : data).endObject();
  Impl* raw = impl_.get();
  const bool notice = event.starts_with("app:");
  asio::post(raw->io, [raw, notice, frame = w.take()] {
    // With no page connected, other events are dropped. Sixteen notices are kept, and a
    // seventeenth pushes out the oldest.
    if (raw->pages.empty() && notice) {
      if (raw->held.size() == 16) raw->held.pop_front();
      raw->held.push_back(frame);
    }
    for (const auto& p : raw->pages) p->send(frame);
  });
}

size_t BridgeServer::pageCount() const { return impl_->pageCount; }

}  // namespace zelvo::desktop
