// TLS for the agent's web requests through WinHTTP: the system's TLS and
// certificate store, the host name sent and verified. WinHTTP would resolve
// the name itself, so it is given a proxy of ours instead: a one-connection
// tunnel on loopback that answers its CONNECT with the connection the guard
// already vetted. What WinHTTP reaches is the address we checked.

#include <windows.h>
#include <winhttp.h>

#include <thread>

#include "platform/windows/wide.hpp"
#include "web_transport.hpp"

namespace zelvo::gateway::web {

namespace win = platform::win;

namespace {

// Closes its handle on scope exit. In run the request is declared last and so closes first, then
// the connection, then the session.
struct Internet {
  HINTERNET h = nullptr;
  ~Internet() {
    if (h) ::WinHttpCloseHandle(h);
  }
};

std::string header(HINTERNET request, DWORD which) {
  // The first call fails on purpose to learn the size in bytes, terminator included; the second
  // reports it without. For "text/html" that is 20 bytes, then 18, so the final resize drops the
  // terminator. An absent header gives "".
  DWORD size = 0;
  ::WinHttpQueryHeaders(request, which, WINHTTP_HEADER_NAME_BY_INDEX, nullptr, &size, WINHTTP_NO_HEADER_INDEX);
  if (::GetLastError() != ERROR_INSUFFICIENT_BUFFER || size == 0) return "";
  std::wstring w(size / sizeof(wchar_t), L'\0');
  if (!::WinHttpQueryHeaders(request, which, WINHTTP_HEADER_NAME_BY_INDEX, w.data(), &size, WINHTTP_NO_HEADER_INDEX)) {
    return "";
  }
  w.resize(size / sizeof(wchar_t));
  return win::narrow(w);
}

// Holds references into tlsExchange's frame, which stays alive until the worker thread is joined.
struct WinHttpCall {
  const Client& client;
  const WebUrl& url;
  const std::string& method;
  const std::string& body;
  std::string tunnelAddress;  // "127.0.0.1:port"
  Clock::time_point deadline;
};

// Performs one whole request with blocking calls on the worker thread. A redirect comes back as a
// Hop for the caller to follow.
Result<Hop> run(const WinHttpCall& x) {
  auto failed = [&](std::string_view step) {
    // Read before anything else, since later system calls may overwrite the thread's last error.
    // For the same reason failed must directly follow the call that failed.
    const DWORD code = ::GetLastError();
    std::string why = win::errorText(code, L"winhttp.dll");
    if (code == ERROR_WINHTTP_TIMEOUT) return Error(std::string(step) + ": timed out", ErrorKind::DeadlineExceeded);
    switch (code) {
      case ERROR_WINHTTP_SECURE_FAILURE: case ERROR_WINHTTP_SECURE_CHANNEL_ERROR:
      case ERROR_WINHTTP_SECURE_INVALID_CA: case ERROR_WINHTTP_SECURE_CERT_CN_INVALID:
      case ERROR_WINHTTP_SECURE_CERT_DATE_INVALID: case ERROR_WINHTTP_SECURE_INVALID_CERT:
      case ERROR_WINHTTP_SECURE_CERT_REVOKED: case ERROR_WINHTTP_SECURE_CERT_WRONG_USAGE:
        return Error("TLS handshake with " + x.url.host + ": " + why + " (" + std::to_string(code) + ")");
      default:
        break;
    }
    return Error(std::string(step) + ": " + why);
  };
  const std::wstring proxy = win::widen(x.tunnelAddress);
  Internet session{::WinHttpOpen(L"Mozilla/5.0 (compatible; zelvo)", WINHTTP_ACCESS_TYPE_NAMED_PROXY, proxy.c_str(),
                                 WINHTTP_NO_PROXY_BYPASS, 0)};
  if (!session.h) return failed("open a session");
  auto left = [&] {
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(x.deadline - Clock::now()).count();
    // WinHTTP takes a timeout of 0 as unlimited, so a deadline already passed becomes 1 ms.
    return static_cast<int>(std::max<long long>(ms, 1));
  };
  ::WinHttpSetTimeouts(session.h, left(), left(), left(), left());
  const std::string host = x.url.ipv6Literal() ? "[" + x.url.host + "]" : x.url.host;
  Internet conn{::WinHttpConnect(session.h, win::widen(host).c_str(), static_cast<INTERNET_PORT>(x.url.port), 0)};
  if (!conn.h) return failed("connect to " + x.url.host);
  Internet req{::WinHttpOpenRequest(conn.h, win::widen(x.method).c_str(), win::widen(x.url.target).c_str(), nullptr,
                                    WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES, WINHTTP_FLAG_SECURE)};
  if (!req.h) return failed("connect to " + x.url.host);
  // Every redirect goes back through the guard: we follow them, not WinHTTP.
  DWORD off = WINHTTP_DISABLE_REDIRECTS;
  ::WinHttpSetOption(req.h, WINHTTP_OPTION_DISABLE_FEATURE, &off, sizeof off);
  // Asking for compression by hand leaves the body compressed, so BodyReader is given the
  // Content-Encoding below.
  std::wstring headers = L"Accept: */*\r\nAccept-Encoding: gzip, deflate\r\n";
  for (const auto& [k, v] : x.client.request_.headers) headers += win::widen(k + ": " + v + "\r\n");
  if (!::WinHttpSendRequest(req.h, headers.c_str(), static_cast<DWORD>(-1L), const_cast<char*>(x.body.data()),
                            static_cast<DWORD>(x.body.size()), static_cast<DWORD>(x.body.size()), 0)) {
    return failed("send the request to " + x.url.host);
  }
  if (!::WinHttpReceiveResponse(req.h, nullptr)) return failed("read the answer of " + x.url.host);
  Hop hop;
  DWORD status = 0, size = sizeof status;
  if (!::WinHttpQueryHeaders(req.h, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER, WINHTTP_HEADER_NAME_BY_INDEX,
                             &status, &size, WINHTTP_NO_HEADER_INDEX)) {
    return failed("read the answer of " + x.url.host);
  }
  hop.status = static_cast<int>(status);
  hop.location = header(req.h, WINHTTP_QUERY_LOCATION);
  hop.contentType = header(req.h, WINHTTP_QUERY_CONTENT_TYPE);
  // A redirect's body is of no use, so it is not read. A 3xx answer without a Location is read
  // like an ordinary one.
  if (hop.status >= 300 && hop.status < 400 && !hop.location.empty()) return hop;
  BodyReader reader(x.client, x.url, header(req.h, WINHTTP_QUERY_CONTENT_ENCODING));
  std::string chunk(65536, '\0');
  while (true) {
    // Checked between reads, so a cancel takes effect once the blocking read in progress returns.
    if (x.client.request_.cancel && x.client.request_.cancel->load()) return Error("cancelled", ErrorKind::Cancelled);
    DWORD got = 0;
    if (!::WinHttpReadData(req.h, chunk.data(), static_cast<DWORD>(chunk.size()), &got)) {
      return failed("read the answer of " + x.url.host);
    }
    if (got == 0) break;
    bool full = false;
    if (auto st = reader.take(hop, std::string_view(chunk.data(), got), full); !st) return std::move(st.error());
    if (full) break;
  }
  return hop;
}

// Bytes from one socket to the other until either side ends.
asio::awaitable<void> pump(std::shared_ptr<tcp::socket> from, std::shared_ptr<tcp::socket> to) {
  std::vector<char> buf(16384);
  while (true) {
    auto [rec, n] = co_await from->async_read_some(asio::buffer(buf), kTuple);
    if (rec || n == 0) break;
    auto [wec, m] = co_await asio::async_write(*to, asio::buffer(buf.data(), n), kTuple);
    if (wec) break;
  }
  // Passes the end of data on as a half-close: the other direction can still deliver what is under
  // way.
  boost::system::error_code ignored;
  to->shutdown(tcp::socket::shutdown_send, ignored);
}

// Port 0 lets the system pick a free one, which tlsExchange reads back for the proxy address.
// wharf is WinHTTP's side and vetted the connection to the real server.
struct Tunnel {
  Tunnel(const asio::any_io_executor& ex, Clock::time_point deadline, const asio::ip::address_v4& at)
      : acceptor(ex, tcp::endpoint(at, 0)),
        wharf(std::make_shared<tcp::socket>(ex)),
        limit(ex, deadline) {}
  tcp::acceptor acceptor;
  std::shared_ptr<tcp::socket> wharf, vetted;
  asio::steady_timer limit;
  std::string want;     // "CONNECT host:port "
  std::string refused;  // why WinHTTP was not let through
};

// One connection, from WinHTTP, asking for our host and port; it gets the
// vetted connection. Owns what it uses: it may outlive the request.
asio::awaitable<void> serveTunnel(std::shared_ptr<Tunnel> t) {
  // Bounds the wait for WinHTTP: closing the acceptor at the deadline makes the accept below fail.
  // The handler holds t, so the tunnel is still there when it runs.
  t->limit.async_wait([t](boost::system::error_code ec) {
    if (!ec) t->acceptor.close();
  });
  auto [aec] = co_await t->acceptor.async_accept(*t->wharf, kTuple);
  t->limit.cancel();
  boost::system::error_code ignored;
  t->acceptor.close(ignored);
  if (aec) co_return;
  std::string head;
  char c;
  // One byte at a time, so that nothing after the blank line is swallowed; those bytes would
  // belong to the TLS stream and must reach the pump. The size cap ends a head that does not
  // finish.
  while (!head.ends_with("\r\n\r\n") && head.size() < 16384) {
    auto [ec, n] = co_await t->wharf->async_read_some(asio::buffer(&c, 1), kTuple);
    if (ec) co_return;
    head += c;
    if (head.size() == 1 && c != 'C') break;  // not a proxy request at all
  }
  // The space at the end of want makes the port match in full: "host:443 " does not accept
  // "host:4430". Case is ignored.
  if (!text::toLower(head).starts_with(text::toLower(t->want))) {
    t->refused = "the TLS client asked for another address: " + head.substr(0, head.find('\r'));
    co_await asio::async_write(*t->wharf, asio::buffer(std::string("HTTP/1.1 403 Forbidden\r\n\r\n")), kTuple);
    co_return;
  }
  auto [wec, wn] =
      co_await asio::async_write(*t->wharf, asio::buffer(std::string("HTTP/1.1 200 Connection established\r\n\r\n")), kTuple);
  if (wec) co_return;
  auto ex = co_await asio::this_coro::executor;
  // One pump for each direction, started after the 200 reply so that no server bytes can precede
  // it. They share ownership of the sockets and outlive this coroutine.
  asio::co_spawn(ex, pump(t->wharf, t->vetted), asio::detached);
  asio::co_spawn(ex, pump(t->vetted, t->wharf), asio::detached);
}

}  // namespace

asio::awaitable<Result<Hop>> tlsExchange(Client& client, beast::tcp_stream connection, const WebUrl& url,
                                         const std::string& method, const std::string& body) {
  auto ex = co_await asio::this_coro::executor;
  // WinHTTP takes a proxy spelt like the target for no proxy at all.
  const auto at = asio::ip::make_address_v4(url.host == "127.0.0.1" ? "127.0.0.2" : "127.0.0.1");
  auto tunnel = std::make_shared<Tunnel>(ex, client.deadline_, at);
  // The socket leaves its beast stream, and the stream's timeouts with it; from here
  // client.deadline_ is handed to the tunnel and to WinHTTP.
  tunnel->vetted = std::make_shared<tcp::socket>(connection.release_socket());
  tunnel->want = "CONNECT " + (url.ipv6Literal() ? "[" + url.host + "]" : url.host) + ":" + std::to_string(url.port) + " ";
  asio::co_spawn(ex, serveTunnel(tunnel), asio::detached);

  // WinHTTP blocks: it runs on a thread of its own and hands its outcome back.
  std::optional<Result<Hop>> outcome;
  // Used as a signal, not a clock: it does not expire by itself, and cancelling it resumes the
  // wait below.
  asio::steady_timer wake(ex, asio::steady_timer::time_point::max());
  const WinHttpCall call{client, url, method, body,
                         at.to_string() + ":" + std::to_string(tunnel->acceptor.local_endpoint().port()),
                         client.deadline_};
  std::thread worker([&] {
    Result<Hop> r = run(call);
    // The outcome is stored on the executor, not on the worker thread, and before the cancel, so
    // the loop that rechecks it sees it when woken.
    asio::post(ex, [&outcome, &wake, r = std::move(r)]() mutable {
      outcome = std::move(r);
      wake.cancel();
    });
  });
  while (!outcome) co_await wake.async_wait(kTuple);
  // The thread must be joined before the frame it refers to goes away. Its work is done by now, so
  // this hardly blocks.
  worker.join();
  boost::system::error_code ignored;
  // Closing the sockets ends pumps still waiting on them.
  tunnel->acceptor.close(ignored);
  tunnel->wharf->close(ignored);
  tunnel->vetted->close(ignored);
  // When the tunnel turned WinHTTP away, its own reason says more than the proxy error WinHTTP
  // reports; a successful outcome is left alone.
  if (!*outcome && !tunnel->refused.empty()) co_return Error(tunnel->refused);
  co_return std::move(*outcome);
}

}  // namespace zelvo::gateway::web
