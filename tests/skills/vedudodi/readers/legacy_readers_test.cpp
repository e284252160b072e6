/*
 * Builds small Word, PowerPoint and PDF files in memory, writes them to a temporary directory and
 * checks the Markdown, source label and warnings the readers return. Byte writers feed the file
 * builders, which pass finished streams to CFBBuilder for the binary Office formats or parts to
 * writeZip for .pptx. Header fields hold offsets and lengths of text placed elsewhere in the same
 * stream, so a fixture's layout and its header have to change together.
 */
#include <gtest/gtest.h>

#include "skills/vedudodi/containers/cfb_builder.hpp"
#include "skills/vedudodi/fixtures.hpp"
#include "skills/vedudodi/readers.hpp"
#include "skills/vedudodi/vedudodi.hpp"

namespace zelvo::vedudodi {
namespace {

using zelvo::test::TempDir;

// Overwrites two bytes in place, low byte first: 0x0804 becomes 04 08. The string must already
// reach past off + 1, since operator[] does not grow it.
void put16(std::string& s, size_t off, uint16_t v) {
  s[off] = static_cast<char>(v & 0xFF);
  s[off + 1] = static_cast<char>(v >> 8);
}
void put32(std::string& s, size_t off, uint32_t v) {
  for (int b = 0; b < 4; ++b) s[off + b] = static_cast<char>((v >> (8 * b)) & 0xFF);
}
std::string le32(uint32_t v) {
  std::string s(4, '\0');
  put32(s, 0, v);
  return s;
}
std::string utf16(std::u16string_view t) {
  std::string out;
  for (char16_t c : t) out += std::string{static_cast<char>(c & 0xFF), static_cast<char>(c >> 8)};
  return out;
}

// A Word 97 file with one piece: UTF-16 text, or 8-bit bytes with a language id.
std::string wordFile(const std::string& pieceBytes, bool compressed, uint16_t lid, uint32_t chars) {
  std::string word(1024, '\0');
  put16(word, 6, lid);
  put16(word, 10, 0x0200);  // the table stream is 1Table
  const uint32_t textAt = 512;
  word.replace(textAt, pieceBytes.size(), pieceBytes);
  // Character positions come first, 0 and the end, then one 8-byte descriptor: 16 bytes in total.
  // chars counts bytes for 8-bit text and code units for UTF-16.
  std::string plc = le32(0) + le32(chars);
  std::string pcd(8, '\0');
  // Bit 30 marks an 8-bit piece, whose offset is stored doubled: text at 512 gives 0x40000400 when
  // compressed and a plain 512 otherwise.
  put32(pcd, 2, compressed ? (0x40000000u | (textAt * 2)) : textAt);
  plc += pcd;
  // A type 1 block with two bytes of data stands before the type 2 piece table, so a reader has to
  // step over it by its length. The explicit count 5 keeps the embedded zero, which would
  // otherwise cut the literal short.
  std::string clx = std::string("\x01\x02\x00xy", 5) + "\x02" + le32(static_cast<uint32_t>(plc.size())) + plc;
  std::string table = std::string(16, '\0') + clx;
  put32(word, 418, 16);
  put32(word, 422, static_cast<uint32_t>(clx.size()));
  test::CFBBuilder b;
  b.add("WordDocument", word);
  b.add("1Table", table);
  return b.build();
}

TEST(DocReader, Utf16PiecesCellMarksAndFields) {
  TempDir d;
  // The first 0x07 ends a cell and becomes a tab, while the one before the carriage return closes
  // the row and leaves one line break. The field's instruction lies between 0x13 and 0x14, its
  // result between 0x14 and 0x15.
  std::u16string text = u"第一段 Hello\r单元格\x07另一格\x07\r\x13 HYPERLINK \"x\" \x14链接\x15\r";
  zelvo::test::writeText(d / "a.doc", wordFile(utf16(text), false, 2052, static_cast<uint32_t>(text.size())));
  auto r = extractDOC(d / "a.doc");
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->source, "doc-word-binary");
  EXPECT_EQ(r->markdown, "第一段 Hello\n单元格\t另一格\n链接");  // a field shows its result only
  EXPECT_EQ(r->warnings, Warnings{"legacy .doc formatting could not be reconstructed exactly; output uses "
                                  "markdown-compatible plain text"});
}

TEST(DocReader, EightBitPiecesUseTheLanguageCodePage) {
  TempDir d;
  // Twelve bytes for eight characters, as four take two bytes each; the piece table gets the byte
  // count. Language id 2052 is 0x0804, Simplified Chinese.
  std::string gbk = "\xD6\xD0\xCE\xC4\xCE\xC4\xB5\xB5 abc";  // 中文文档 abc
  zelvo::test::writeText(d / "g.doc", wordFile(gbk, true, 2052, static_cast<uint32_t>(gbk.size())));
  auto r = extractDOC(d / "g.doc");
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->markdown, "中文文档 abc");
  EXPECT_EQ(r->warnings.size(), 1u);

  std::string ascii = "plain ascii text";
  zelvo::test::writeText(d / "p.doc", wordFile(ascii, true, 2052, static_cast<uint32_t>(ascii.size())));
  r = extractDOC(d / "p.doc");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->markdown, "plain ascii text");
}

// A Word 6/95 file: no table stream, 8-bit text in the code page of its
// language; a complex file keeps its piece table in the WordDocument stream.
std::string word6File(uint16_t lid, const std::vector<std::string>& pieces, bool complex) {
  std::string word(1536, '\0');
  put16(word, 0, 0xA5DC);
  put16(word, 2, 101);
  put16(word, 6, lid);
  put16(word, 10, complex ? 0x0004 : 0);
  uint32_t at = 1024, cp = 0;
  // Positions and descriptors are collected apart because the table stores the whole run of
  // positions before the first descriptor. The split Chinese case gives positions 0, 5 and 15 and
  // text offsets 1024 and 1045.
  std::string plc, pcds;
  for (const auto& p : pieces) {
    word.replace(at, p.size(), p);
    plc += le32(cp);
    std::string pcd(8, '\0');
    put32(pcd, 2, at);
    pcds += pcd;
    cp += static_cast<uint32_t>(p.size());
    at += static_cast<uint32_t>(p.size()) + 16;  // pieces apart, with bytes between them
  }
  plc += le32(cp) + pcds;
  const std::string clx = "\x02" + le32(static_cast<uint32_t>(plc.size())) + plc;
  word.replace(512, clx.size(), clx);
  put32(word, 24, 1024);
  // This range covers the first piece, which is enough for the simple files here; a complex one
  // needs its piece table to reach the rest.
  put32(word, 28, 1024 + static_cast<uint32_t>(pieces[0].size()));
  put32(word, 0x160, complex ? 512 : 0);
  put32(word, 0x164, complex ? static_cast<uint32_t>(clx.size()) : 0);
  test::CFBBuilder b;
  b.add("WordDocument", word);
  return b.build();
}

TEST(DocReader, Word6TextInTheLanguageCodePage) {
  TempDir d;
  // The ids stand for Russian, Simplified Chinese and US English, so the bytes are Windows-1251,
  // GBK and Windows-1252. In the Chinese case CE ends one piece and C4 opens the next, together 文,
  // so bytes must be joined before decoding.
  struct Case {
    const char* name;
    uint16_t lid;
    std::vector<std::string> pieces;
    bool complex;
    const char* want;
  } cases[] = {
      {"ru.doc", 0x0419, {"\xCF\xF0\xE8\xE2\xE5\xF2, \xEC\xE8\xF0\r"}, false, "Привет, мир"},
      // A double-byte character split between two pieces still decodes.
      {"zh.doc", 0x0804, {"\xD6\xD0\xCE\xC4\xCE", "\xC4\xB5\xB5 Word6\r"}, true, "中文文档 Word6"},
      {"en.doc", 0x0409, {"Caf\xE9 \x93quoted\x94\r"}, false, "Café “quoted”"},
  };
  for (const auto& c : cases) {
    zelvo::test::writeText(d / c.name, word6File(c.lid, c.pieces, c.complex));
    auto r = extractDOC(d / c.name);
    ASSERT_TRUE(r) << c.name << ": " << r.error().message();
    EXPECT_EQ(r->source, "doc-word-binary") << c.name;
    EXPECT_EQ(r->markdown, c.want) << c.name;
    EXPECT_EQ(r->warnings.size(), 1u) << c.name;  // only the formatting note, no fallback
  }
}

TEST(DocReader, BrokenBinaryFallsBack) {
  TempDir d;
  test::CFBBuilder b;
  b.add("Other", "data");
  // The container is well formed but has no WordDocument stream. The sentence follows its last
  // byte and belongs to no stream, so it can be found only by looking at the raw file.
  zelvo::test::writeText(d / "x.doc", b.build() + "This file holds a readable sentence.");
  auto r = extractDOC(d / "x.doc");
  ASSERT_TRUE(r) << r.error().message();
  ASSERT_FALSE(r->warnings.empty());
  EXPECT_EQ(r->warnings.front(),
            "built-in .doc parser failed: read WordDocument stream: stream \"WordDocument\" not found");
  EXPECT_NE(r->markdown.find("This file holds a readable sentence."), std::string::npos);
}

// Puts an 8-byte header before the body: version word, type, body length. Nesting works by passing
// finished records as the body, as the containers with 0xF below do.
std::string record(uint16_t ver, uint16_t type, const std::string& body) {
  std::string h(8, '\0');
  put16(h, 0, ver);
  put16(h, 2, type);
  put32(h, 4, static_cast<uint32_t>(body.size()));
  return h + body;
}
std::string persist() { return record(0, 1011, std::string(20, '\0')); }
std::string chars(std::u16string_view t) { return record(0, 4000, utf16(t)); }

TEST(PptReader, SlideListsAndRepeats) {
  TempDir d;
  // Each persist() record opens a page, so three of them give page1 to page3, and the second stays
  // an empty heading. The repeated 第一页 appears once, byte 0x80 becomes €, and the text of page
  // three is found one container deeper.
  std::string slides = record(0xF, 4080,
                              persist() + chars(u"第一页") + chars(u"第一页") + record(0, 4008, "Title\x80") + persist() +
                                  persist() + record(0xF, 4001, chars(u"第三页")));
  // This list differs from the slides in the upper bits of its version word; its longer text must
  // still stay out.
  std::string notes = record(0x2F, 4080, persist() + chars(u"A very long note that holds much more text than any slide"));
  test::CFBBuilder b;
  b.add("PowerPoint Document", record(0xF, 1000, slides + notes));
  zelvo::test::writeText(d / "deck.ppt", b.build());
  auto r = extractPPT(d / "deck.ppt");
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->source, "ppt-binary");
  EXPECT_EQ(r->markdown, "# deck\n\n## page1\n\n第一页\n\nTitle€\n\n## page2\n\n## page3\n\n第三页");
}

TEST(PptxReader, SlideOrderAndParagraphs) {
  TempDir d;
  auto slide = [](const std::string& body) {
    return "<p:sld><p:cSld><p:spTree><p:sp><p:txBody>" + body + "</p:txBody></p:sp></p:spTree></p:cSld></p:sld>";
  };
  // Stored as 10, 2, 1, the slides must come out as 1, 2, 10; sorted as strings, slide10 would
  // precede slide2. Headings count positions, so slide10 is page3. The .rels part must not become
  // a page.
  test::writeZip(d / "s.pptx",
                 {{"ppt/slides/slide10.xml", slide("<a:p><a:r><a:t>ten</a:t></a:r></a:p>")},
                  {"ppt/slides/slide2.xml", slide("<a:p><a:r><a:t>two *x*</a:t></a:r><a:br/><a:r><a:t>b</a:t></a:r></a:p>")},
                  {"ppt/slides/slide1.xml", slide("<a:p><a:r><a:t>Title</a:t></a:r></a:p><a:p><a:r><a:t>one</a:t>"
                                                  "</a:r></a:p><a:p><a:r><a:t>two</a:t></a:r></a:p>")},
                  {"ppt/slides/_rels/slide1.xml.rels", "<Relationships/>"}});
  auto r = extractPPTX(d / "s.pptx");
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->markdown, "# s\n\n## page1\n\nTitle\n\none\n\ntwo\n\n## page2\n\ntwo *x*\nb\n\n## page3\n\nten");

  // A shape stored twice for older readers is read once.
  const std::string shape = "<p:sp><p:txBody><a:p><a:r><a:t>boxed</a:t></a:r></a:p></p:txBody></p:sp>";
  test::writeZip(d / "ac.pptx", {{"ppt/slides/slide1.xml", "<p:sld><p:cSld><p:spTree><mc:AlternateContent>"
                                                           "<mc:Choice Requires=\"p14\">" + shape + "</mc:Choice><mc:Fallback>" +
                                                           shape + "</mc:Fallback></mc:AlternateContent></p:spTree></p:cSld></p:sld>"}});
  r = extractPPTX(d / "ac.pptx");
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->markdown, "# ac\n\n## page1\n\nboxed");

  // Automatically numbered paragraphs get the labels PowerPoint shows: the
  // count runs per level, starts where asked, and restarts after a plain one.
  auto numbered = [](const std::string& type, const std::string& lvl, const std::string& text, const std::string& start = "") {
    return "<a:p><a:pPr lvl=\"" + lvl + "\"><a:buAutoNum type=\"" + type + "\"" +
           (start.empty() ? "" : " startAt=\"" + start + "\"") + "/></a:pPr><a:r><a:t>" + text + "</a:t></a:r></a:p>";
  };
  // 甲 starts at 2 and 乙 follows as 3. The level 1 items leave level 0 alone, so 丙 is 4, but after
  // it 再起 begins again at a). A change of type also restarts: right after I. comes 一, then ①.
  test::writeZip(d / "n.pptx", {{"ppt/slides/slide1.xml",
                                 slide(numbered("arabicPeriod", "0", "甲", "2") + numbered("arabicPeriod", "0", "乙") +
                                       numbered("alphaLcParenR", "1", "细则") + numbered("alphaLcParenR", "1", "附则") +
                                       numbered("arabicPeriod", "0", "丙") + numbered("alphaLcParenR", "1", "再起") +
                                       "<a:p><a:r><a:t>plain</a:t></a:r></a:p>" + numbered("romanUcPeriod", "0", "new") +
                                       numbered("ea1ChsPeriod", "0", "中文") + numbered("circleNumDbPlain", "0", "圈"))}});
  r = extractPPTX(d / "n.pptx");
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->markdown, "# n\n\n## page1\n\n2. 甲\n\n3. 乙\n\na) 细则\n\nb) 附则\n\n4. 丙\n\na) 再起\n\nplain\n\nI. new\n\n"
                         "一． 中文\n\n① 圈");
}

// A one-page PDF without any text (as a scanner without OCR leaves it).
std::string emptyPdf() {
  // Object numbers are list positions plus one and the references are typed by hand, so the order
  // here must hold.
  std::vector<std::string> objs = {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                                   "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 4 0 R >>",
                                   "<< /Length 0 >>\nstream\n\nendstream"};
  std::string pdf = "%PDF-1.4\n";
  std::vector<size_t> offsets;
  for (size_t i = 0; i < objs.size(); ++i) {
    // Taken before the object is appended: the first one starts at 9, right after the version
    // line.
    offsets.push_back(pdf.size());
    pdf += std::to_string(i + 1) + " 0 obj\n" + objs[i] + "\nendobj\n";
  }
  size_t xref = pdf.size();
  pdf += "xref\n0 " + std::to_string(objs.size() + 1) + "\n0000000000 65535 f \n";
  for (size_t off : offsets) {
    char line[32];
    // Cross-reference entries have a fixed width of 20 bytes, which is why a space precedes the
    // line break.
    std::snprintf(line, sizeof line, "%010zu 00000 n \n", off);
    pdf += line;
  }
  pdf += "trailer\n<< /Size " + std::to_string(objs.size() + 1) + " /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) +
         "\n%%EOF\n";
  return pdf;
}

TEST(PdfReader, ImageOnlyNoticeAndErrors) {
  TempDir d;
  zelvo::test::writeText(d / "scan.pdf", emptyPdf());
  auto r = extractDocument(d / "scan.pdf");
  // Skips for exactly the message of a build without the module, so another open error still fails
  // below. Skipping returns, which leaves out the bad.pdf check too.
  if (!r && r.error().message() == "open .pdf: " + std::string(kPdfUnavailable)) {
    GTEST_SKIP() << "this build has no PDF module, and says so";
  }
  ASSERT_TRUE(r) << r.error().message();
  // A page without text goes to OCR; a blank one gives nothing, and says so.
  EXPECT_EQ(r->markdown, "");
  EXPECT_EQ(r->source, "pdf-ocr");
  EXPECT_EQ(r->warnings, (std::vector<std::string>{"第 1 页为扫描图像，已识别文字", "document contained no readable markdown content"}));
  zelvo::test::writeText(d / "bad.pdf", "not a pdf");
  EXPECT_EQ(extractDocument(d / "bad.pdf").error().message().rfind("open .pdf: ", 0), 0u);
}

}  // namespace
}  // namespace zelvo::vedudodi
