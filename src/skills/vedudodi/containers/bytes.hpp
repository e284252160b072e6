#pragma once
// Little-endian integers out of binary formats. Callers check the bounds.

#include <cstdint>
#include <string_view>

namespace zelvo::vedudodi {

inline uint16_t le16(std::string_view d, size_t o) {
  return static_cast<uint16_t>(static_cast<unsigned char>(d[o]) | static_cast<unsigned char>(d[o + 1]) << 8);
}
inline uint32_t le32(std::string_view d, size_t o) { return le16(d, o) | static_cast<uint32_t>(le16(d, o + 2)) << 16; }
inline uint64_t le64(std::string_view d, size_t o) { return le32(d, o) | static_cast<uint64_t>(le32(d, o + 4)) << 32; }

}  // namespace zelvo::vedudodi
