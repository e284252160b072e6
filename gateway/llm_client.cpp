#include "llm_client.hpp"

#include <openssl/ssl.h>

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>

#include "service_url.hpp"
#include "tls_client.hpp"
#include "sse.hpp"

namespace zelvo::gateway {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using asio::use_awaitable;

namespace {

// Makes co_await yield the error code in a tuple instead of throwing, so each step can name its
// own failure.
constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);

// The gateway:: qualifier is needed because this overload hides the three-argument function it
// forwards to.
TurnError networkError(const boost::system::error_code& ec, std::string_view step) {
  return gateway::networkError(step, ec.message(), ec == beast::error::timeout);
}

CompletionOutcome failed(TurnError e) {
  CompletionOutcome out;
  out.error = std::move(e);
  return out;
}

template <class Stream>
asio::awaitable<CompletionOutcome> exchange(Stream& stream, const ServiceUrl& url, const ModelTarget& target,
                                            const std::string& body,
                                            const TextFunc& onText, const TextFunc& onReasoning,
                                            const CompletionTimeouts& timeouts) {
  http::request<http::string_body> req{http::verb::post, url.path + "/chat/completions", 11};
  const bool defaultPort = url.port == (url.tls ? "443" : "80");
  std::string hostHeader = url.host.find(':') != std::string::npos ? "[" + url.host + "]" : url.host;
  req.set(http::field::host, defaultPort ? hostHeader : hostHeader + ":" + url.port);
  for (const auto& [name, value] : completionHeaders(target)) req.set(name, value);
  req.body() = body;
  req.prepare_payload();

  ChatStream reply(onText, onReasoning);
  auto& lowest = beast::get_lowest_layer(stream);
  lowest.expires_after(timeouts.connect);
  auto [wec, wn] = co_await http::async_write(stream, req, kTuple);
  if (wec) co_return failed(networkError(wec, "发送请求"));
  beast::flat_buffer buffer;
  http::response_parser<http::buffer_body> parser;
  parser.body_limit(boost::none);
  lowest.expires_after(timeouts.firstByte);
  auto [hec, hn] = co_await http::async_read_header(stream, buffer, parser, kTuple);
  if (hec) co_return failed(networkError(hec, "读取响应"));
  reply.setStatus(parser.get().result_int());
  reply.setRetryAfter(parser.get()[http::field::retry_after]);
  std::optional<TurnError> readError;
  char chunk[16384];
  while (!parser.is_done() && !reply.done()) {
    parser.get().body().data = chunk;
    parser.get().body().size = sizeof chunk;
    lowest.expires_after(timeouts.idle);
    auto [ec, n] = co_await http::async_read(stream, buffer, parser, kTuple);
    if (ec == http::error::need_buffer) ec = {};
    reply.feed(std::string_view(chunk, sizeof chunk - parser.get().body().size));
    if (ec) {
      readError = networkError(ec, "读取响应");
      break;
    }
  }
  co_return reply.finish(std::move(readError));
}

}  // namespace

asio::ssl::context& tlsClientContext() {
  // Built once, on first use, and shared by later TLS requests.
  static asio::ssl::context tls = [] {
    asio::ssl::context c(asio::ssl::context::tls_client);
    c.set_default_verify_paths();
    c.set_verify_mode(asio::ssl::verify_peer);
    return c;
  }();
  return tls;
}

// target is held by reference across suspensions, so the caller must keep it alive until the
// awaited call ends.
asio::awaitable<CompletionOutcome> streamChatCompletion(const ModelTarget& target, std::string body,
                                                        TextFunc onText, CompletionTimeouts timeouts,
                                                        TextFunc onReasoning) {
  CompletionOutcome out;
  auto url = parseServiceUrl(target.apiBase);
  if (!url) {
    out.error = TurnError{"no_api_base", "模型服务地址无效：" + target.apiBase};
    co_return out;
  }
  auto ex = co_await asio::this_coro::executor;
  asio::ip::tcp::resolver resolver(ex);
  auto [rec, endpoints] = co_await resolver.async_resolve(url->host, url->port, kTuple);
  if (rec) {
    out.error = networkError(rec, "解析地址");
    co_return out;
  }
  if (!url->tls) {
    beast::tcp_stream stream(ex);
    stream.expires_after(timeouts.connect);
    auto [cec, ep] = co_await stream.async_connect(endpoints, kTuple);
    if (cec) {
      out.error = networkError(cec, "建立连接");
      co_return out;
    }
    out = co_await exchange(stream, *url, target, body, onText, onReasoning, timeouts);
    boost::system::error_code ignored;
    stream.socket().shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
    co_return out;
  }
  beast::ssl_stream<beast::tcp_stream> stream(ex, tlsClientContext());
  // The server name goes out in the handshake's first message, so it must be set before the
  // handshake.
  if (!SSL_set_tlsext_host_name(stream.native_handle(), url->host.c_str())) {
    out.error = TurnError{"upstream_unreachable", "无法连接模型服务：TLS 主机名设置失败"};
    co_return out;
  }
  stream.set_verify_mode(asio::ssl::verify_peer);
  // verify_peer alone checks the chain; this callback ties the certificate to the host asked for.
  stream.set_verify_callback(asio::ssl::host_name_verification(url->host));
  beast::get_lowest_layer(stream).expires_after(timeouts.connect);
  auto [cec, ep] = co_await beast::get_lowest_layer(stream).async_connect(endpoints, kTuple);
  if (cec) {
    out.error = networkError(cec, "建立连接");
    co_return out;
  }
  auto [hec] = co_await stream.async_handshake(asio::ssl::stream_base::client, kTuple);
  if (hec) {
    out.error = networkError(hec, "TLS 握手");
    // The handshake error alone does not say why a certificate was refused, so the verification
    // reason is appended.
    if (long v = SSL_get_verify_result(stream.native_handle()); v != X509_V_OK) {
      out.error->message += "（" + std::string(X509_verify_cert_error_string(v)) + "）";
    }
    co_return out;
  }
  out = co_await exchange(stream, *url, target, body, onText, onReasoning, timeouts);
  // The outcome is already settled; two seconds bound the wait for a peer that never answers the
  // TLS close.
  beast::get_lowest_layer(stream).expires_after(std::chrono::seconds(2));
  co_await stream.async_shutdown(kTuple);
  co_return out;
}

// Requests run on the executor: they end with it.
void abandonModelRequests() {}

}  // namespace zelvo::gateway
