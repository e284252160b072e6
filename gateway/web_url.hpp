#pragma once
// Web addresses as the web tools take them from the model and from pages.

#include <optional>
#include <string>
#include <string_view>

namespace zelvo::gateway {

struct WebUrl {
  bool tls = false;
  std::string host;    // lower case, without brackets
  int port = 0;        // 80 or 443 when not given
  std::string target;  // path and query, "/" at least; the fragment dropped
  bool ipv6Literal() const { return host.find(':') != std::string::npos; }
  // "host" or "host:port" as a Host header says it.
  std::string authority() const;
  std::string text() const;
};

// http:// and https:// only; user info and control characters refused.
std::optional<WebUrl> parseWebUrl(std::string_view url, std::string* why = nullptr);
// A link or Location of a page, against the page's address.
std::string resolveWebUrl(const WebUrl& base, std::string_view reference);

std::string percentDecode(std::string_view s, bool plusIsSpace = false);
// application/x-www-form-urlencoded (space as "+").
std::string formEncode(std::string_view s);

}  // namespace zelvo::gateway
