// The streamable HTTP transport: each message one POST to a server on this
// machine; answers come back as JSON or as a stream of events.
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "core/json_writer.hpp"
#include "core/unicode.hpp"
#include "mcp_session.hpp"
#include "sse.hpp"

namespace zelvo::gateway::mcp {

namespace {

namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using btcp = boost::asio::ip::tcp;

// An HTTP failure of a request becomes its error answer, so that whoever
// waits for it learns why.
void failRequest(Connection& c, std::string_view message, const std::string& why) {
  // A message without an id is a notification that nobody waits for, so there is nothing to fail.
  // Otherwise the id is copied byte for byte from the message, and the made-up answer goes through
  // onServerLine, which wakes the waiting request just as a real answer would.
  auto msg = json::parse(message);
  const json::Value* id = msg ? msg->find("id") : nullptr;
  if (!id) return;
  json::Writer w("", false);
  w.beginObject().key("jsonrpc").string("2.0").key("id").raw(message.substr(id->begin, id->end - id->begin));
  w.key("error").beginObject().key("code").integer(-32000).key("message").string(why).endObject().endObject();
  onServerLine(c, c.server, proc::Stream::Stdout, w.take());
}

// Does one blocking exchange with an io_context of its own, on the thread httpPost starts for it.
// It returns nothing: success, refusal and a lost connection all reach the caller through c.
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
  // An IPv6 address needs brackets in the Host header to keep its colons apart from the port's:
  // host "::1" with port "8080" becomes "[::1]:8080".
  const bool v6 = t.url.host.find(':') != std::string::npos;
  req.set(bhttp::field::host, (v6 ? "[" + t.url.host + "]" : t.url.host) + ":" + t.url.port);
  req.set(bhttp::field::content_type, "application/json");
  req.set(bhttp::field::accept, "application/json, text/event-stream");
  req.set("MCP-Protocol-Version", kProtocol);
  // set replaces a field of the same name, so a configured header overrides the ones above it.
  for (const auto& [k, v] : t.headers) req.set(k, v);
  {
    // Other POST threads may be storing the session id at this moment, hence the lock. The first
    // message goes out without one because no server has named a session yet.
    std::lock_guard lock(c->mu);
    if (!c->sessionId.empty()) req.set("Mcp-Session-Id", c->sessionId);
  }
  req.body() = message;
  // Computes Content-Length from the body, so it has to follow the body's assignment.
  req.prepare_payload();
  stream.expires_after(t.timeout + std::chrono::seconds(10));
  bhttp::write(stream, req, ec);
  beast::flat_buffer buffer;
  // A buffer_body is read piece by piece, so events can be handed on while the server is still
  // sending. The parser's own size limit is lifted because such a stream has no length known
  // beforehand.
  bhttp::response_parser<bhttp::buffer_body> parser;
  parser.body_limit(boost::none);
  if (!ec) bhttp::read_header(stream, buffer, parser, ec);
  if (ec) {
    // A failed write lands here too, since the header read is skipped once ec is set. markEnded
    // wakes all requests waiting on this connection, not just this one.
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
      // A 404 with no session is an ordinary HTTP error: it is reported to the waiting request
      // further down and the connection stays open.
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
    // The body must be pointed at the chunk again before each read. Afterwards size holds the
    // unused rest: with 384 left of 16384, 16000 bytes arrived. need_buffer only says that the
    // chunk is full, so it is cleared and the loop goes on.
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

}  // namespace

void httpPost(const std::shared_ptr<Connection>& c, std::string message) {
  {
    // Counted before the thread exists, so endConnection, which waits for zero, cannot overlook a
    // POST that is about to start.
    std::lock_guard lock(c->mu);
    ++c->posting;
  }
  // The thread is detached and may outlive the caller; its own shared_ptr keeps the connection
  // alive until the count is lowered.
  std::thread([c, message = std::move(message)] {
    postNow(c, message);
    std::lock_guard lock(c->mu);
    --c->posting;
    c->cv.notify_all();
  }).detach();
}

}  // namespace zelvo::gateway::mcp
