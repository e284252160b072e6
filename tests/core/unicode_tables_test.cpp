// The generated tables of builds without ICU agree with ICU everywhere.

#include "core/unicode_tables.hpp"

#include <gtest/gtest.h>

#include "core/unicode.hpp"
#include "core/unicode_props.hpp"

namespace zelvo::text {
namespace {

TEST(UnicodeTables, EveryCodePointClassifiesAndMapsAsIcu) {
  size_t differences = 0;
  for (char32_t c = 0; c <= 0x10FFFF && differences < 5; ++c) {
    if (tables::classes(c) != props::classes(c) || tables::whiteSpace(c) != props::whiteSpace(c) ||
        tables::lower(c) != props::lower(c) || tables::upper(c) != props::upper(c) ||
        tables::fold(c) != props::fold(c)) {
      ADD_FAILURE() << "U+" << std::hex << static_cast<uint32_t>(c);
      ++differences;
    }
  }
}

TEST(UnicodeTables, Gb18030DecodesAsIcu) {
  // Every two-byte sequence, and the four-byte ones of the BMP and a few beyond.
  std::string all;
  for (int lead = 0x81; lead <= 0xFE; ++lead) {
    for (int trail = 0x40; trail <= 0xFE; ++trail) {
      if (trail == 0x7F) continue;
      all += static_cast<char>(lead);
      all += static_cast<char>(trail);
    }
  }
  for (long idx = 0; idx < 39420; idx += 7) {
    all += static_cast<char>(0x81 + idx / 12600);
    all += static_cast<char>(0x30 + idx / 1260 % 10);
    all += static_cast<char>(0x81 + idx / 10 % 126);
    all += static_cast<char>(0x30 + idx % 10);
  }
  all += "\x90\x30\x81\x30\xE3\x32\x9A\x35" "ascii";  // U+10000, U+10FFFF
  auto ours = tables::decodeGb18030(all, false, false);
  auto icu = decodeCodePage(all, "GB18030");
  ASSERT_TRUE(icu) << icu.error().message();
  ASSERT_TRUE(ours) << ours.error().message();
  EXPECT_TRUE(*ours == *icu);
  struct Case {
    std::string bytes;
  } bad[] = {{"ab\x81"}, {"\x81\x30\x81"}, {"x\xFF"}, {"\x80"}, {"\x84\x31\xA5\x30"}, {"\xE3\x32\x9A\x36"},
             {"\x81\x20x"}, {"\x81\x30\x20\x30"}, {"\x81\x30\x81\x20"}, {"a\x81\x7F"}, {"\xA1\xA1\xFE"}};
  for (const auto& c : bad) {
    auto a = tables::decodeGb18030(c.bytes, false, false);
    auto b = decodeCodePage(c.bytes, "GB18030");
    ASSERT_EQ(a.has_value(), b.has_value()) << c.bytes;
    if (!a) {
      EXPECT_EQ(a.error().message(), b.error().message());
    }
  }
  auto gbk = tables::decodeGb18030("\xC4\xE3\xBA\xC3\x80", true, false);
  ASSERT_TRUE(gbk);
  EXPECT_EQ(*gbk, "你好€");
}

}  // namespace
}  // namespace zelvo::text
