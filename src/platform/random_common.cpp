// The parts of random.hpp that every platform shares.

#include "platform/random.hpp"

namespace zelvo::platform {

Result<std::string> randomHex(size_t n) {
  // Two digits come from a byte, so an odd n rounds up: n = 5 draws 3 bytes, makes 6 digits and
  // drops the last.
  std::string bytes((n + 1) / 2, '\0');
  if (auto st = secureRandom(bytes.data(), bytes.size()); !st) return st.error();
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) out += kHex[c >> 4], out += kHex[c & 15];
  out.resize(n);
  return out;
}

bool constantTimeEqual(std::string_view a, std::string_view b) {
  // A length mismatch is recorded here rather than returned early, so the loop still runs over the
  // longer input.
  unsigned char diff = a.size() == b.size() ? 0 : 1;
  const size_t n = a.size() > b.size() ? a.size() : b.size();
  for (size_t i = 0; i < n; ++i) {
    const unsigned char x = i < a.size() ? static_cast<unsigned char>(a[i]) : 0;
    const unsigned char y = i < b.size() ? static_cast<unsigned char>(b[i]) : 0;
    diff |= static_cast<unsigned char>(x ^ y);
  }
  return diff == 0;
}

}  // namespace zelvo::platform
