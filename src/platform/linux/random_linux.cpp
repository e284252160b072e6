/*
 * Fills a buffer from the kernel's random source, looping because getrandom may be interrupted or
 * deliver fewer bytes than asked.
 */
#include <sys/random.h>

#include <cerrno>

#include "platform/random.hpp"

namespace zelvo::platform {

Status secureRandom(void* buffer, size_t size) {
  auto* p = static_cast<unsigned char*>(buffer);
  while (size > 0) {
    ssize_t n = ::getrandom(p, size, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return sysError("getrandom", "", errno);
    }
    p += n;
    size -= static_cast<size_t>(n);
  }
  return {};
}

}  // namespace zelvo::platform
