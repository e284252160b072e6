#pragma once
// The agent's HTTP client: every address it connects to has passed the
// network guard, and the address checked is the address connected to (names
// are resolved once, by us, also when a proxy carries the request).

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "core/error.hpp"
#include "web_guard.hpp"

namespace zelvo::gateway {

// A host name to its addresses; tests answer from a table of their own.
using HostResolver = std::function<Result<std::vector<IpAddress>>(const std::string& host)>;

struct WebClientSettings {
  NetworkGuard guard;
  // "http://host:port", "socks5://host:port" (socks5h too); "" for none. The
  // proxy is the user's choice and may be local; targets are vetted by us.
  std::string proxy;
  HostResolver resolve;  // empty: the system's resolver
};

struct WebRequest {
  std::string method = "GET";
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  int maxRedirects = 5;
  std::chrono::milliseconds total{60000};
  std::chrono::milliseconds connect{15000};
  size_t maxBody = 1u << 20;  // after decompression
  bool failOverLimit = true;  // else the body is cut at maxBody
  const std::atomic<bool>* cancel = nullptr;
};

struct WebResponse {
  int status = 0;
  std::string url;  // after redirects
  std::string contentType;
  std::string body;
  bool truncated = false;
};

// For a service the user signed in to or configured (it may be local, as a
// test's stand-in is): no address is refused. Never for the agent's own requests.
WebClientSettings userServiceClient(std::string proxy);

// Whether this build can make the agent's web requests at all.
bool webClientAvailable();
Result<WebResponse> webRequest(const WebClientSettings& settings, const WebRequest& request);

// The proxy the environment names for a URL's scheme (HTTPS_PROXY,
// HTTP_PROXY, ALL_PROXY, any case), unless NO_PROXY covers the host.
std::string environmentProxy(bool tls, const std::string& host);

}  // namespace zelvo::gateway
