/*
 * Runs extractDOCX on packages built in memory and written to a temporary folder, then compares
 * the complete Markdown or the exact error. Most tests go through extract(), which also normalizes
 * the Markdown; the failure tests call the reader directly to see its errors and warnings. The
 * fixtures combine a document part with numbering, styles, relationships, headers or notes, since
 * a paragraph's label or link is often decided in another part. The expected strings are whole
 * outputs, so a change in spacing or escaping shows up here as well.
 */
#include <gtest/gtest.h>

#include "skills/vedudodi/readers/docx_numbering.hpp"
#include "skills/vedudodi/fixtures.hpp"
#include "skills/vedudodi/readers.hpp"
#include "skills/vedudodi/text_functions.hpp"

namespace zelvo::vedudodi {
namespace {

using test::para;
using test::wdoc;

// The text is inserted as raw XML, which lets a caller close the run text and slip in a line
// break, as the "x", "y" item does.
std::string listPara(const std::string& numId, int ilvl, const std::string& text) {
  return "<w:p><w:pPr><w:numPr><w:ilvl w:val=\"" + std::to_string(ilvl) + "\"/><w:numId w:val=\"" + numId +
         "\"/></w:numPr></w:pPr><w:r><w:t>" + text + "</w:t></w:r></w:p>";
}

// A failed read is recorded without stopping the test, and the empty string returned then makes
// the caller's comparison fail too. The temporary folder lives until the return, after the file
// has been read.
std::string extract(const std::vector<std::pair<std::string, std::string>>& parts) {
  zelvo::test::TempDir d;
  test::writeZip(d / "f.docx", parts);
  auto r = extractDOCX(d / "f.docx");
  EXPECT_TRUE(r) << r.error().message();
  return r ? normalizeMarkdown(r->markdown) : "";
}

// A paragraph names a w:num, which in turn names the abstract list holding the formats: 5 leads to
// 1 and 6 leads to 2. The ids differ on purpose, so looking up the abstract list directly by numId
// would fail. Level 2 of the first list has an empty format.
const std::string kNumbering =
    "<w:numbering xmlns:w=\"x\"><w:abstractNum w:abstractNumId=\"1\"><w:lvl w:ilvl=\"0\"><w:numFmt w:val=\"decimal\"/>"
    "</w:lvl><w:lvl w:ilvl=\"1\"><w:numFmt w:val=\"bullet\"/></w:lvl><w:lvl w:ilvl=\"2\"><w:numFmt w:val=\"\"/></w:lvl>"
    "</w:abstractNum><w:abstractNum w:abstractNumId=\"2\"><w:lvl w:ilvl=\"1\"><w:numFmt w:val=\"lowerRoman\"/></w:lvl>"
    "</w:abstractNum><w:num w:numId=\"5\"><w:abstractNumId w:val=\"1\"/></w:num>"
    "<w:num w:numId=\"6\"><w:abstractNumId w:val=\"2\"/></w:num></w:numbering>";

TEST(DocxReader, ListsWithLevelsAndFormats) {
  std::string md = extract({
      {"word/numbering.xml", kNumbering},
      {"word/document.xml",
       wdoc(listPara("5", 0, "first") + listPara("5", 1, "nested") + listPara("6", 1, "roman") +
            listPara("0", 0, "plain") + listPara("9", 0, "unknown numbering") +
            "<w:p><w:pPr><w:numPr><w:ilvl w:val=\"2\"/><w:numId w:val=\"5\"/></w:numPr></w:pPr><w:r><w:t>two</w:t>"
            "<w:br/><w:t>lines</w:t></w:r></w:p>" +
            listPara("6", 1, "x</w:t><w:br/><w:t>y"))},
  });
  // Each level indents by two spaces. numId 0 means no list, while the undefined 9 still gets a
  // bullet. A line break continues under the item's text: "ii. " at level 1 takes 2 + 4 columns,
  // so "y" is indented by six. That item is ii because the counter of list 6 survives the
  // paragraphs in between.
  EXPECT_EQ(md,
            "1. first\n\n  - nested\n\n  i. roman\n\nplain\n\n- unknown numbering\n\n    - two\n      lines\n\n"
            "  ii. x\n      y");
}

// Labels as Word shows them: lvlText with its placeholders in each level's
// format, counters per abstract list, restarts, start overrides, and
// numbering that comes from a paragraph style.
TEST(DocxReader, WordListLabels) {
  // Each level starts at 1; extra is placed inside the level, for a restart rule, a linked style
  // or legal numbering.
  auto lvl = [](int i, const std::string& fmt, const std::string& text, const std::string& extra = "") {
    return "<w:lvl w:ilvl=\"" + std::to_string(i) + "\"><w:start w:val=\"1\"/><w:numFmt w:val=\"" + fmt +
           "\"/><w:lvlText w:val=\"" + text + "\"/>" + extra + "</w:lvl>";
  };
  // w:num 1 and 4 share abstract list 1, and 4 adds a start override of 5. That pair shows whether
  // counters belong to the abstract list or to the w:num.
  const std::string numbering =
      "<w:numbering>"
      "<w:abstractNum w:abstractNumId=\"1\">" + lvl(0, "lowerLetter", "%1)") + "</w:abstractNum>"
      "<w:abstractNum w:abstractNumId=\"2\">" + lvl(0, "decimal", "%1.") + lvl(1, "decimal", "%1.%2") +
      lvl(2, "decimal", "%1.%2.%3", "<w:lvlRestart w:val=\"1\"/>") + "</w:abstractNum>"
      "<w:abstractNum w:abstractNumId=\"3\">" + lvl(0, "chineseCounting", "%1、", "<w:pStyle w:val=\"H1\"/>") +
      lvl(1, "chineseCounting", "（%2）", "<w:pStyle w:val=\"H2\"/>") + "</w:abstractNum>"
      "<w:abstractNum w:abstractNumId=\"4\">" + lvl(0, "upperRoman", "%1.") + lvl(1, "decimalEnclosedCircle", "%2") +
      lvl(2, "lowerRoman", "%1.%2.%3", "<w:isLgl/>") + "</w:abstractNum>"
      "<w:num w:numId=\"1\"><w:abstractNumId w:val=\"1\"/></w:num>"
      "<w:num w:numId=\"2\"><w:abstractNumId w:val=\"2\"/></w:num>"
      "<w:num w:numId=\"3\"><w:abstractNumId w:val=\"3\"/></w:num>"
      "<w:num w:numId=\"4\"><w:abstractNumId w:val=\"1\"/><w:lvlOverride w:ilvl=\"0\"><w:startOverride w:val=\"5\"/>"
      "</w:lvlOverride></w:num>"
      "<w:num w:numId=\"5\"><w:abstractNumId w:val=\"4\"/></w:num></w:numbering>";
  // The styles name list 3 but no level. The level comes from the numbering part, where H1 is
  // linked to level 0 and H2 to level 1. H2x has no numbering of its own and gets it through
  // basedOn.
  const std::string styles =
      "<w:styles><w:style w:styleId=\"H1\"><w:pPr><w:numPr><w:numId w:val=\"3\"/></w:numPr></w:pPr></w:style>"
      "<w:style w:styleId=\"H2\"><w:pPr><w:numPr><w:numId w:val=\"3\"/></w:numPr></w:pPr></w:style>"
      "<w:style w:styleId=\"H2x\"><w:basedOn w:val=\"H2\"/></w:style></w:styles>";
  auto styled = [](const std::string& style, const std::string& text) {
    return "<w:p><w:pPr><w:pStyle w:val=\"" + style + "\"/></w:pPr><w:r><w:t>" + text + "</w:t></w:r></w:p>";
  };
  // The empty third item of list 1 prints nothing but still uses up c), so "plum" becomes d).
  // Later, list 4 starts at e) and moves on to f), and the next item of list 1 continues with g).
  std::string body = listPara("1", 0, "apple") + listPara("1", 0, "pear") + listPara("1", 0, "") + listPara("1", 0, "plum") +
                     listPara("2", 0, "Scope") + listPara("2", 1, "Terms") + listPara("2", 1, "Rules") +
                     listPara("2", 2, "Detail") + listPara("2", 0, "Next") + listPara("2", 2, "Deep first") +
                     listPara("2", 1, "Sub") + listPara("2", 2, "Deep kept") +
                     styled("H1", "总则") + styled("H2", "目的") + styled("H2x", "范围") + styled("H1", "要求") +
                     styled("H2", "一般") + listPara("4", 0, "restarted") + listPara("4", 0, "again") +
                     listPara("1", 0, "shared") + listPara("5", 0, "Part") + listPara("5", 1, "circled") +
                     listPara("5", 2, "legal");
  // "Deep first" comes before any level 1 item under 2, so that place shows 0: 2.0.1. lvlRestart 1
  // resets level 2 only after a level 0 item, so "Sub" does not reset it and "Deep kept" is 2.1.2
  // instead of 2.1.1. With isLgl the upper levels turn decimal, giving 1.1.1 where the formats
  // alone would give I.①.i.
  EXPECT_EQ(extract({{"word/numbering.xml", numbering}, {"word/styles.xml", styles}, {"word/document.xml", wdoc(body)}}),
            "a) apple\n\nb) pear\n\nd) plum\n\n"
            "1. Scope\n\n  1.1 Terms\n\n  1.2 Rules\n\n    1.2.1 Detail\n\n2. Next\n\n    2.0.1 Deep first\n\n"
            "  2.1 Sub\n\n    2.1.2 Deep kept\n\n"
            "一、 总则\n\n  （一） 目的\n\n  （二） 范围\n\n二、 要求\n\n  （一） 一般\n\n"
            "e) restarted\n\nf) again\n\ng) shared\n\nI. Part\n\n  ① circled\n\n    1.1.1 legal");
}

TEST(DocxReader, ListNumberFormats) {
  struct Case {
    int n;
    const char* format;
    const char* want;
  } cases[] = {{3, "decimal", "3"},           {7, "decimalZero", "07"},         {28, "lowerLetter", "bb"},
               {4, "upperLetter", "D"},       {14, "lowerRoman", "xiv"},        {1994, "upperRoman", "MCMXCIV"},
               {10, "chineseCounting", "十"}, {11, "chineseCounting", "十一"}, {21, "chineseCountingThousand", "二十一"},
               {105, "chineseCounting", "一百零五"}, {3, "ideographTraditional", "丙"}, {11, "ideographTraditional", "甲"},
               {3, "decimalEnclosedCircle", "③"}, {21, "decimalEnclosedCircle", "21"}, {2, "decimalEnclosedParen", "⑵"},
               {12, "decimalFullWidth", "１２"}, {22, "ordinal", "22nd"},       {5, "unknownFormat", "5"},
               {3, "chineseLegalSimplified", "叁"}};
  // Letters repeat after z: 26 is z, 27 aa, 28 bb. The ten traditional stems start over, so 11 is
  // the first one again. Circled numbers end at 20, so 21 falls back to plain digits, as does a
  // format that is not known.
  for (const auto& c : cases) EXPECT_EQ(listNumberText(c.n, c.format), c.want) << c.n << " " << c.format;
}

TEST(DocxReader, PartsOrderAndLabels) {
  // The parts are stored out of order on purpose, as the reader must sort them itself. An empty
  // body and an endnote holding only a space yield no section.
  std::string md = extract({
      {"word/footer1.xml", "<w:ftr>" + para("foot") + "</w:ftr>"},
      {"word/header2.xml", "<w:hdr>" + para("h2") + "</w:hdr>"},
      {"word/header10.xml", "<w:hdr>" + para("h10") + "</w:hdr>"},
      {"word/header.xml", "<w:hdr>" + para("plain header") + "</w:hdr>"},
      {"word/comments.xml", "<w:comments><w:comment>" + para("note") + "</w:comment></w:comments>"},
      {"word/document.xml", wdoc("")},
      {"word/endnotes.xml", "<w:endnotes><w:endnote>" + para(" ") + "</w:endnote></w:endnotes>"},
  });
  // Headers come first, then comments, then footers. Header 10 stands before Header 2 because part
  // names are ordered as text, and a name without a number gives a label without one.
  EXPECT_EQ(md,
            "## Header\n\nplain header\n\n## Header 10\n\nh10\n\n## Header 2\n\nh2\n\n## Comments\n\nnote\n\n"
            "## Footer 1\n\nfoot");
}

TEST(DocxReader, HyperlinksTablesRevisionsTextBoxes) {
  // rId3 is not marked External, so its target is resolved against the folder of the document part
  // and becomes word/media/image1.png.
  std::string rels =
      "<Relationships><Relationship Id=\"rId1\" Target=\"http://x.org/a_b\" TargetMode=\"External\"/>"
      "<Relationship Id=\"rId2\" Target=\"https://same.org\" TargetMode=\"External\"/>"
      "<Relationship Id=\"rId3\" Target=\"media/image1.png\"/></Relationships>";
  std::string body =
      "<w:p><w:hyperlink r:id=\"rId1\"><w:r><w:t>Site</w:t></w:r></w:hyperlink></w:p>"
      "<w:p><w:hyperlink r:id=\"rId2\"><w:r><w:t>https://same.org</w:t></w:r></w:hyperlink></w:p>"
      "<w:p><w:hyperlink w:anchor=\"_Toc12\"><w:r><w:t>Intro</w:t></w:r></w:hyperlink></w:p>"
      "<w:p><w:hyperlink r:id=\"rId3\"><w:r><w:t>pic</w:t></w:r></w:hyperlink></w:p>"
      "<w:tbl><w:tr><w:tc><w:tcPr><w:tcW/></w:tcPr>" + para("Name") + "</w:tc><w:tc>" + para("Age") +
      "</w:tc></w:tr><w:tr><w:tc>" + para("Bob") + "</w:tc><w:tc>" + para("") +
      "</w:tc></w:tr><w:tr></w:tr><w:tr><w:tc>" + para("a") + para("b") + "</w:tc></w:tr></w:tbl>"
      "<w:p><w:r><w:t xml:space=\"preserve\">kept </w:t></w:r><w:del><w:r><w:delText>gone</w:delText></w:r></w:del>"
      "<w:ins><w:r><w:t>added</w:t></w:r></w:ins><w:r><w:tab/><w:t>a*b_c|d</w:t><w:noBreakHyphen/></w:r>"
      "<w:r><w:instrText>HYPERLINK x</w:instrText></w:r></w:p>"
      "<w:p><w:r><w:t>Box:</w:t><mc:AlternateContent><mc:Choice><w:drawing><wps:txbx><w:txbxContent>" +
      para("inside") + "</w:txbxContent></wps:txbx></w:drawing></mc:Choice><mc:Fallback><w:pict><v:textbox>"
      "<w:txbxContent>" + para("inside") + "</w:txbxContent></v:textbox></w:pict></mc:Fallback></mc:AlternateContent>"
      "</w:r></w:p>";
  std::string md = extract({{"word/document.xml", wdoc(body)}, {"word/_rels/document.xml.rels", rels}});
  // A link whose text equals its target is printed once. In the table, the empty row vanishes,
  // Bob's empty last cell leaves no trailing tab, and two paragraphs in a cell are joined with
  // <br>. Deleted text and field instructions are dropped, inserted text stays, and a tab inside a
  // paragraph becomes four spaces, so it cannot pass for a cell break.
  EXPECT_EQ(md,
            "Site (http://x.org/a\\_b)\n\nhttps://same.org\n\nIntro (#\\_Toc12)\n\npic (word/media/image1.png)\n\n"
            "Name\tAge\nBob\na<br>b\n\nkept added    a\\*b\\_c\\|d-\n\nBox:inside");
}

// A text box stored as a drawing and as its fallback is read once: the first
// choice whose namespaces are read, else the fallback.
TEST(DocxReader, AlternateContentIsReadOnce) {
  // The parentheses stand outside the alternate block, so an empty result still shows as "()" and
  // text read twice would show between them.
  auto box = [](const std::string& choices, const std::string& fallback) {
    return "<w:p><w:r><w:t>(</w:t><mc:AlternateContent>" + choices + "<mc:Fallback>" + fallback +
           "</mc:Fallback></mc:AlternateContent><w:t>)</w:t></w:r></w:p>";
  };
  auto choice = [](const std::string& req, const std::string& text) {
    return "<mc:Choice Requires=\"" + req + "\"><w:drawing><wps:txbx><w:txbxContent>" + para(text) +
           "</w:txbxContent></wps:txbx></w:drawing></mc:Choice>";
  };
  const std::string fallback = "<w:pict><v:textbox><w:txbxContent>" + para("old") + "</w:txbxContent></v:textbox></w:pict>";
  // In order: a readable choice wins; an unreadable one is passed over for the next, whose two
  // required prefixes are both read; with no readable choice the fallback is used; an empty
  // fallback leaves nothing. The nested block must pick its own branch without upsetting the outer
  // choice, so neither "inner-old" nor "old" may appear.
  std::string body = box(choice("wps", "new"), fallback) + box(choice("aink", "ink") + choice("wps wp14", "second"), fallback) +
                     box(choice("cx1", "chart"), fallback) + box(choice("am3d", "model"), "") +
                     // A chosen branch that holds another block.
                     box("<mc:Choice Requires=\"wpg\"><mc:AlternateContent>" + choice("wps", "inner") +
                             "<mc:Fallback>" + para("inner-old") + "</mc:Fallback></mc:AlternateContent></mc:Choice>",
                         fallback);
  // Headers have to follow the same rule as the document body.
  std::string header = "<w:hdr>" + box(choice("wps", "head"), fallback) + "</w:hdr>";
  EXPECT_EQ(extract({{"word/document.xml", wdoc(body)}, {"word/header1.xml", header}}),
            "(new)\n\n(second)\n\n(old)\n\n()\n\n(inner)\n\n## Header 1\n\n(head)");
}

TEST(DocxReader, Failures) {
  zelvo::test::TempDir d;
  test::writeZip(d / "styles.docx", {{"word/document.xml", wdoc(para("x"))}, {"word/styles.xml", "<w:styles"}});
  EXPECT_EQ(extractDOCX(d / "styles.docx").error().message(),
            "parse word/styles.xml: XML syntax error: unexpected EOF in start tag");
  // Parts cut short inside open elements fail; a stray end tag does not.
  const std::string styles = "<w:styles><w:style w:styleId=\"a\"><w:name w:val=\"Normal\"/></w:style></w:styles>";
  // Adding 10, the length of "</w:style>", cuts right after a complete style, so only the outer
  // w:styles is left open.
  test::writeZip(d / "cut-styles.docx", {{"word/document.xml", wdoc(para("x"))}, {"word/styles.xml", styles.substr(0, styles.find("</w:style>") + 10)}});
  EXPECT_EQ(extractDOCX(d / "cut-styles.docx").error().message(), "parse word/styles.xml: XML syntax error: unexpected EOF");
  const std::string doc = wdoc(para("x") + para("y"));
  // The cut falls after the first whole paragraph. That text was readable, yet the result must be
  // an error and not a document that silently lacks its end.
  test::writeZip(d / "cut-doc.docx", {{"word/document.xml", doc.substr(0, doc.find("</w:p>") + 6)}});
  EXPECT_EQ(extractDOCX(d / "cut-doc.docx").error().message(), "render word/document.xml: XML syntax error: unexpected EOF");
  test::writeZip(d / "stray.docx", {{"word/document.xml", wdoc(para("x") + "</w:tbl>" + para("y"))}});
  EXPECT_EQ(extractDOCX(d / "stray.docx")->markdown, "x\n\ny");
  // A styles part that exists but is empty is an error, although other tests here read documents
  // with no styles part at all.
  test::writeZip(d / "empty-styles.docx", {{"word/document.xml", wdoc(para("x"))}, {"word/styles.xml", ""}});
  EXPECT_EQ(extractDOCX(d / "empty-styles.docx").error().message(), "parse word/styles.xml: empty XML document");
  test::writeZip(d / "none.docx", {{"word/other.xml", "<x/>"}});
  EXPECT_EQ(extractDOCX(d / "none.docx").error().message(), "no readable Word XML parts found in .docx file");
  zelvo::test::writeText(d / "plain.docx", "not a zip");
  // rfind with position 0 tests only whether the message starts this way; the detail after the
  // prefix is left open.
  EXPECT_EQ(extractDOCX(d / "plain.docx").error().message().rfind("open .docx zip: ", 0), 0u);
  // Broken relationships cost only link targets, so they end up as a warning and the text is still
  // delivered.
  test::writeZip(d / "badrels.docx", {{"word/document.xml", wdoc(para("x"))}, {"word/_rels/document.xml.rels", ""}});
  auto r = extractDOCX(d / "badrels.docx");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->warnings,
            Warnings{"parse relationships for word/document.xml: empty XML document"});
}

}  // namespace
}  // namespace zelvo::vedudodi

namespace zelvo::vedudodi {
namespace {

// Damaged packages end in a clear error, never a crash or a partial read.
TEST(DocxReader, TruncatedAndCorruptedArchives) {
  zelvo::test::TempDir d;
  test::writeZip(d / "ok.docx", {{"word/document.xml", test::wdoc(test::para(std::string(5000, 'x')))}});
  std::string bytes = zelvo::test::readText(d / "ok.docx");
  // A ZIP file keeps its directory at the end, so the first half has none and is refused before
  // any part is opened.
  zelvo::test::writeText(d / "half.docx", bytes.substr(0, bytes.size() / 2));
  EXPECT_EQ(extractDOCX(d / "half.docx").error().message(), "open .docx zip: not a valid zip file");
  std::string flipped = bytes;
  // The entry's fixed header takes 30 bytes and the name "word/document.xml" 17, so offset 60 lies
  // beyond both. XOR with a nonzero value is certain to change the byte.
  flipped[60] = static_cast<char>(flipped[60] ^ 0x55);  // inside the compressed document part
  zelvo::test::writeText(d / "flipped.docx", flipped);
  auto r = extractDOCX(d / "flipped.docx");
  ASSERT_FALSE(r);
  // Here the archive opens and the failure is tied to the damaged part. Only the start of the
  // message is fixed, as the wording depends on how the damage is noticed.
  EXPECT_EQ(r.error().message().rfind("open word/document.xml: zip entry ", 0), 0u) << r.error().message();
}

}  // namespace
}  // namespace zelvo::vedudodi
