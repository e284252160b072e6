#include "desktop/tray_icon.hpp"

#include <cstdint>

namespace zelvo::desktop {

namespace {

uint32_t le16(std::span<const unsigned char> b, size_t at) { return b[at] | (b[at + 1] << 8); }
uint32_t le32(std::span<const unsigned char> b, size_t at) {
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (uint32_t(b[at + 3]) << 24);
}

}  // namespace

Result<std::span<const unsigned char>> trayIconImageBytes(std::span<const unsigned char> ico) {
  if (ico.size() < 22) return Error("embedded icon is invalid");
  const uint32_t count = le16(ico, 4);
  if (count == 0) return Error("embedded icon does not contain any images");
  std::span<const unsigned char> best;
  uint64_t bestArea = 0;
  bool chosen = false;
  for (uint32_t i = 0; i < count; ++i) {
    const size_t at = 6 + 16 * size_t(i);
    if (ico.size() < 22 + 16 * size_t(i)) return Error("embedded icon entry is truncated");
    const uint64_t width = ico[at] ? ico[at] : 256, height = ico[at + 1] ? ico[at + 1] : 256;
    const uint64_t size = le32(ico, at + 8), offset = le32(ico, at + 12);
    if (size == 0) continue;
    if (offset + size > ico.size()) return Error("embedded icon image is out of range");
    const uint64_t area = width * height;
    if (area >= bestArea) {
      best = ico.subspan(offset, size);
      chosen = true;
    }
    bestArea = std::max(bestArea, area);
  }
  if (!chosen) return Error("embedded icon does not contain a usable image");
  return best;
}

}  // namespace zelvo::desktop
