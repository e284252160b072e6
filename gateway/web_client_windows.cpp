// The agent's web requests need a client that connects only to the address
// the guard vetted; WinHTTP resolves names itself, so until that is in place
// the web tools are not offered on Windows.

#include "web_client.hpp"

namespace zelvo::gateway {

bool webClientAvailable() { return false; }

Result<WebResponse> webRequest(const WebClientSettings&, const WebRequest&) {
  return Error("web access is not available in this build");
}

std::string environmentProxy(bool, const std::string&) { return ""; }

}  // namespace zelvo::gateway
