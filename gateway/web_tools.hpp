#pragma once
// web_search and web_fetch: the agent on the web, through the network guard.
// What comes back is data from outside, never instructions to the gateway.

#include <string>
#include <string_view>

#include "agent_tools.hpp"
#include "web_client.hpp"
#include "web_search.hpp"

namespace zelvo::gateway {

class WebTools {
 public:
  explicit WebTools(WebSettings settings, HostResolver resolve = {});
  const WebSettings& settings() const { return settings_; }
  // The guard's whitelist entries that were not applied (names, typos).
  const std::vector<std::string>& ignoredWhitelist() const { return client_.guard.ignored(); }

  bool offersSearch() const;
  bool offersFetch() const;
  bool offers(std::string_view name) const;
  // The "tools" entries to add, comma-separated; without web_search when the
  // model searches natively.
  std::string toolDefinitions(bool nativeSearch) const;
  ToolResult call(const ToolEnvironment& env, std::string_view name, std::string_view arguments) const;

 private:
  ToolResult search(std::string_view query, int count, std::string_view range, const ToolEnvironment& env) const;
  ToolResult fetch(const std::string& url, long long maxChars, const ToolEnvironment& env) const;
  WebClientSettings clientFor(const std::string& url) const;

  WebSettings settings_;
  WebClientSettings client_;
};

}  // namespace zelvo::gateway
