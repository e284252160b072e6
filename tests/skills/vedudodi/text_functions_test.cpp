#include "skills/vedudodi/text_functions.hpp"

#include <gtest/gtest.h>

namespace zelvo::vedudodi {
namespace {

TEST(VedudodiText, Normalisers) {
  struct Case {
    std::string in, markdown, plain;
  } cases[] = {
      {"a  \nb \nc\t", "a  \nb\nc", "a\nb\nc"},
      {"\n\n p1\n\n\n\np2\n\n", " p1\n\np2", "p1\n\np2"},
      {"x\ry\r\nz", "x\ny\nz", "x\ny\nz"},
      {std::string("a\0b\x01\xef\xbb\xbf\xc2\x85" "c\xc2\xa0" "d\xff", 14), "abc d\xef\xbf\xbd", "abc d\xef\xbf\xbd"},
      {"\u3000\n", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(normalizeMarkdown(c.in), c.markdown) << c.in;
    EXPECT_EQ(normalizePlainText(c.in), c.plain) << c.in;
  }
  EXPECT_EQ(cleanupDOCText("a\x07" "b\x0b" "c\x1e" "d\x1f" "e\x02" "f"), "a\tb\nc-d-ef");
  // A field shows its result, never its instruction; fields nest, and one
  // without a result shows nothing.
  EXPECT_EQ(cleanupDOCText("Figure \x13 SEQ \"Figure\" \\* ARABIC \x14" "1\x15: map"), "Figure 1: map");
  EXPECT_EQ(cleanupDOCText("see \x13 REF a \x13 PAGE \x14" "2\x15 \x14" "p. 2\x15."), "see p. 2.");
  EXPECT_EQ(cleanupDOCText("x\x13 TOC \\o \x15y"), "xy");
}

TEST(VedudodiText, EscapingHeadingsTitles) {
  EXPECT_EQ(escapeMarkdownText("a_b|c"), "a\\_b\\|c");
  EXPECT_EQ(escapeMarkdownText("\\`*_[]|~<>\xc2\xa0"), "\\\\\\`\\*\\_\\[\\]\\|\\~\\<\\> ");
  EXPECT_EQ(markdownHeading(0, "  x  "), "# x");
  EXPECT_EQ(markdownHeading(2, "a*b"), "## a\\*b");
  EXPECT_EQ(documentTitleFromPath("/x/.pdf"), "文档标题");
  EXPECT_EQ(documentTitleFromPath("C:\\d\\Budget.xlsx"), "Budget");
  EXPECT_EQ(formatOrdinalSection("sheet", 2, " \n"), "## sheet2");
  EXPECT_EQ(formatOrdinalSection("page", 10, " body "), "## page10\n\nbody");
  EXPECT_EQ(formatTitledMarkdown("T", ""), "# T");
  EXPECT_EQ(formatPagedMarkdown("T", {"a", ""}), "# T\n\n## page1\n\na\n\n## page2");
  EXPECT_EQ(extensionOf("/a/REPORT.DOCX"), ".docx");
  EXPECT_EQ(extensionOf("a.b\\c"), "");
  EXPECT_EQ(extensionOf("a.b/c"), "");
}

TEST(VedudodiText, Tables) {
  EXPECT_EQ(buildMarkdownTable({{"A", "B", ""}, {"1"}}), "| A | B |\n| --- | --- |\n| 1 |   |");
  EXPECT_EQ(normalizeTableCell("x\r\n\r\n y "), "x<br>y");
  EXPECT_EQ(normalizeTableCell("a|b"), "a\\|b");
  EXPECT_EQ(buildMarkdownTable({{" ", ""}, {}}), "");
  EXPECT_EQ(buildMarkdownTable({{"", "h"}, {"x"}}), "|   | h |\n| --- | --- |\n| x |   |");
  Warnings w{"one"};
  appendUniqueWarnings(w, {"one ", " ", "two", "two"});
  EXPECT_EQ(w, (Warnings{"one", "two"}));
}

}  // namespace
}  // namespace zelvo::vedudodi
