#pragma once
// FNV-1a: a stable 64-bit name for a text (file names, keys), not for security.

#include <cstdint>
#include <string_view>

namespace zelvo {

inline uint64_t fnv1a(std::string_view s) {
  uint64_t h = 1469598103934665603ull;
  for (unsigned char c : s) h = (h ^ c) * 1099511628211ull;
  return h;
}

}  // namespace zelvo
