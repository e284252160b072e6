#pragma once
// HTTPS for self-update, in a module of its own (libzelvo_fetch.so: libcurl
// and OpenSSL) so that nothing else pays for loading them.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "core/error.hpp"

namespace zelvo::desktop {

struct FetchLimits {
  std::chrono::milliseconds total{3000};  // the whole exchange
  uint64_t maxBytes = 4096;               // body bytes kept (get) or allowed (download)
  // Set (by a quit) to end a download within about a second.
  const std::atomic<bool>* cancel = nullptr;
};

class Fetcher {
 public:
  virtual ~Fetcher() = default;
  // GET an https:// address (redirects only to https://, certificates and
  // host names verified); the status and at most maxBytes of the body.
  struct Response {
    long status = 0;
    std::string body;
  };
  virtual Result<Response> get(const std::string& url, const FetchLimits& limits) = 0;
  // GET into file, streamed; a body over maxBytes fails. progress(done, total)
  // is called as bytes arrive (total 0 when unknown). The status is returned;
  // a cancelled download is the error kCancelledDownload.
  virtual Result<long> download(const std::string& url, const std::string& file, const FetchLimits& limits,
                                const std::function<void(uint64_t, uint64_t)>& progress) = 0;
  // Lowercase hexadecimal SHA-256 of a file.
  virtual Result<std::string> sha256File(const std::string& path) = 0;
};

inline constexpr const char* kCancelledDownload = "update download cancelled";

using FetcherFactory = Fetcher* (*)();

// The fetcher of this build: the module on Linux, built in on Windows.
Result<Fetcher*> loadFetcher();
inline constexpr const char* kFetchModuleFile = "libzelvo_fetch.so";
inline constexpr const char* kFetchModuleSymbol = "zelvo_fetcher";

}  // namespace zelvo::desktop
