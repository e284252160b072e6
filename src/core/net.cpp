// The parts of net.hpp that every platform shares.

#include "core/net.hpp"

namespace zelvo::net {

std::string joinHostPort(const std::string& host, long long port) {
  if (host.find(':') != std::string::npos) return "[" + host + "]:" + std::to_string(port);
  return host + ":" + std::to_string(port);
}

}  // namespace zelvo::net
