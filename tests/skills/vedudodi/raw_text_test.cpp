/*
 * Pins the fallback that digs readable text out of raw bytes: how a string is scored, how long a
 * run must be to count, and which candidate wins.
 */
#include "skills/vedudodi/raw_text.hpp"

#include <gtest/gtest.h>

namespace zelvo::vedudodi {
namespace {

// Low byte first, with no mark or terminator.
std::string utf16(std::u16string_view s) {
  std::string out;
  for (char16_t c : s) {
    out += static_cast<char>(c & 0xFF);
    out += static_cast<char>(c >> 8);
  }
  return out;
}

TEST(RawText, QualityScore) {
  EXPECT_EQ(textQualityScore("中文"), 12);
  EXPECT_EQ(textQualityScore("ab1"), 15);
  EXPECT_EQ(textQualityScore("a b"), 12);
  EXPECT_EQ(textQualityScore("\xEF\xBF\xBD"), -12);
  EXPECT_EQ(textQualityScore("  "), kScoreFloor);
  EXPECT_EQ(textQualityScore("€€"), -6);
}

TEST(RawText, RunThresholdsAndDuplicates) {
  // Five UTF-16 characters are too few and six are enough; for single bytes the limit lies between
  // eleven and twelve.
  EXPECT_TRUE(scanUTF16Segments(utf16(u"abcde") + std::string("\x01\x00", 2), 0).empty());
  EXPECT_EQ(scanUTF16Segments(utf16(u"abcdef"), 0), std::vector<std::string>{"abcdef"});
  EXPECT_TRUE(scanSingleByteSegments("0123456789a\x01").empty());
  EXPECT_EQ(scanSingleByteSegments("\x02" "0123456789ab\x01"), std::vector<std::string>{"0123456789ab"});
  std::string both = utf16(u"Hello there, world") + std::string(4, '\0') + "Hello there, world";
  std::string scanned = scanRawDOCText(both);
  size_t first = scanned.find("Hello there, world");
  ASSERT_NE(first, std::string::npos);
  EXPECT_EQ(scanned.find("Hello there, world", first + 1), std::string::npos);
}

TEST(RawText, CandidatesAndWindows1252) {
  // Equal scores keep the earlier candidate.
  auto best = pickBestTextCandidate({{"short", "abcde"}, {"first", "abcdef"}, {"second", "abcdef"}});
  EXPECT_EQ(best.source, "first");
  // Seven characters, but only five once trimmed, so no candidate qualifies.
  EXPECT_EQ(pickBestTextCandidate({{"short", " abcde "}}).source, "");
  // 0x81 has no Windows-1252 character and becomes U+0081.
  EXPECT_EQ(decodeWindows1252("\x80\x81 \xe9"), "€\xc2\x81 é");
}

}  // namespace
}  // namespace zelvo::vedudodi
