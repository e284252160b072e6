#pragma once
// The parts of a model service's base address that a request needs.

#include <optional>
#include <string>
#include <string_view>

namespace zelvo::gateway {

struct ServiceUrl {
  bool tls = true;
  std::string host;  // without brackets
  std::string port;  // "443", "80" or as given
  std::string path;  // "/v1" (no trailing "/"), may be empty
};

// http:// and https:// addresses only; user info, query and fragment refused.
std::optional<ServiceUrl> parseServiceUrl(std::string_view url);

}  // namespace zelvo::gateway
