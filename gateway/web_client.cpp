#include "web_client.hpp"

#include <boost/asio/steady_timer.hpp>
#include <functional>

#include "platform/console.hpp"
#include "web_transport.hpp"

namespace zelvo::gateway {

using namespace web;

bool webClientAvailable() { return true; }

Result<WebResponse> webRequest(const WebClientSettings& settings, const WebRequest& request) {
  auto proxy = parseProxy(settings.proxy);
  if (!proxy) return std::move(proxy.error());
  // The client outlives the loop, whose unfinished work ends with it.
  Client client(settings, request, std::move(*proxy));
  asio::io_context io(1);
  std::optional<Result<WebResponse>> out;
  asio::steady_timer watch(io);
  bool finished = false;
  auto task = [&]() -> asio::awaitable<void> { out = co_await client.run(); };
  asio::co_spawn(io, task(), [&](std::exception_ptr e) {
    if (e && !out) out = Error("the request failed");
    finished = true;
    watch.cancel();
  });
  // A cancel ends the request at once, also while it waits for an answer.
  // A wait that had already expired when the request finished still runs
  // its handler: it must not arm the timer again, or the loop never ends.
  std::function<void()> check = [&] {
    if (finished) return;
    if (request.cancel && request.cancel->load()) return io.stop();
    watch.expires_after(std::chrono::milliseconds(100));
    watch.async_wait([&](const boost::system::error_code& ec) {
      if (!ec) check();
    });
  };
  if (request.cancel) check();
  io.run();
  if (!out) {
    if (request.cancel && request.cancel->load()) return Error("cancelled", ErrorKind::Cancelled);
    return Error("the request did not finish");
  }
  return std::move(*out);
}

WebClientSettings userServiceClient(std::string proxy) {
  return WebClientSettings{NetworkGuard({"0.0.0.0/0", "::/0"}), std::move(proxy), {}};
}

std::string environmentProxy(bool tls, const std::string& host) {
  auto get = [](const char* upper, const char* lower) {
    std::string v = platform::environmentValue(lower);
    return v.empty() ? platform::environmentValue(upper) : v;
  };
  std::string proxy = tls ? get("HTTPS_PROXY", "https_proxy") : get("HTTP_PROXY", "http_proxy");
  if (proxy.empty()) proxy = get("ALL_PROXY", "all_proxy");
  if (proxy.empty()) return "";
  const std::string noProxy = get("NO_PROXY", "no_proxy");
  size_t i = 0;
  while (i <= noProxy.size()) {
    size_t comma = noProxy.find(',', i);
    std::string entry = text::toLower(text::trimSpace(std::string_view(noProxy).substr(i, comma == std::string::npos ? std::string::npos : comma - i)));
    if (entry == "*") return "";
    if (!entry.empty()) {
      if (entry.starts_with(".")) entry.erase(0, 1);
      if (host == entry || host.ends_with("." + entry)) return "";
    }
    if (comma == std::string::npos) break;
    i = comma + 1;
  }
  return proxy.find("://") == std::string::npos ? "http://" + proxy : proxy;
}

}  // namespace zelvo::gateway
