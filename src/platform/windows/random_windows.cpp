/*
 * Fills a buffer with random bytes from the system generator, chunk by chunk.
 */
#include <windows.h>
#include <bcrypt.h>

#include <cerrno>

#include "platform/random.hpp"

namespace zelvo::platform {

Status secureRandom(void* buffer, size_t size) {
  auto* p = static_cast<unsigned char*>(buffer);
  while (size > 0) {
    // The API takes a 32-bit length, so a larger size_t is split; size 0 skips the loop and
    // succeeds.
    const ULONG chunk = static_cast<ULONG>(size > 0x10000000 ? 0x10000000 : size);
    if (!BCRYPT_SUCCESS(::BCryptGenRandom(nullptr, p, chunk, BCRYPT_USE_SYSTEM_PREFERRED_RNG))) {
      return sysError("BCryptGenRandom", "", EIO);
    }
    p += chunk;
    size -= chunk;
  }
  return {};
}

}  // namespace zelvo::platform
