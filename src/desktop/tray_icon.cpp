/*
 * Picks one picture out of an ICO file held in memory and returns a view into the caller's bytes,
 * so those must outlive the result.
 */
#include "desktop/tray_icon.hpp"

#include <cstdint>

#include "skills/vedudodi/containers/bytes.hpp"

namespace zelvo::desktop {

using vedudodi::le16;
using vedudodi::le32;

Result<std::span<const unsigned char>> trayIconImageBytes(std::span<const unsigned char> bytes) {
  const std::string_view ico(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  // 22 bytes are the 6-byte header plus one 16-byte directory entry.
  if (ico.size() < 22) return Error("embedded icon is invalid");
  const uint32_t count = le16(ico, 4);
  if (count == 0) return Error("embedded icon does not contain any images");
  std::span<const unsigned char> best;
  uint64_t bestArea = 0;
  bool chosen = false;
  for (uint32_t i = 0; i < count; ++i) {
    const size_t at = 6 + 16 * size_t(i);
    if (ico.size() < 22 + 16 * size_t(i)) return Error("embedded icon entry is truncated");
    // A stored side of 0 means 256, which one byte cannot hold.
    const uint64_t width = uint8_t(ico[at]) ? uint8_t(ico[at]) : 256, height = uint8_t(ico[at + 1]) ? uint8_t(ico[at + 1]) : 256;
    const uint64_t size = le32(ico, at + 8), offset = le32(ico, at + 12);
    if (size == 0) continue;
    // Both values were widened from 32 to 64 bits, so the sum cannot wrap and slip under the file
    // size.
    if (offset + size > ico.size()) return Error("embedded icon image is out of range");
    const uint64_t area = width * height;
    if (area >= bestArea) {
      best = bytes.subspan(offset, size);
      chosen = true;
    }
    bestArea = std::max(bestArea, area);
  }
  if (!chosen) return Error("embedded icon does not contain a usable image");
  return best;
}

}  // namespace zelvo::desktop
