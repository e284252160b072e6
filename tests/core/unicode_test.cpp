#include "core/unicode.hpp"

#include <gtest/gtest.h>

namespace zelvo::text {
namespace {

TEST(Unicode, DecodeRuneRejectsMalformedSequences) {
  struct Case {
    std::string in;
    char32_t r;
    int width;
  } cases[] = {
      {"a", 'a', 1},
      {"é", 0xE9, 2},
      {"中", 0x4E2D, 3},
      {"😀", 0x1F600, 4},
      {"\xc0\xaf", kReplacement, 1},          // overlong
      {"\xed\xa0\x80", kReplacement, 1},      // surrogate
      {"\xf4\x90\x80\x80", kReplacement, 1},  // above U+10FFFF
      {"\xe4\xb8", kReplacement, 1},          // truncated
      {"\x80", kReplacement, 1},
  };
  for (const auto& c : cases) {
    Rune r = decodeRune(c.in);
    EXPECT_EQ(r.r, c.r) << c.in;
    EXPECT_EQ(r.width, c.width) << c.in;
  }
  EXPECT_EQ(toValidUTF8("a\xffz\xe4\xb8"), "a\xef\xbf\xbdz\xef\xbf\xbd\xef\xbf\xbd");
  EXPECT_TRUE(validUTF8("中文"));
  EXPECT_FALSE(validUTF8("\xe4\xb8"));
}

TEST(Unicode, DecodeUTF16LE) {
  EXPECT_EQ(decodeUTF16LE(std::string("A\0-N", 4)), "A中");
  EXPECT_EQ(decodeUTF16LE(std::string("=\xd8\x00\xde", 4)), "😀");
  // An unpaired high surrogate, then a lone low one; the odd final byte is dropped.
  EXPECT_EQ(decodeUTF16LE(std::string("=\xd8" "A\0" "\x00\xdc" "x", 7)), "\xef\xbf\xbd" "A" "\xef\xbf\xbd");
}

TEST(Unicode, TrimBlankAndCase) {
  EXPECT_EQ(trimSpace("\t\u3000 工作\u00a0 \n"), "工作");
  EXPECT_EQ(trimSpace("\xff "), "\xff");
  EXPECT_TRUE(isBlank(" \u2003\r\n"));
  EXPECT_FALSE(isBlank(" \u200b"));  // zero-width space is not white space
  EXPECT_EQ(toLower("ÄBC Σ İ"), "äbc σ i");  // simple mapping, one rune each
  // Invalid bytes (a GBK page read as UTF-8) each become U+FFFD, three bytes:
  // the output outgrows the input threefold, and stays inside its buffer.
  std::string replaced;
  for (int i = 0; i < 4096; ++i) replaced += "\uFFFD";
  EXPECT_EQ(toLower(std::string(4096, '\xFF')), replaced);
  EXPECT_EQ(toLower("A\xD6\xD0" "B"), "a\uFFFD\uFFFD" "b");
  EXPECT_TRUE(equalFold("Picoclaw_ROOT", "picoclaw_root"));
  EXPECT_FALSE(equalFold("abc", "abd"));
}

TEST(Unicode, LowerNeedleSearch) {
  std::string scratch;
  struct Case {
    const char* keyword;
    bool direct;
    const char* hay;
    bool found;
  } cases[] = {
      {"用印", true, "办理用印审批", true},
      {"用印", true, "用 印", false},
      {"Alpha", false, "REVIEW ALPHA", true},
      {"k", false, "\u212a", true},          // Kelvin sign lowers to k
      {"i", false, "\u0130", true},          // dotted capital I lowers to i
      {"σ", false, "ΣΟΦΙΑ", true},
      {"ä", false, "MÄRZ", true},
      {"2026", true, "x2026y", true},
      {"\xff", false, "a\xfe", true},        // invalid bytes meet as U+FFFD
      {"x", false, "", false},
  };
  for (const auto& c : cases) {
    auto n = makeLowerNeedle(c.keyword);
    EXPECT_EQ(n.direct, c.direct) << c.keyword;
    EXPECT_EQ(containsLower(c.hay, n, scratch), c.found) << c.keyword << " in " << c.hay;
  }
}

TEST(Unicode, Classes) {
  EXPECT_TRUE(isLetter(U'中'));
  EXPECT_TRUE(isLetter(U'é'));
  EXPECT_FALSE(isLetter(U'1'));
  EXPECT_TRUE(isDigit(U'٣'));
  EXPECT_FALSE(isDigit(U'Ⅳ'));
  EXPECT_TRUE(isNumber(U'Ⅳ'));
  EXPECT_TRUE(isPunct(U'，'));
  EXPECT_TRUE(isPunct(U'、'));
  EXPECT_TRUE(isSymbol(U'￥'));
  EXPECT_TRUE(isSymbol(U'+'));
  EXPECT_FALSE(isPunct(U'+'));
  EXPECT_TRUE(isSpace(U'\u3000'));
  EXPECT_TRUE(isPrint(U' '));
  EXPECT_FALSE(isPrint(U'\u3000'));
}

}  // namespace
}  // namespace zelvo::text
