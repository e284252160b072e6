#include "core/qr_code.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#ifndef _WIN32
#include "support/cli.hpp"
#include "support/temp_dir.hpp"
#endif

namespace zelvo::qr {
namespace {

TEST(QrCode, TheSmallestVersionThatHoldsTheText) {
  const std::string link = "https://liteapp.weixin.qq.com/q/7GiQu1?qrcode=3f9c0a4e5b6d7e8f&bot_type=3";
  EXPECT_EQ(encode("A", Ecc::High)->version, 1);
  EXPECT_EQ(encode(link, Ecc::Low)->version, 4);
  EXPECT_EQ(encode(std::string(2953, 'x'), Ecc::Low)->version, 40);  // the largest there is
  EXPECT_FALSE(encode(std::string(2954, 'x'), Ecc::Low));
  const std::string printed = halfBlocks(*encode("A", Ecc::Medium));
  EXPECT_EQ(std::count(printed.begin(), printed.end(), '\n'), 12);  // 21 modules and the quiet zone, two rows a line
}

#ifndef _WIN32

// The half blocks as a picture: each module 4 pixels, light where a block is
// drawn, dark where the terminal's ground shows, with dark around it all.
std::string pictureOf(const std::string& blocks) {
  std::vector<std::string> rows;
  std::string top, bottom;
  size_t i = 0;
  while (i < blocks.size()) {
    if (blocks[i] == '\n') {
      rows.push_back(top);
      rows.push_back(bottom);
      top.clear();
      bottom.clear();
      ++i;
      continue;
    }
    const std::string_view rest(blocks.data() + i, blocks.size() - i);
    if (rest.starts_with("█")) top += '1', bottom += '1', i += 3;
    else if (rest.starts_with("▀")) top += '1', bottom += '0', i += 3;
    else if (rest.starts_with("▄")) top += '0', bottom += '1', i += 3;
    else top += '0', bottom += '0', i += 1;
  }
  const int scale = 4, margin = 8;
  const int w = static_cast<int>(rows[0].size()) * scale + 2 * margin, h = static_cast<int>(rows.size()) * scale + 2 * margin;
  std::string pgm = "P5\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n";
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const int r = (y - margin) / scale, c = (x - margin) / scale;
      const bool inside = y >= margin && x >= margin && r < static_cast<int>(rows.size()) && c < static_cast<int>(rows[0].size());
      pgm += inside && rows[static_cast<size_t>(r)][static_cast<size_t>(c)] == '1' ? '\xff' : '\0';
    }
  }
  return pgm;
}

// What a scanner reads from the printed code, for texts that need versions
// from 1 to past 10 (two-byte lengths, version information, many blocks).
TEST(QrCode, WhatIsPrintedScansBackToTheText) {
  if (!std::filesystem::exists("/usr/bin/zbarimg")) GTEST_SKIP() << "needs zbarimg (zbar-tools)";
  test::TempDir d;
  const std::string link = "https://liteapp.weixin.qq.com/q/7GiQu1?qrcode=3f9c0a4e5b6d7e8f&bot_type=3";
  const std::string cases[] = {"A", link, link + std::string(300, 'x'), std::string("中文链接 ") + link};
  for (const std::string& text : cases) {
    for (Ecc ecc : {Ecc::Low, Ecc::Medium, Ecc::High}) {
      auto code = encode(text, ecc);
      ASSERT_TRUE(code) << code.error().message();
      EXPECT_EQ(code->size, 17 + 4 * code->version);
      test::writeText(d / "code.pgm", pictureOf(halfBlocks(*code)));
      auto r = test::runProgram("/usr/bin/zbarimg", {"--raw", "-q", "-Sbinary", d / "code.pgm"});
      EXPECT_EQ(r.status, 0) << text.size() << " bytes, version " << code->version;
      std::string read = r.out;
      if (read.ends_with('\n') && !text.ends_with('\n')) read.pop_back();
      EXPECT_EQ(read, text) << "version " << code->version;
    }
  }
}
#endif

}  // namespace
}  // namespace zelvo::qr
