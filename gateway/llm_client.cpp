#include "llm_client.hpp"

#include <openssl/ssl.h>

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>

#include <map>

#include "pico_protocol.hpp"
#include "service_url.hpp"
#include "sse.hpp"

namespace zelvo::gateway {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using asio::use_awaitable;

namespace {

constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);

TurnError networkError(const boost::system::error_code& ec, std::string_view step) {
  if (ec == beast::error::timeout) return {"timeout", "模型服务响应超时，请稍后重试"};
  return {"upstream_unreachable", "无法连接模型服务（" + std::string(step) + "）：" + ec.message()};
}

TurnError statusError(unsigned status, std::string_view body) {
  std::string detail = errorBodyMessage(body);
  std::string suffix = detail.empty() ? "" : "：" + detail;
  if (status == 401 || status == 403) {
    return {"api_key_rejected", "模型服务拒绝了 API Key（HTTP " + std::to_string(status) + "），请检查模型配置" + suffix};
  }
  if (status == 429) return {"rate_limited", "模型服务请求过于频繁或额度不足（HTTP 429）" + suffix};
  return {"upstream_error", "模型服务返回错误（HTTP " + std::to_string(status) + "）" + suffix};
}

template <class Stream>
asio::awaitable<CompletionOutcome> exchange(Stream& stream, const ServiceUrl& url, const ModelTarget& target,
                                            const std::string& body,
                                            const TextFunc& onText, const TextFunc& onReasoning,
                                            const CompletionTimeouts& timeouts) {
  CompletionOutcome out;
  http::request<http::string_body> req{http::verb::post, url.path + "/chat/completions", 11};
  const bool defaultPort = url.port == (url.tls ? "443" : "80");
  std::string hostHeader = url.host.find(':') != std::string::npos ? "[" + url.host + "]" : url.host;
  req.set(http::field::host, defaultPort ? hostHeader : hostHeader + ":" + url.port);
  req.set(http::field::content_type, "application/json");
  req.set(http::field::accept, "text/event-stream");
  req.set(http::field::user_agent, "PicoClaw/zelvo");
  req.set(http::field::authorization, "Bearer " + target.apiKey);
  req.body() = body;
  req.prepare_payload();

  auto& lowest = beast::get_lowest_layer(stream);
  lowest.expires_after(timeouts.connect);
  auto [wec, wn] = co_await http::async_write(stream, req, kTuple);
  if (wec) {
    out.error = networkError(wec, "发送请求");
    co_return out;
  }
  beast::flat_buffer buffer;
  http::response_parser<http::buffer_body> parser;
  parser.body_limit(boost::none);
  lowest.expires_after(timeouts.firstByte);
  auto [hec, hn] = co_await http::async_read_header(stream, buffer, parser, kTuple);
  if (hec) {
    out.error = networkError(hec, "读取响应");
    co_return out;
  }
  const unsigned status = parser.get().result_int();
  out.httpStatus = status;
  std::map<int, ToolCall> calls;
  std::string errorBody;
  SseDecoder sse;
  bool done = false;
  auto onEvent = [&](std::string_view data) {
    if (done) return;
    if (data == "[DONE]") {
      done = true;
      return;
    }
    auto delta = parseChatChunk(data);
    if (!delta) return;
    if (delta->error) {
      out.error = TurnError{"upstream_error", "模型服务返回错误：" + *delta->error};
      done = true;
      return;
    }
    if (!delta->reasoning.empty()) {
      out.reasoning += delta->reasoning;
      if (onReasoning) onReasoning(out.reasoning);
    }
    if (!delta->content.empty()) {
      out.text += delta->content;
      onText(out.text);
    }
    for (auto& t : delta->toolCalls) {
      if (calls.size() >= 64 && !calls.contains(t.index)) continue;  // no model needs more in one round
      ToolCall& c = calls[t.index];
      if (!t.id.empty()) c.id = t.id;
      c.name += t.name;
      c.arguments += t.arguments;
    }
  };
  char chunk[16384];
  while (!parser.is_done() && !done) {
    parser.get().body().data = chunk;
    parser.get().body().size = sizeof chunk;
    lowest.expires_after(timeouts.idle);
    auto [ec, n] = co_await http::async_read(stream, buffer, parser, kTuple);
    if (ec == http::error::need_buffer) ec = {};
    const size_t got = sizeof chunk - parser.get().body().size;
    if (status != 200) {
      if (errorBody.size() < 65536) errorBody.append(chunk, got);
    } else {
      sse.feed(std::string_view(chunk, got), onEvent);
    }
    if (ec) {
      if (status == 200 && !done && !out.error) out.error = networkError(ec, "读取响应");
      break;
    }
  }
  if (status != 200) {
    out.error = statusError(status, errorBody);
    co_return out;
  }
  if (!done) sse.finish(onEvent);
  for (auto& [index, c] : calls) {
    if (c.name.empty()) continue;
    if (c.id.empty()) c.id = "call_" + std::to_string(index) + "_" + newUuid().substr(0, 8);
    out.toolCalls.push_back(std::move(c));
  }
  if (!out.error && out.text.empty() && out.toolCalls.empty()) out.error = TurnError{"empty_reply", "模型服务没有返回任何内容"};
  co_return out;
}

}  // namespace

asio::awaitable<CompletionOutcome> streamChatCompletion(asio::ssl::context& tls, const ModelTarget& target,
                                                        std::string body,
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
  beast::ssl_stream<beast::tcp_stream> stream(ex, tls);
  if (!SSL_set_tlsext_host_name(stream.native_handle(), url->host.c_str())) {
    out.error = TurnError{"upstream_unreachable", "无法连接模型服务：TLS 主机名设置失败"};
    co_return out;
  }
  stream.set_verify_mode(asio::ssl::verify_peer);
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
    if (long v = SSL_get_verify_result(stream.native_handle()); v != X509_V_OK) {
      out.error->message += "（" + std::string(X509_verify_cert_error_string(v)) + "）";
    }
    co_return out;
  }
  out = co_await exchange(stream, *url, target, body, onText, onReasoning, timeouts);
  beast::get_lowest_layer(stream).expires_after(std::chrono::seconds(2));
  co_await stream.async_shutdown(kTuple);
  co_return out;
}

}  // namespace zelvo::gateway
