/*
 * A Client takes one WebRequest to its final answer. run() loops over redirects, and for each hop
 * once() has connectTo() resolve the host, put the addresses to the guard and connect; then
 * exchange() sends the request and reads the answer, for TLS by way of tlsExchange(). Body bytes
 * pass through BodyReader, which limits them and uses an Inflater when they are compressed. Since
 * vetting belongs to connecting, a redirect target is checked like the first address. One
 * deadline, fixed when the Client is built, spans all hops. The Client keeps references to its
 * settings and request, so both must outlive run().
 */
#pragma once
// The parts of the agent's HTTP client that both platforms share: vetted
// connections (directly or through the user's proxy), requests and bodies
// over Beast, redirects. Each platform adds TLS over a vetted connection
// (web_tls_*.cpp). Only the web client's own files include this.

#include <zlib.h>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <optional>

#include "core/base64.hpp"
#include "core/unicode.hpp"
#include "web_client.hpp"
#include "web_url.hpp"

namespace zelvo::gateway::web {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

struct Hop;
class Client;

// One request over TLS on a connection to a vetted address: certificate
// and host name checked by the platform's TLS.
asio::awaitable<Result<Hop>> tlsExchange(Client& client, beast::tcp_stream connection, const WebUrl& url,
                                         const std::string& method, const std::string& body);


// Operations awaited with this token do not throw on failure: they yield a tuple whose first
// element is the error code, which has to be checked before the other values are used.
inline constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);

// An IPv4 address occupies only the first four of the address bytes; the rest are ignored.
inline tcp::endpoint endpointOf(const IpAddress& a, int port) {
  if (!a.v6) {
    return {asio::ip::address_v4(asio::ip::address_v4::bytes_type{a.bytes[0], a.bytes[1], a.bytes[2], a.bytes[3]}),
            static_cast<unsigned short>(port)};
  }
  asio::ip::address_v6::bytes_type b;
  std::copy(a.bytes.begin(), a.bytes.end(), b.begin());
  return {asio::ip::address_v6(b), static_cast<unsigned short>(port)};
}

// The inverse of endpointOf() without the port. It brings resolver results into the form the guard
// judges. An IPv6 scope id is not carried over.
inline IpAddress addressOf(const asio::ip::address& a) {
  IpAddress out;
  if (a.is_v4()) {
    auto b = a.to_v4().to_bytes();
    std::copy(b.begin(), b.end(), out.bytes.begin());
  } else {
    out.v6 = true;
    auto b = a.to_v6().to_bytes();
    std::copy(b.begin(), b.end(), out.bytes.begin());
  }
  return out;
}

// The port stays text because the resolver takes it that way. An empty user means no
// authentication, even if a password is set.
struct Proxy {
  enum Kind { Http, Socks5 } kind = Http;
  std::string host;
  std::string port;
  std::string user, password;
};

inline Result<std::optional<Proxy>> parseProxy(const std::string& text) {
  std::string_view s = text::trimSpace(text);
  if (s.empty()) return std::optional<Proxy>();
  Proxy p;
  std::string lower = text::toLower(s);
  std::string defaultPort = "80";
  if (lower.starts_with("http://")) {
    s.remove_prefix(7);
  } else if (lower.starts_with("socks5://") || lower.starts_with("socks5h://")) {
    p.kind = Proxy::Socks5;
    // Both SOCKS spellings behave alike from here on, since throughProxy() always passes a numeric
    // target and leaves the proxy no name to resolve.
    s.remove_prefix(lower.starts_with("socks5h") ? 10 : 9);
    defaultPort = "1080";
  } else if (lower.starts_with("https://")) {
    // Only the eight characters of the scheme are quoted, so a user name or password in the
    // address does not reach the message.
    return Error("proxy " + std::string(s.substr(0, 8)) + "…: HTTPS proxies are not supported; use http:// or socks5://");
  } else {
    return Error("the proxy address must start with http:// or socks5://");
  }
  // The path is cut off before the credentials are looked for, so a slash inside a password has to
  // be percent-encoded.
  s = s.substr(0, s.find('/'));
  // The last "@" separates the credentials from the host and the first ":" separates user from
  // password, so a password may contain both characters unencoded.
  if (size_t at = s.rfind('@'); at != std::string_view::npos) {
    std::string_view cred = s.substr(0, at);
    size_t colon = cred.find(':');
    p.user = percentDecode(cred.substr(0, colon));
    if (colon != std::string_view::npos) p.password = percentDecode(cred.substr(colon + 1));
    s.remove_prefix(at + 1);
  }
  // An IPv6 host needs brackets, because its own colons would otherwise be mistaken for the port
  // separator: "[::1]:8080" gives host "::1" and port "8080".
  if (s.starts_with("[")) {
    size_t close = s.find(']');
    if (close == std::string_view::npos) return Error("the proxy address is not valid");
    p.host = std::string(s.substr(1, close - 1));
    s.remove_prefix(close + 1);
    p.port = s.starts_with(":") ? std::string(s.substr(1)) : defaultPort;
  } else {
    size_t colon = s.rfind(':');
    p.host = std::string(s.substr(0, colon));
    p.port = colon == std::string_view::npos ? defaultPort : std::string(s.substr(colon + 1));
  }
  // Also catches a trailing colon: "relay:" leaves the port empty, and the default is not filled
  // in for it.
  if (p.host.empty() || p.port.empty()) return Error("the proxy address is not valid");
  return std::optional<Proxy>(std::move(p));
}

// Inflates gzip, zlib or raw deflate bodies into out, within a bound.
class Inflater {
 public:
  // Setting up zlib waits for the first data in feed(), because the format of a "deflate" body
  // shows only in its opening bytes.
  explicit Inflater(bool deflate) : deflate_(deflate) {}
  ~Inflater() {
    // inflateEnd() may only follow a successful inflateInit2(), which is what started_ records.
    if (started_) inflateEnd(&z_);
  }
  // A copy would share the zlib state, and both destructors would release it.
  Inflater(const Inflater&) = delete;
  Inflater& operator=(const Inflater&) = delete;

  // false when the data is damaged; over when out reached the limit.
  bool feed(std::string_view in, std::string& out, size_t limit, bool& over) {
    // Bytes after the end of the compressed stream are ignored, not treated as damage.
    if (done_ || in.empty()) return true;
    if (!started_) {
      int bits = 15 + 32;  // gzip or zlib, by their headers
      if (deflate_) {
        // "deflate" as some servers send it: without the zlib wrapper.
        const auto b0 = static_cast<uint8_t>(in[0]);
        // A zlib header has 8 in the low four bits of its first byte, and its first two bytes form
        // a multiple of 31. For 78 9C, 0x789C is 30876, or 996 times 31, so the wrapper is present
        // and bits is 15. Negative bits tell zlib to expect raw deflate.
        const bool zlib = in.size() >= 2 && (b0 & 0x0F) == 8 && ((b0 << 8) | static_cast<uint8_t>(in[1])) % 31 == 0;
        bits = zlib ? 15 : -15;
      }
      if (inflateInit2(&z_, bits) != Z_OK) return false;
      started_ = true;
    }
    // zlib's input pointer may be declared non-const, hence the cast; inflate() only reads from
    // it.
    z_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    z_.avail_in = static_cast<uInt>(in.size());
    char buf[65536];
    do {
      z_.next_out = reinterpret_cast<Bytef*>(buf);
      z_.avail_out = sizeof buf;
      const int rc = inflate(&z_, Z_NO_FLUSH);
      // Z_BUF_ERROR is no damage: it means that no progress was possible without more input or
      // output space.
      if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) return false;
      const size_t n = sizeof buf - z_.avail_out;
      // out never exceeds limit, so the subtraction below cannot wrap. With a limit of 100000,
      // 65536 bytes in out and 65536 new ones, 34464 are appended and over is set. Reaching the
      // limit exactly does not count as over.
      if (out.size() + n > limit) {
        out.append(buf, limit - out.size());
        over = true;
        return true;
      }
      out.append(buf, n);
      if (rc == Z_STREAM_END) {
        done_ = true;
        return true;
      }
      if (rc == Z_BUF_ERROR) break;
    } while (z_.avail_in > 0 || z_.avail_out == 0);
    return true;
  }

 private:
  // Zeroed fields make zlib use its default allocator.
  z_stream z_{};
  bool deflate_;
  bool started_ = false;
  bool done_ = false;
};

// The outcome of one request, before redirects are considered. exchange() leaves body empty when
// it returns early for a redirect.
struct Hop {
  int status = 0;
  std::string location;
  std::string contentType;
  std::string body;
  bool truncated = false;
};

// A body as it arrives: decompressed, within the request's bound.
class BodyReader {
 public:
  // A template because Client is still incomplete here; its members are looked up only once the
  // constructor is instantiated further down.
  template <class C>
  BodyReader(const C& client, const WebUrl& url, std::string contentEncoding)
      : host_(url.host), limit_(client.request_.maxBody), failOver_(client.request_.failOverLimit),
        encoding_(text::toLower(text::trimSpace(contentEncoding))) {
    // With any other encoding no inflater is created and the bytes are passed on unchanged.
    if (encoding_ == "gzip" || encoding_ == "x-gzip" || encoding_ == "deflate") inflater_.emplace(encoding_ == "deflate");
  }
  // full: the body reached the bound and was cut (when cutting is allowed).
  Status take(Hop& hop, std::string_view got, bool& full) {
    bool over = false;
    if (inflater_) {
      // The limit applies to the decompressed size, so a small download cannot expand without
      // bound in memory.
      if (!inflater_->feed(got, hop.body, limit_, over)) {
        return Error("the answer of " + host_ + " is not valid " + encoding_ + " data");
      }
    } else if (hop.body.size() + got.size() > limit_) {
      // Keeps what still fits: with a limit of 10 and 7 bytes held, 3 of 5 new bytes are added.
      hop.body.append(got.substr(0, limit_ - hop.body.size()));
      over = true;
    } else {
      hop.body.append(got);
    }
    if (over) {
      if (failOver_) {
        return Error("the answer of " + host_ + " is larger than the limit of " + std::to_string(limit_) + " bytes" +
                     (inflater_ ? " (after decompression)" : ""));
      }
      // full tells exchange() to stop reading, while hop.truncated travels on to the caller in the
      // WebResponse.
      hop.truncated = full = true;
    }
    return {};
  }

 private:
  std::string host_;
  size_t limit_;
  bool failOver_;
  std::string encoding_;
  std::optional<Inflater> inflater_;
};

class Client {
 public:
  // The clock starts here, not in run(), so time spent between the two counts against the
  // request's total.
  Client(const WebClientSettings& s, const WebRequest& r, std::optional<Proxy> proxy)
      : settings_(s), request_(r), proxy_(std::move(proxy)), deadline_(Clock::now() + r.total) {}

  // Follows redirects until an answer is final, opening a new connection for each hop. An error on
  // any hop ends the whole request.
  asio::awaitable<Result<WebResponse>> run() {
    std::string why;
    auto url = parseWebUrl(request_.url, &why);
    if (!url) co_return Error(why + ": " + request_.url);
    // Working copies, because a redirect may change the method and drop the body while request_
    // stays constant.
    std::string method = request_.method, body = request_.body;
    for (int hop = 0;; ++hop) {
      auto r = co_await once(*url, method, body);
      if (!r) co_return std::move(r.error());
      // A redirect status without a Location header has nowhere to go and is returned as an
      // ordinary answer.
      const bool redirect = (r->status == 301 || r->status == 302 || r->status == 303 || r->status == 307 ||
                             r->status == 308) && !r->location.empty();
      if (!redirect) {
        WebResponse out;
        out.status = r->status;
        out.url = url->text();
        out.contentType = std::move(r->contentType);
        out.body = std::move(r->body);
        out.truncated = r->truncated;
        co_return out;
      }
      // hop counts the redirects already followed. With a maximum of 0 the first redirect is an
      // error; with 3, three are followed and a fourth is refused.
      if (hop >= request_.maxRedirects) {
        co_return Error("stopped after " + std::to_string(request_.maxRedirects) + " redirects (the next one: " +
                        resolveWebUrl(*url, r->location) + ")");
      }
      // Location may be relative, so it is resolved against the current address, and the result
      // must pass the same parsing as the original one.
      const std::string next = resolveWebUrl(*url, r->location);
      auto nextUrl = parseWebUrl(next, &why);
      if (!nextUrl) co_return Error("redirect to " + next + " refused: " + why);
      url = std::move(nextUrl);
      // A 303 turns any method into GET, while 301 and 302 do so for POST only. A 307 or 308
      // repeats the method and body unchanged.
      if (r->status == 303 || ((r->status == 301 || r->status == 302) && method == "POST")) {
        method = "GET";
        body.clear();
      }
    }
  }

  const WebClientSettings& settings_;
  const WebRequest& request_;
  std::optional<Proxy> proxy_;
  Clock::time_point deadline_;

  // A step gets its own limit but never outlasts the request: with 4 seconds left and d of 10
  // seconds, it ends after 4.
  Clock::time_point soon(std::chrono::milliseconds d) const { return std::min(deadline_, Clock::now() + d); }

  // Once the deadline has passed, any error is reported as a timeout, since the code itself may
  // only say that an operation was aborted. The total is shown in whole seconds.
  Error timeoutOr(const boost::system::error_code& ec, const std::string& step) const {
    if (ec == beast::error::timeout || Clock::now() >= deadline_) {
      return Error(step + ": timed out (" + std::to_string(request_.total.count() / 1000) + " s in all)",
                   ErrorKind::DeadlineExceeded);
    }
    return Error(step + ": " + ec.message());
  }

  // The sources are tried in order: a literal address, the resolver from the settings, then the
  // system's. The addresses come back unvetted, and connectTo() must put them to the guard.
  asio::awaitable<Result<std::vector<IpAddress>>> lookUp(const std::string& host) {
    if (auto literal = parseIpAddress(host)) co_return std::vector<IpAddress>{*literal};
    if (settings_.resolve) co_return settings_.resolve(host);
    tcp::resolver resolver(co_await asio::this_coro::executor);
    asio::steady_timer timer(co_await asio::this_coro::executor);
    // The resolver has no timeout of its own, so this timer cancels the lookup at the deadline.
    timer.expires_at(deadline_);
    timer.async_wait([&resolver](boost::system::error_code ec) {
      // Cancelling the timer also runs this handler, with an error set, possibly after lookUp()
      // has returned. It must not touch resolver then.
      if (!ec) resolver.cancel();
    });
    // The port "0" is a placeholder, as only the addresses are kept; endpointOf() adds the real
    // port later.
    auto [ec, results] = co_await resolver.async_resolve(host, "0", kTuple);
    timer.cancel();
    if (ec) co_return Error("cannot resolve " + host + ": " + ec.message());
    std::vector<IpAddress> out;
    for (const auto& e : results) out.push_back(addressOf(e.endpoint().address()));
    co_return out;
  }

  // Returns a stream connected to a vetted address, or one through which the proxy has opened a
  // tunnel to it. TLS has not started yet.
  asio::awaitable<Result<beast::tcp_stream>> connectTo(const WebUrl& url) {
    if (isLocalhostName(url.host)) co_return Error("blocked local host name " + url.host);
    auto found = co_await lookUp(url.host);
    if (!found) co_return std::move(found.error());
    std::vector<IpAddress> vetted;
    std::string refusal;
    // A name with mixed results stays usable through its permitted addresses. The first refusal is
    // remembered, to be reported if none is left.
    for (const IpAddress& a : *found) {
      std::string why = settings_.guard.refusal(a);
      if (why.empty()) {
        vetted.push_back(a);
      } else if (refusal.empty()) {
        refusal = why;
      }
    }
    if (vetted.empty()) co_return Error(refusal.empty() ? "no address found for " + url.host : refusal);
    auto ex = co_await asio::this_coro::executor;
    std::string lastError;
    // Connecting goes by the addresses just checked, without resolving the name again; a second
    // lookup could return an address the guard never saw.
    for (const IpAddress& a : vetted) {
      // Each attempt needs a fresh stream, because a failed connection or a half-finished proxy
      // handshake cannot be reused.
      beast::tcp_stream stream(ex);
      const tcp::endpoint target = endpointOf(a, url.port);
      if (!proxy_) {
        stream.expires_at(soon(request_.connect));
        auto [ec] = co_await stream.async_connect(target, kTuple);
        if (!ec) co_return std::move(stream);
        lastError = timeoutOr(ec, "connect to " + ipAddressText(a)).message();
        // With no time left, the remaining addresses would fail at once and hide the error that
        // matters.
        if (Clock::now() >= deadline_) break;
        continue;
      }
      auto tunnel = co_await throughProxy(stream, target);
      if (tunnel) co_return std::move(stream);
      lastError = tunnel.error().message();
      if (Clock::now() >= deadline_) break;
    }
    co_return Error(lastError);
  }

  // The proxy is asked for the vetted address by number, never by name.
  asio::awaitable<Status> throughProxy(beast::tcp_stream& stream, const tcp::endpoint& target) {
    auto ex = co_await asio::this_coro::executor;
    tcp::resolver resolver(ex);
    auto [rec, eps] = co_await resolver.async_resolve(proxy_->host, proxy_->port, kTuple);
    if (rec) co_return Error("cannot resolve the proxy " + proxy_->host + ": " + rec.message());
    // This expiry covers the connection to the proxy and the whole handshake after it, until
    // exchange() or the TLS code sets a new one.
    stream.expires_at(soon(request_.connect));
    auto [cec, ep] = co_await stream.async_connect(eps, kTuple);
    if (cec) co_return timeoutOr(cec, "connect to the proxy " + proxy_->host + ":" + proxy_->port);
    const std::string address = target.address().to_string();
    // IPv6 addresses need brackets in front of the port, as in "[2001:db8::1]:443".
    const std::string hostPort =
        (target.address().is_v6() ? "[" + address + "]" : address) + ":" + std::to_string(target.port());
    if (proxy_->kind == Proxy::Http) {
      std::string req = "CONNECT " + hostPort + " HTTP/1.1\r\nHost: " + hostPort + "\r\n";
      if (!proxy_->user.empty()) {
        req += "Proxy-Authorization: Basic " + encodeBase64(proxy_->user + ":" + proxy_->password) + "\r\n";
      }
      req += "\r\n";
      auto [wec, wn] = co_await asio::async_write(stream, asio::buffer(req), kTuple);
      if (wec) co_return timeoutOr(wec, "proxy");
      std::string head;
      char c;
      // Reads one byte at a time so as to stop exactly after the blank line. Anything read beyond
      // it would belong to the tunnel and be lost to the code that uses the stream next.
      while (!head.ends_with("\r\n\r\n")) {
        auto [ec, n] = co_await stream.async_read_some(asio::buffer(&c, 1), kTuple);
        if (ec) co_return timeoutOr(ec, "proxy");
        head += c;
        if (head.size() > 16384) co_return Error("proxy: the answer to CONNECT is too long");
      }
      // Any 2xx status opens the tunnel: in "HTTP/1.1 200 OK" the space is at 8 and the character
      // at 9 is "2".
      const size_t sp = head.find(' ');
      if (sp == std::string::npos || head.size() < sp + 4 || head[sp + 1] != '2') {
        co_return Error("proxy refused CONNECT " + hostPort + ": " + head.substr(0, head.find('\r')));
      }
      co_return Status{};
    }
    // SOCKS5 (RFC 1928), with user name and password (RFC 1929) when given.
    const bool auth = !proxy_->user.empty();
    // The lengths are explicit because the strings contain zero bytes. With credentials the
    // greeting offers two methods, 0 (none) and 2 (user and password); without them only method 0.
    std::string hello = auth ? std::string("\x05\x02\x00\x02", 4) : std::string("\x05\x01\x00", 3);
    unsigned char reply[22];
    // Sends one message and reads exactly want bytes to the start of reply, overwriting the
    // previous answer. want must not exceed the size of reply.
    auto exchange = [&](const std::string& out, size_t want) -> asio::awaitable<Status> {
      auto [wec, wn] = co_await asio::async_write(stream, asio::buffer(out), kTuple);
      if (wec) co_return timeoutOr(wec, "SOCKS proxy");
      auto [rec2, rn] = co_await asio::async_read(stream, asio::buffer(reply, want), kTuple);
      if (rec2) co_return timeoutOr(rec2, "SOCKS proxy");
      co_return Status{};
    };
    if (auto st = co_await exchange(hello, 2); !st) co_return st;
    // Method 2 is accepted only if it was offered. A proxy that picks method 0 despite the
    // credentials skips the login below.
    if (reply[0] != 5 || (reply[1] != 0 && !(auth && reply[1] == 2))) co_return Error("SOCKS proxy refused the greeting");
    if (reply[1] == 2) {
      std::string login = "\x01";
      // Each length is a single byte, so user and password are cut at 255 bytes; the length and
      // the data have to be cut alike or the message would be misread.
      login += static_cast<char>(std::min<size_t>(proxy_->user.size(), 255));
      login += proxy_->user.substr(0, 255);
      login += static_cast<char>(std::min<size_t>(proxy_->password.size(), 255));
      login += proxy_->password.substr(0, 255);
      if (auto st = co_await exchange(login, 2); !st) co_return st;
      if (reply[1] != 0) co_return Error("SOCKS proxy refused the user name and password");
    }
    std::string connect("\x05\x01\x00", 3);
    if (target.address().is_v4()) {
      connect += '\x01';
      auto b = target.address().to_v4().to_bytes();
      connect.append(reinterpret_cast<const char*>(b.data()), b.size());
    } else {
      connect += '\x04';
      auto b = target.address().to_v6().to_bytes();
      connect.append(reinterpret_cast<const char*>(b.data()), b.size());
    }
    // The port goes high byte first: 443 is sent as 01 BB.
    connect += static_cast<char>(target.port() >> 8);
    connect += static_cast<char>(target.port() & 0xFF);
    // Five bytes are the four fixed ones plus the first of the bound address. That extra byte is
    // needed because, for a name, it holds the length.
    if (auto st = co_await exchange(connect, 5); !st) co_return st;
    if (reply[0] != 5 || reply[1] != 0) {
      co_return Error("SOCKS proxy refused to connect to " + hostPort + " (code " + std::to_string(reply[1]) + ")");
    }
    // The rest of the answer: the bound address and port.
    const size_t rest = reply[3] == 1 ? 5 : reply[3] == 4 ? 17 : reply[3] == 3 ? size_t(reply[4]) + 2 : 0;
    // What remains is the address less its first byte, plus two for the port: 3 + 2 for IPv4, 15 +
    // 2 for IPv6, and the whole name + 2 for a name. It must be read off, or it would be taken for
    // the start of the server's answer.
    if (!rest) co_return Error("SOCKS proxy sent an unknown address type");
    std::vector<unsigned char> tail(rest);
    auto [tec, tn] = co_await asio::async_read(stream, asio::buffer(tail), kTuple);
    if (tec) co_return timeoutOr(tec, "SOCKS proxy");
    co_return Status{};
  }

  // Works over a plain or a TLS stream alike. Transport errors become an Error, while an HTTP
  // error status is a normal Hop.
  template <class Stream>
  asio::awaitable<Result<Hop>> exchange(Stream& stream, const WebUrl& url, const std::string& method,
                                        const std::string& body) {
    // Timeouts belong to the TCP stream at the bottom, even when stream is a TLS layer above it.
    auto& lowest = beast::get_lowest_layer(stream);
    http::request<http::string_body> req{http::string_to_verb(method), url.target, 11};
    req.set(http::field::host, url.authority());
    req.set(http::field::user_agent, "Mozilla/5.0 (compatible; zelvo)");
    req.set(http::field::accept, "*/*");
    req.set(http::field::accept_encoding, "gzip, deflate");
    // Each hop uses its own connection, so the server is asked to close it after the answer.
    req.set(http::field::connection, "close");
    // The request's headers come after the defaults and replace them, which is how a search can
    // send a different User-Agent.
    for (const auto& [k, v] : request_.headers) req.set(k, v);
    // A POST with an empty body still gets a Content-Length of 0; a GET without a body gets no
    // such header.
    if (!body.empty() || method == "POST") {
      req.body() = body;
      req.prepare_payload();
    }
    lowest.expires_at(deadline_);
    auto [wec, wn] = co_await http::async_write(stream, req, kTuple);
    if (wec) co_return timeoutOr(wec, "send the request to " + url.host);
    beast::flat_buffer buffer;
    http::response_parser<http::buffer_body> parser;
    // The parser's own limit is switched off because BodyReader enforces the request's limit, on
    // decompressed data and with the option to cut.
    parser.body_limit(boost::none);
    parser.header_limit(64 * 1024);
    auto [hec, hn] = co_await http::async_read_header(stream, buffer, parser, kTuple);
    if (hec) co_return timeoutOr(hec, "read the answer of " + url.host);
    Hop hop;
    const auto& head = parser.get();
    hop.status = static_cast<int>(head.result_int());
    hop.location = std::string(head[http::field::location]);
    hop.contentType = std::string(head[http::field::content_type]);
    // The body of a redirect is not needed, and the connection is dropped anyway.
    if (hop.status >= 300 && hop.status < 400 && !hop.location.empty()) co_return hop;
    BodyReader reader(*this, url, std::string(head[http::field::content_encoding]));
    std::vector<char> chunk(65536);
    while (!parser.is_done()) {
      // Checked between reads, so a cancellation takes effect once the pending read returns, at
      // the latest when the deadline expires.
      if (request_.cancel && request_.cancel->load()) co_return Error("cancelled", ErrorKind::Cancelled);
      // The parser moves data and lowers size as it fills the chunk, so both are reset each round.
      // Afterwards size is the unused space: 64000 left of 65536 means 1536 bytes arrived.
      parser.get().body().data = chunk.data();
      parser.get().body().size = chunk.size();
      auto [ec, n] = co_await http::async_read(stream, buffer, parser, kTuple);
      // This only says that the chunk is full, and the next round supplies a new one.
      if (ec == http::error::need_buffer) ec = {};
      bool full = false;
      // The bytes are taken before ec is examined, so data delivered together with the end of the
      // stream is kept.
      if (auto st = reader.take(hop, std::string_view(chunk.data(), chunk.size() - parser.get().body().size), full); !st) {
        co_return std::move(st.error());
      }
      if (full) break;
      if (ec == http::error::end_of_stream || ec == asio::error::eof) break;
      if (ec) co_return timeoutOr(ec, "read the answer of " + url.host);
    }
    co_return hop;
  }

  asio::awaitable<Result<Hop>> once(const WebUrl& url, const std::string& method, const std::string& body) {
    auto conn = co_await connectTo(url);
    if (!conn) co_return std::move(conn.error());
    if (!url.tls) {
      beast::tcp_stream stream = std::move(*conn);
      auto r = co_await exchange(stream, url, method, body);
      boost::system::error_code ignored;
      // The answer has been read or has failed by now, and the peer may have closed first, so an
      // error here changes nothing.
      stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
      co_return r;
    }
    // The connection is handed over for good; the platform code does the handshake on it.
    co_return co_await tlsExchange(*this, std::move(*conn), url, method, body);
  }
};


}  // namespace zelvo::gateway::web
