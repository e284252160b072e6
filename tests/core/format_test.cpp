#include "core/format.hpp"

#include <gtest/gtest.h>

namespace zelvo {
namespace {

TEST(Quote, EscapesLikeTheFormattingVerb) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"nope", R"("nope")"},
      {"", R"("")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
      {std::string("\x00\x1b\x7f", 3), R"("\x00\x1b\x7f")"},
      {"工作日志 ✓", "\"工作日志 ✓\""},
      {"\xc2\xa0|\xe3\x80\x80", R"("\u00a0|\u3000")"},  // non-ASCII spaces are not printable
      {"\xe2\x80\x8b", R"("\u200b")"},                   // format character
      {"\xf3\xa0\x80\x81", R"("\U000e0001")"},
      {"bad\xff", R"("bad\xff")"},
      {"\xef\xbf\xbd", "\"\xef\xbf\xbd\""},  // a real U+FFFD stays
  };
  for (const auto& c : cases) EXPECT_EQ(quote(c.in), c.want) << c.want;
}

TEST(FormatList, BracketsAndBlanks) {
  EXPECT_EQ(formatList({}), "[]");
  EXPECT_EQ(formatList({"a"}), "[a]");
  EXPECT_EQ(formatList({"-logdir", "/x y", ""}), "[-logdir /x y ]");
}

}  // namespace
}  // namespace zelvo
