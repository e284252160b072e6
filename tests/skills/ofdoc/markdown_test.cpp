/*
 * Checks the Markdown reader one stage at a time, with strings in memory and no files. A document
 * is first split into front matter and body, the body is cut into blocks, and a leading top
 * heading may be lifted out as the title. Lines of a paragraph are joined and inline markup is
 * stripped to plain text along the way. Because the stages are tested apart, a failing case points
 * to the stage that broke.
 */
#include "skills/ofdoc/markdown.hpp"

#include <gtest/gtest.h>

namespace zelvo::ofdoc {
namespace {

TEST(OfdocMarkdown, FrontMatterValues) {
  // A # starts a comment only after a space and outside quotes, so "文件#1 号" survives whole. Single
  // quotes know just the doubled quote, while double quotes take escapes: \x41 and octal \101 both
  // give A.
  struct Case {
    std::string line, want;
  } cases[] = {
      {"红头: \"澄岭市人民政府文件\" # 注释", "澄岭市人民政府文件"},
      {"红头: 文件#1 号", "文件#1 号"},
      {"红头: 'It''s'", "It's"},
      {"红头: \"a # b\"", "a # b"},
      {"红头: \"tab\\there \\\"q\\\" \\u4e2d\\x41\\101\"", "tab\there \"q\" 中AA"},
      {"红头:   plain   ", "plain"},
      {"红头: 'x' # c", "x"},
  };
  for (const auto& c : cases) {
    auto fm = parseFrontMatter(c.line);
    ASSERT_TRUE(fm) << c.line << ": " << fm.error().message();
    EXPECT_EQ(fm->redHead, c.want) << c.line;
  }
  // Comment lines and unknown keys are passed over. 标题 and 主标题 fill the same field, and here the
  // later one, F, stands.
  auto all = parseFrontMatter("# comment\n发文字号: A\n签发人: B\n密级: C\n紧急程度: D\n标题: E\n主标题: F\nother: x\n");
  ASSERT_TRUE(all);
  EXPECT_EQ(all->documentNumber, "A");
  EXPECT_EQ(all->signer, "B");
  EXPECT_EQ(all->classification, "C");
  EXPECT_EQ(all->urgency, "D");
  EXPECT_EQ(all->title, "F");

  // Only the ASCII colon separates key from value, and the key may not be empty. Indented
  // continuation lines are refused, and the message quotes the line with its indent.
  EXPECT_EQ(parseFrontMatter("红头：全角冒号").error().message(), "invalid front matter line: 红头：全角冒号");
  EXPECT_EQ(parseFrontMatter(":x").error().message(), "invalid front matter line: :x");
  EXPECT_EQ(parseFrontMatter("红头: \"bad \\q\"").error().message(), "invalid front matter value for 红头: invalid syntax");
  EXPECT_EQ(parseFrontMatter("红头: a\n  continued").error().message(), "invalid front matter line:   continued");
}

TEST(OfdocMarkdown, DocumentTitleAndFrontMatterSplit) {
  // The byte order mark and the CRs are dropped, and "..." closes the front matter just as "---"
  // does. The leading # heading becomes the title and leaves the block list, so two blocks remain.
  // headingShift records this, but the stored level of ## is still 2.
  auto doc = parseMarkdownDocument("\xEF\xBB\xBF---\r\n红头: R\r\n...\r\n# 标题\r\n## 一\r\n正文\r\n");
  ASSERT_TRUE(doc) << doc.error().message();
  EXPECT_EQ(doc->meta.redHead, "R");
  EXPECT_EQ(doc->title, "标题");
  EXPECT_EQ(doc->headingShift, 1);
  ASSERT_EQ(doc->blocks.size(), 2u);
  EXPECT_EQ(doc->blocks[0].level, 2);

  // A title from the front matter wins, so the # heading stays as an ordinary block and nothing is
  // shifted.
  auto withTitle = parseMarkdownDocument("---\n标题: 前置\n---\n# 标题\n");
  ASSERT_TRUE(withTitle);
  EXPECT_EQ(withTitle->title, "前置");
  EXPECT_EQ(withTitle->headingShift, 0);
  EXPECT_EQ(withTitle->blocks.size(), 1u);

  // A top heading that follows a paragraph is not taken as the title.
  auto paraFirst = parseMarkdownDocument("段落\n\n# 标题\n");
  ASSERT_TRUE(paraFirst);
  EXPECT_EQ(paraFirst->title, "");
  EXPECT_EQ(parseMarkdownDocument("---\n红头: x\n").error().message(), "unterminated YAML front matter");
}

TEST(OfdocMarkdown, Blocks) {
  // Seven # signs or a missing space make no heading, so the first two lines form one paragraph. A
  // fence is closed only by its own kind: the backticks inside the ~~~ block are text, and the end
  // of the input closes that block.
  auto blocks = parseMarkdownBlocks(
      "####### seven\n#no space\n## Two *it*\n2) 第二\n一、中文编号\n  - item **b**\n+ plus\n> 引用\n"
      "```go\n  code *x*\n\n```\n~~~\nunclosed ```\nstill code");
  using K = BlockKind;
  // The fields are kind, level, marker, text and lines. Code keeps its content in lines, with
  // spaces, markup and blank lines untouched, and leaves text empty; the word after the opening
  // fence is not kept.
  std::vector<MarkdownBlock> want = {
      {K::Paragraph, 0, "", "####### seven#no space", {}},
      {K::Heading, 2, "", "Two it", {}},
      {K::Ordered, 0, "2)", "第二", {}},
      {K::Paragraph, 0, "", "一、中文编号", {}},
      {K::Bullet, 0, "", "item b", {}},
      {K::Bullet, 0, "", "plus", {}},
      {K::Paragraph, 0, "", "引用", {}},
      {K::Code, 0, "", "", {"  code *x*", ""}},
      {K::Code, 0, "", "", {"unclosed ```", "still code"}},
  };
  ASSERT_EQ(blocks.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(blockKindName(blocks[i].kind), blockKindName(want[i].kind)) << i;
    EXPECT_EQ(blocks[i].level, want[i].level) << i;
    EXPECT_EQ(blocks[i].marker, want[i].marker) << i;
    EXPECT_EQ(blocks[i].text, want[i].text) << i;
    EXPECT_EQ(blocks[i].lines, want[i].lines) << i;
  }
  // A fence with nothing inside gives no block at all.
  EXPECT_TRUE(parseMarkdownBlocks("```\n```\n").empty());
}

// A space goes in only where both sides of the join are ASCII letters or digits, so Chinese lines
// and "End." get none. In the last case blanks are dropped and markup is stripped before joining:
// x meets 2 and gets its space, which the raw ** would have prevented.
TEST(OfdocMarkdown, ParagraphJoining) {
  EXPECT_EQ(joinParagraphLines({"Hello", "world"}), "Hello world");
  EXPECT_EQ(joinParagraphLines({"第一行", "第二行"}), "第一行第二行");
  EXPECT_EQ(joinParagraphLines({"End.", "Next"}), "End.Next");
  EXPECT_EQ(joinParagraphLines({"  ", "**x**", "", "2"}), "x 2");
}

TEST(OfdocMarkdown, InlineMarkup) {
  // A link label may contain brackets, an empty label leaves nothing, and a link without a target
  // stays as typed. Entities follow HTML: &copy works without its semicolon, &notit; is read as
  // &not plus "it;", number 0 becomes the replacement character and &#x80; the euro sign. Unknown
  // names, single underscores and tags are kept.
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"**粗体** and __bold__", "粗体 and bold"},
      {"*it* ~~del~~ `co*de`", "it del co*de"},
      {"[text](http://x) and ![alt](img.png)", "text and alt"},
      {"[a [b]](u) [](e) [x]() y", "a [b]  [x]() y"},
      {"&amp; &lt;b&gt; &#20013;&#x6587; &copy &notit; &nbsp;|", "& <b> 中文 © ¬it; \u00a0|"},
      {"&#0; &#x80; &bogus; &", "\uFFFD \u20AC &bogus; &"},
      {"\\*lone \\# \\[x\\] \\(y\\) \\_ \\-", "*lone # [x] (y) _ -"},
      {"\\*both\\*", "\\both\\"},  // emphasis is removed before escapes are read
      {"_single_ <b>tag</b>", "_single_ <b>tag</b>"},
      {"  ", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(stripMarkdownInline(c.in), c.want) << c.in;
  // Unmatched openers cost linear time, not quadratic.
  std::string many;
  // Builds 120,000 characters of openers with a single closing bracket at the very end, so a scan
  // that restarted at each opener would show up as a very long run.
  for (int i = 0; i < 20000; ++i) many += "![[**`";
  EXPECT_FALSE(stripMarkdownInline(many + "]").empty());
}

}  // namespace
}  // namespace zelvo::ofdoc
