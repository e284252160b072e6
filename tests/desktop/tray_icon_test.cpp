// Which picture of the ICO file the notification-area icon shows.

#include "desktop/tray_icon.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zelvo::desktop {
namespace {

// Builds small ICO files in memory and checks which image trayIconImageBytes selects from them, or
// which error it returns. The table test feeds it files from ico() with chosen sizes and offsets,
// then compares the result with the input buffer itself. A second test runs the same selection on
// the icon built into the program and reads the header of the PNG it gets.
struct Entry {
  int width, height;
  uint32_t size, offset;
};

// An ICO directory with the given entries, followed by `payload` bytes.
std::vector<unsigned char> ico(const std::vector<Entry>& entries, size_t payload) {
  std::vector<unsigned char> out = {0, 0, 1, 0, static_cast<unsigned char>(entries.size()), 0};
  auto le32 = [&](uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back((v >> (8 * i)) & 0xff);
  };
  for (const Entry& e : entries) {
    // The directory holds each dimension in one byte, so 256 wraps to 0. Planes (1) and bits per
    // pixel (32) follow as little-endian 16-bit values.
    out.insert(out.end(), {static_cast<unsigned char>(e.width % 256), static_cast<unsigned char>(e.height % 256), 0, 0,
                           1, 0, 32, 0});
    le32(e.size);
    le32(e.offset);
  }
  for (size_t i = 0; i < payload; ++i) out.push_back(static_cast<unsigned char>(i));
  return out;
}

TEST(TrayIcon, PicksTheLargestImageAndChecksEveryEntry) {
  struct Case {
    std::string name;
    std::vector<unsigned char> file;
    // Empty means the case must succeed; only then are offset and size compared.
    std::string error;
    size_t offset = 0, size = 0;
  };
  // Where the payload starts after three entries: 6 + 48 = 54. With 20 payload bytes the file ends
  // at 74, so an image of 100 bytes at 54 overruns it.
  const size_t dir3 = 6 + 16 * 3;
  const std::vector<Case> cases = {
      {"too short", std::vector<unsigned char>(21), "embedded icon is invalid"},
      {"no images", ico({}, 16), "embedded icon does not contain any images"},
      {"truncated entry", [] { auto f = ico({{16, 16, 0, 0}}, 10); f[4] = 2; return f; }(),
       "embedded icon entry is truncated"},
      {"all sizes 0", ico({{16, 16, 0, 0}, {32, 32, 0, 0}}, 8), "embedded icon does not contain a usable image"},
      {"out of range beside a good one", ico({{256, 256, 10, uint32_t(dir3)}, {16, 16, 4, uint32_t(dir3)}, {32, 32, 100, uint32_t(dir3)}}, 20),
       "embedded icon image is out of range"},
      {"0 means 256, and the larger wins", ico({{0, 0, 10, uint32_t(dir3)}, {128, 128, 5, uint32_t(dir3 + 10)}, {16, 16, 2, uint32_t(dir3 + 15)}}, 20),
       "", dir3, 10},
      {"a tie goes to the later entry", ico({{32, 32, 4, uint32_t(6 + 32)}, {32, 32, 6, uint32_t(6 + 36)}}, 12), "", 6 + 36, 6},
  };
  for (const Case& c : cases) {
    auto got = trayIconImageBytes(c.file);
    if (!c.error.empty()) {
      ASSERT_FALSE(got) << c.name;
      EXPECT_EQ(got.error().message(), c.error) << c.name;
    } else {
      ASSERT_TRUE(got) << c.name << ": " << got.error().message();
      // Compares addresses, not contents: the result must point into the caller's buffer, which
      // therefore has to outlive it.
      EXPECT_EQ(got->data(), c.file.data() + c.offset) << c.name;
      EXPECT_EQ(got->size(), c.size) << c.name;
    }
  }
}

TEST(TrayIcon, TheEmbeddedIconGivesIts256PixelPng) {
  auto icon = embeddedIcon();
  // Header plus six directory entries, 102 bytes; this also guards the read of the count byte
  // below.
  ASSERT_GE(icon.size(), 6u + 6 * 16);
  EXPECT_EQ(icon[4], 6);
  auto png = trayIconImageBytes(icon);
  ASSERT_TRUE(png) << png.error().message();
  // 24 bytes reach to the end of the IHDR height: 8 of signature, 8 of chunk length and type, 4
  // each for width and height.
  const std::string head(reinterpret_cast<const char*>(png->data()), 24);
  EXPECT_EQ(head.substr(1, 3), "PNG");
  // IHDR width and height, big-endian at 16 and 20.
  EXPECT_EQ(static_cast<unsigned char>(head[18]), 1);  // 256 = 0x100
  EXPECT_EQ(static_cast<unsigned char>(head[22]), 1);
}

}  // namespace
}  // namespace zelvo::desktop
