/*
 * Compares what the layout and package functions return with Office Open XML spelled out by hand.
 * The comparisons are on exact strings, so the order of attributes and elements and every blank
 * count. Documents come from parseMarkdownDocument or from a MarkdownDocument filled in directly,
 * go through documentXML, and are then matched whole or searched for fragments. The helpers rPr
 * and t build the run markup that the expectations share. For the archive, readZip unpacks the
 * bytes returned by buildDOCX, so names, times and contents are checked as a consumer would find
 * them.
 */
#include "skills/ofdoc/package.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

#include "skills/ofdoc/layout.hpp"

namespace zelvo::ofdoc {
namespace {

// Starts the expected text of the whole parts. Even a line break between this declaration and the
// root element would fail the comparison.
const std::string kDecl = R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)";

// Sizes are in half-points, so 32 is 16 pt, and the one Latin font fills the ascii, cs and hAnsi
// slots. Spacing is in twentieths of a point: 28 characters of 16 pt need 448 pt, more than the
// 442 pt between the margins, while at 15.75 pt they take 441 pt. The narrowing hangs on the size
// alone, whatever the font or colour.
std::string rPr(const std::string& eastAsia, const std::string& latin, int size, const std::string& color = "000000") {
  // 3号 is drawn 0.25 pt narrower: 28 characters to the line.
  const std::string narrow = size == 32 ? "<w:spacing w:val=\"-5\"/>" : "";
  // WordprocessingML fixes the sequence of these children: fonts, colour, spacing, then size.
  return "<w:rPr><w:rFonts w:ascii=\"" + latin + "\" w:cs=\"" + latin + "\" w:eastAsia=\"" + eastAsia +
         "\" w:hAnsi=\"" + latin + "\"/><w:color w:val=\"" + color + "\"/>" + narrow + "<w:sz w:val=\"" + std::to_string(size) +
         "\"/><w:szCs w:val=\"" + std::to_string(size) + "\"/></w:rPr>";
}
// The text must already be escaped by the caller. xml:space keeps a run that is a single blank
// from being dropped. Since both tags are included, a search for t("T") matches only a run text
// that is exactly T.
std::string t(const std::string& text) { return "<w:t xml:space=\"preserve\">" + text + "</w:t>"; }

// One document goes through the parser and the layout together, and the whole part is compared, so
// an extra or missing paragraph anywhere fails. The level 4 heading straight after level 2 stays
// Heading4.
TEST(OfdocLayout, DocumentXMLWithEveryKindOfContent) {
  // The title holds characters that must be escaped in XML, and the code block holds a tab, quotes
  // and an empty line. They come out as &amp;, &lt; and &gt;, as &#x9; and &#34;, and as a
  // paragraph with a single blank.
  auto doc = parseMarkdownDocument(
      "---\n红头: 澄岭市人民政府文件\n发文字号: 澄政发〔2026〕1号\n签发人: 李明\n密级: 机密\n紧急程度: 特急\n"
      "标题: A&B <通知>\n---\n# 一级\n## 二级\n#### 四级\n- 要点\n3) 第三\n```\n\tx = \"1\"\n\n```\n");
  // The result is dereferenced below, so a failed parse has to stop the test here.
  ASSERT_TRUE(doc);
  // Run properties of plain body text, shared by the fields, the list items and the level 4
  // heading.
  const std::string body = rPr("仿宋_GB2312", "Times New Roman", 32);
  // Lengths are in twentieths of a point. The text is 11906 - 1587 - 1474 = 8845 wide, and one
  // character of 16 pt is 320, so the right tab at 8525 ends the signer one character inside the
  // margin. The bullet becomes a literal "• " and the number "3)" is kept as text, both with a
  // hanging indent instead of Word's own numbering. The footer ids rId4 and rId5 must agree with
  // documentRelationshipsXML.
  const std::string want =
      kDecl +
      "<w:document xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\" "
      "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\" "
      "xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\" "
      "xmlns:wp=\"http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing\" "
      "xmlns:wps=\"http://schemas.microsoft.com/office/word/2010/wordprocessingShape\"><w:body>"
      "<w:p><w:pPr><w:spacing w:line=\"579\" w:lineRule=\"exact\"/><w:jc w:val=\"right\"/></w:pPr><w:r>" +
      body + t("密级：机密") +
      "</w:r></w:p>"
      "<w:p><w:pPr><w:spacing w:line=\"579\" w:lineRule=\"exact\"/><w:jc w:val=\"right\"/></w:pPr><w:r>" +
      body + t("紧急程度：特急") +
      "</w:r></w:p>"
      // The 标志 35 mm below the top of the 版心, two lines under it.
      "<w:p><w:pPr><w:spacing w:before=\"740\" w:after=\"80\" w:line=\"579\" w:lineRule=\"exact\"/><w:jc w:val=\"center\"/></w:pPr>"
      "<w:r>" +
      rPr("方正小标宋简体", "Times New Roman", 40, "FF0000") + t("澄岭市人民政府文件") +
      "</w:r></w:p>"
      "<w:p><w:pPr><w:tabs><w:tab w:pos=\"8525\" w:val=\"right\"/></w:tabs><w:spacing w:after=\"60\" w:line=\"579\" "
      "w:lineRule=\"exact\"/><w:ind w:left=\"320\" w:right=\"320\"/><w:jc w:val=\"left\"/></w:pPr><w:r>" +
      body + t("澄政发〔2026〕1号") + "</w:r><w:r><w:tab/></w:r><w:r>" + body + t("签发人：") + "</w:r><w:r>" +
      rPr("楷体_GB2312", "Times New Roman", 32) + t("李明") +
      "</w:r></w:p>"
      "<w:p><w:pPr><w:pBdr><w:bottom w:color=\"FF0000\" w:space=\"1\" w:sz=\"12\" w:val=\"single\"/></w:pBdr>"
      "<w:spacing w:after=\"200\" w:line=\"579\" w:lineRule=\"exact\"/></w:pPr><w:r>" +
      body + t(" ") +
      "</w:r></w:p>"
      // Title and headings carry only their named style.
      "<w:p><w:pPr><w:pStyle w:val=\"Title\"/></w:pPr><w:r>" +
      rPr("方正小标宋简体", "Times New Roman", 44) + t("A&amp;B &lt;通知&gt;") +
      "</w:r></w:p>"
      "<w:p><w:pPr><w:pStyle w:val=\"Heading1\"/></w:pPr><w:r>" +
      rPr("SimHei", "Times New Roman", 32) + t("一级") +
      "</w:r></w:p>"
      "<w:p><w:pPr><w:pStyle w:val=\"Heading2\"/></w:pPr><w:r>" +
      rPr("楷体_GB2312", "Times New Roman", 32) + t("二级") +
      "</w:r></w:p>"
      "<w:p><w:pPr><w:pStyle w:val=\"Heading4\"/></w:pPr><w:r>" +
      body + t("四级") +
      "</w:r></w:p>"
      "<w:p><w:pPr><w:spacing w:line=\"579\" w:lineRule=\"exact\"/><w:ind w:left=\"640\" w:hanging=\"320\"/>"
      "<w:jc w:val=\"both\"/></w:pPr><w:r>" +
      body + t("• 要点") +
      "</w:r></w:p>"
      "<w:p><w:pPr><w:spacing w:line=\"579\" w:lineRule=\"exact\"/><w:ind w:left=\"640\" w:hanging=\"320\"/>"
      "<w:jc w:val=\"both\"/></w:pPr><w:r>" +
      body + t("3) 第三") +
      "</w:r></w:p>"
      "<w:p><w:pPr><w:spacing w:line=\"360\" w:lineRule=\"exact\"/><w:ind w:left=\"320\"/><w:jc w:val=\"left\"/>"
      "</w:pPr><w:r>" +
      rPr("Courier New", "Courier New", 21) + t("&#x9;x = &#34;1&#34;") +
      "</w:r></w:p>"
      "<w:p><w:pPr><w:spacing w:line=\"360\" w:lineRule=\"exact\"/><w:ind w:left=\"320\"/><w:jc w:val=\"left\"/>"
      "</w:pPr><w:r>" +
      rPr("Courier New", "Courier New", 21) + t(" ") +
      "</w:r></w:p>"
      "<w:sectPr><w:footerReference w:type=\"default\" r:id=\"rId4\"/><w:footerReference w:type=\"even\" r:id=\"rId5\"/>"
      "<w:pgSz w:h=\"16838\" w:w=\"11906\"/><w:pgMar w:bottom=\"1984\" w:footer=\"1247\" w:gutter=\"0\" "
      "w:header=\"851\" w:left=\"1587\" w:right=\"1474\" w:top=\"2098\"/></w:sectPr></w:body></w:document>";
  EXPECT_EQ(documentXML(*doc), want);
}

// Covers heads with parts left out, and the results of the small render functions for empty or
// default input.
TEST(OfdocLayout, HeadVariants) {
  MarkdownDocument onlyTitle;
  onlyTitle.title = "T";
  // A title alone brings neither the red rule, which is the only use of pBdr, nor any empty
  // paragraph for the absent fields.
  std::string x = documentXML(onlyTitle);
  EXPECT_EQ(x.find("pBdr"), std::string::npos);
  size_t paragraphs = 0;
  // The closing bracket in "<w:p>" keeps "<w:pPr>" from being counted, and the ++p steps off the
  // last match so that the search moves on.
  for (size_t p = 0; (p = x.find("<w:p>", p)) != std::string::npos; ++p) ++paragraphs;
  EXPECT_EQ(paragraphs, 1u);

  // An empty document still gets one BodyText paragraph holding a blank.
  EXPECT_NE(documentXML(MarkdownDocument{}).find(
                "<w:pPr><w:pStyle w:val=\"BodyText\"/></w:pPr><w:r>" +
                rPr("仿宋_GB2312", "Times New Roman", 32) + t(" ")),
            std::string::npos);

  // Without a number there is nothing to set on the left, so the paragraph is simply right-aligned
  // with no tab stop. Cutting at the first run leaves just the paragraph properties to compare.
  std::string signerOnly = renderDocumentNumberParagraph("", "王五");
  EXPECT_EQ(signerOnly.substr(0, signerOnly.find("<w:r>")),
            "<w:p><w:pPr><w:spacing w:after=\"60\" w:line=\"579\" w:lineRule=\"exact\"/><w:ind w:right=\"320\"/>"
            "<w:jc w:val=\"right\"/></w:pPr>");
  MarkdownDocument signer;
  signer.meta.signer = "王五";
  // The signer alone is enough to bring in the red rule.
  EXPECT_NE(documentXML(signer).find("pBdr"), std::string::npos);
  // With neither number nor signer there is no paragraph at all, not an empty one.
  EXPECT_EQ(renderDocumentNumberParagraph("", ""), "");
  EXPECT_EQ(adjustHeadingLevel(1, 1), 1);
  // With 1 as the second argument, level 2 is brought down to 1, while level 1 above stays as it
  // is.
  EXPECT_EQ(adjustHeadingLevel(2, 1), 1);
  // Default properties give a self-closing element, so unset fields write nothing.
  EXPECT_EQ(renderParagraphProperties(ParagraphStyle{}), "<w:pPr/>");
  // A default run is black, 16 pt and in Times New Roman for East Asian text too. Being of size
  // 32, it also carries the narrower spacing.
  EXPECT_EQ(renderRunProperties(RunStyle{}), rPr("Times New Roman", "Times New Roman", 32));
}

// The entries of an archive as written: name, DOS time and date, extended
// time, content.
struct ZipEntry {
  std::string name;
  // DOS times count in steps of two seconds, which is why the extended time is kept as well.
  uint16_t time, date;
  // Stays 0 when the extra field is too short to hold a time.
  uint32_t unixTime;
  std::string content;
};

// Walks the local headers from the start of the archive instead of using the central directory. It
// therefore relies on sizes and checksum standing in each local header, on deflated content, and
// on entries that follow each other without gaps.
std::vector<ZipEntry> readZip(const std::string& z) {
  // The casts to unsigned char matter where char is signed: a byte of 0x80 or more would otherwise
  // spread ones over the high bits.
  auto u16 = [&](size_t p) { return static_cast<uint16_t>(static_cast<unsigned char>(z[p]) | static_cast<unsigned char>(z[p + 1]) << 8); };
  // The high half is widened to 32 unsigned bits before the shift, so that it cannot run into the
  // sign bit of an int.
  auto u32 = [&](size_t p) { return static_cast<uint32_t>(u16(p) | static_cast<uint32_t>(u16(p + 2)) << 16); };
  std::vector<ZipEntry> out;
  size_t p = 0;
  // A local header has 30 fixed bytes, then the name and the extra field. The first different
  // signature ends the walk.
  while (p + 30 <= z.size() && u32(p) == 0x04034b50) {
    ZipEntry e;
    e.time = u16(p + 10);
    e.date = u16(p + 12);
    // The packed size finds the next entry, and the unpacked size sets the output buffer.
    uint32_t csize = u32(p + 18), size = u32(p + 22);
    uint16_t nlen = u16(p + 26), xlen = u16(p + 28);
    e.name = z.substr(p + 30, nlen);
    // The extended time is taken to come first in the extra field: two bytes of id, two of length
    // and one of flags put the seconds at offset 5, and their four bytes make 9 in all.
    e.unixTime = xlen >= 9 ? u32(p + 30 + nlen + 5) : 0;
    std::string packed = z.substr(p + 30 + nlen + xlen, csize);
    e.content.resize(size);
    z_stream s{};
    // Negative window bits select raw deflate data, since ZIP entries carry no zlib header or
    // trailer.
    inflateInit2(&s, -15);
    s.next_in = reinterpret_cast<Bytef*>(packed.data());
    s.avail_in = static_cast<uInt>(packed.size());
    s.next_out = reinterpret_cast<Bytef*>(e.content.data());
    s.avail_out = size;
    // With Z_FINISH a single call must reach the end of the stream, so content longer than the
    // size in the header fails here.
    EXPECT_EQ(inflate(&s, Z_FINISH), Z_STREAM_END) << e.name;
    inflateEnd(&s);
    // The checksum in the header covers the unpacked bytes.
    EXPECT_EQ(crc32(0, reinterpret_cast<const Bytef*>(e.content.data()), size), u32(p + 14)) << e.name;
    out.push_back(std::move(e));
    p += 30 + nlen + xlen + csize;
  }
  EXPECT_EQ(u32(p), 0x02014b50u);  // the central directory follows
  return out;
}

// The given time must reach each entry's header in both of its forms and the core properties, so
// the output does not hang on the clock.
TEST(OfdocPackage, EntriesInOrderWithOneTimestamp) {
  MarkdownDocument doc;
  doc.title = "R&D <2026>";
  const std::time_t when = 1778142605;  // 2026-05-07T08:30:05Z
  auto bytes = buildDOCX(doc, when);
  // The bytes are dereferenced next, so failure to build has to end the test.
  ASSERT_TRUE(bytes);
  auto entries = readZip(*bytes);
  std::vector<std::string> names;
  for (auto& e : entries) names.push_back(e.name);
  // Comparing the whole list catches a missing, extra or moved entry at once. The index used
  // further down relies on this order.
  EXPECT_EQ(names, (std::vector<std::string>{"[Content_Types].xml", "_rels/.rels", "docProps/app.xml",
                                             "docProps/core.xml", "word/document.xml", "word/_rels/document.xml.rels",
                                             "word/styles.xml", "word/settings.xml", "word/fontTable.xml",
                                             "word/footer1.xml", "word/footer2.xml"}));
  for (auto& e : entries) {
    // Hours, minutes and halved seconds are packed into 16 bits. The 5 seconds become 2, which
    // reads back as 4, and the hour is the UTC one, not local time.
    EXPECT_EQ(e.time, (8 << 11) | (30 << 5) | 2) << e.name;
    // The year counts from 1980, so 2026 is stored as 46, above four bits of month and five of
    // day.
    EXPECT_EQ(e.date, ((2026 - 1980) << 9) | (5 << 5) | 7) << e.name;
    // This field keeps the odd second that the DOS time loses.
    EXPECT_EQ(e.unixTime, static_cast<uint32_t>(when)) << e.name;
  }
  // Index 3 is docProps/core.xml. The entry must equal what the function returns on its own for
  // the same time and title.
  EXPECT_EQ(entries[3].content, corePropertiesXML(when, doc.title));
  EXPECT_NE(entries[3].content.find("<dc:title>R&amp;D &lt;2026&gt;</dc:title>"), std::string::npos);
  EXPECT_NE(entries[3].content.find("<dcterms:created xsi:type=\"dcterms:W3CDTF\">2026-05-07T08:30:05Z</dcterms:created>"
                                    "<dcterms:modified xsi:type=\"dcterms:W3CDTF\">2026-05-07T08:30:05Z</dcterms:modified>"),
            std::string::npos);
  // An empty title leaves the element out instead of writing it empty.
  EXPECT_EQ(corePropertiesXML(when, "").find("dc:title"), std::string::npos);
}

// These parts take no input. Their ids and part names tie them to each other and to document.xml,
// so a change to one of them usually needs a change to another.
TEST(OfdocPackage, FixedParts) {
  const std::string rels = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";
  // The xml default gives only a generic type, so each part in that format needs an override with
  // its own type. The two footers share one.
  EXPECT_EQ(contentTypesXML(),
            kDecl +
                "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
                "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
                "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
                "<Override PartName=\"/word/document.xml\" ContentType=\"application/vnd.openxmlformats-officedocument."
                "wordprocessingml.document.main+xml\"/>"
                "<Override PartName=\"/word/styles.xml\" ContentType=\"application/vnd.openxmlformats-officedocument."
                "wordprocessingml.styles+xml\"/>"
                "<Override PartName=\"/word/settings.xml\" ContentType=\"application/vnd.openxmlformats-officedocument."
                "wordprocessingml.settings+xml\"/>"
                "<Override PartName=\"/word/fontTable.xml\" ContentType=\"application/vnd.openxmlformats-"
                "officedocument.wordprocessingml.fontTable+xml\"/>"
                "<Override PartName=\"/word/footer1.xml\" ContentType=\"application/vnd.openxmlformats-"
                "officedocument.wordprocessingml.footer+xml\"/>"
                "<Override PartName=\"/word/footer2.xml\" ContentType=\"application/vnd.openxmlformats-"
                "officedocument.wordprocessingml.footer+xml\"/>"
                "<Override PartName=\"/docProps/core.xml\" ContentType=\"application/vnd.openxmlformats-package.core-"
                "properties+xml\"/>"
                "<Override PartName=\"/docProps/app.xml\" ContentType=\"application/vnd.openxmlformats-officedocument."
                "extended-properties+xml\"/></Types>");
  // Targets are relative to the package root. The core properties type has a different base from
  // the others and is therefore written out in full.
  EXPECT_EQ(packageRelationshipsXML(),
            kDecl +
                "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
                "<Relationship Id=\"rId1\" Target=\"word/document.xml\" Type=\"" +
                rels +
                "officeDocument\"/><Relationship Id=\"rId2\" Target=\"docProps/core.xml\" "
                "Type=\"http://schemas.openxmlformats.org/package/2006/relationships/metadata/core-properties\"/>"
                "<Relationship Id=\"rId3\" Target=\"docProps/app.xml\" Type=\"" +
                rels + "extended-properties\"/></Relationships>");
  EXPECT_EQ(appPropertiesXML(),
            kDecl +
                "<Properties xmlns=\"http://schemas.openxmlformats.org/officeDocument/2006/extended-properties\" "
                "xmlns:vt=\"http://schemas.openxmlformats.org/officeDocument/2006/docPropsVTypes\"><Application>picoclaw "
                "ch-official-doc</Application><DocSecurity>0</DocSecurity><ScaleCrop>false</ScaleCrop><Company></Company>"
                "<LinksUpToDate>false</LinksUpToDate><SharedDoc>false</SharedDoc><HyperlinksChanged>false"
                "</HyperlinksChanged><AppVersion>1.0</AppVersion></Properties>");
  // Targets are relative to the word folder. The ids rId4 and rId5 are the ones the section
  // properties name for the default and the even footer.
  EXPECT_EQ(documentRelationshipsXML(),
            kDecl +
                "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
                "<Relationship Id=\"rId1\" Target=\"styles.xml\" Type=\"" +
                rels + "styles\"/><Relationship Id=\"rId2\" Target=\"settings.xml\" Type=\"" + rels +
                "settings\"/><Relationship Id=\"rId3\" Target=\"fontTable.xml\" Type=\"" + rels +
                "fontTable\"/><Relationship Id=\"rId4\" Target=\"footer1.xml\" Type=\"" + rels +
                "footer\"/><Relationship Id=\"rId5\" Target=\"footer2.xml\" Type=\"" + rels + "footer\"/></Relationships>");
  // Checked in pieces: the defaults and Normal up to the Title style exactly, then single styles
  // by search. Outline levels count from 0, so Heading2 has level 1, and its first line indent of
  // 640 is two characters of 16 pt.
  const std::string styles = stylesXML();
  // The defaults are spelled out because they add a language and lack the narrower spacing that
  // rPr gives at size 32.
  EXPECT_EQ(styles.substr(0, styles.find("<w:style w:styleId=\"Title\"")),
            kDecl +
                "<w:styles xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"><w:docDefaults>"
                "<w:rPrDefault><w:rPr><w:rFonts w:ascii=\"Times New Roman\" w:cs=\"Times New Roman\" "
                "w:eastAsia=\"仿宋_GB2312\" w:hAnsi=\"Times New Roman\"/><w:color w:val=\"000000\"/><w:sz w:val=\"32\"/>"
                "<w:szCs w:val=\"32\"/><w:lang w:eastAsia=\"zh-CN\" w:val=\"en-US\"/></w:rPr></w:rPrDefault>"
                "<w:pPrDefault><w:pPr><w:widowControl w:val=\"0\"/><w:spacing w:line=\"579\" w:lineRule=\"exact\"/></w:pPr></w:pPrDefault>"
                "</w:docDefaults><w:style w:default=\"1\" w:styleId=\"Normal\" w:type=\"paragraph\"><w:name "
                "w:val=\"Normal\"/><w:qFormat/></w:style>");
  // Named styles a user restyles in Word: headings with their outline
  // level, the 版记 in 4号; fonts named outright, never a theme's.
  EXPECT_NE(styles.find("<w:style w:styleId=\"Heading2\" w:type=\"paragraph\"><w:name w:val=\"heading 2\"/><w:basedOn "
                        "w:val=\"Normal\"/><w:next w:val=\"BodyText\"/><w:qFormat/><w:pPr><w:spacing w:line=\"579\" "
                        "w:lineRule=\"exact\"/><w:ind w:firstLine=\"640\"/><w:jc w:val=\"left\"/><w:outlineLvl w:val=\"1\"/>"
                        "</w:pPr>" + rPr("楷体_GB2312", "Times New Roman", 32) + "</w:style>"),
            std::string::npos);
  // These are checked for presence only. Document paragraphs refer to styles by these ids.
  for (std::string_view id : {"Title", "Heading1", "Heading3", "Heading4", "BodyText"}) {
    EXPECT_NE(styles.find("w:styleId=\"" + std::string(id) + "\""), std::string::npos) << id;
  }
  EXPECT_NE(styles.find("<w:name w:val=\"版记\"/>"), std::string::npos);
  // The closing tags in the search text show that this style comes last. Size 28 is 14 pt, so rPr
  // adds no narrowing.
  EXPECT_NE(styles.find(rPr("仿宋_GB2312", "Times New Roman", 28) + "</w:style></w:styles>"), std::string::npos);
  // Theme attributes on a font element would take precedence over the fonts named beside them.
  EXPECT_EQ(styles.find("Theme"), std::string::npos);
  // Without evenAndOddHeaders Word would use the default footer on even pages too, and the even
  // one would never show.
  EXPECT_EQ(settingsXML(), kDecl +
                               "<w:settings xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\">"
                               "<w:zoom w:percent=\"100\"/><w:defaultTabStop w:val=\"420\"/><w:evenAndOddHeaders/></w:settings>");
  // Lists each font that the expected runs above name.
  EXPECT_EQ(fontTableXML(), kDecl +
                                "<w:fonts xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\">"
                                "<w:font w:name=\"Times New Roman\"/><w:font w:name=\"方正小标宋简体\"/>"
                                "<w:font w:name=\"仿宋_GB2312\"/><w:font w:name=\"楷体_GB2312\"/>"
                                "<w:font w:name=\"SimHei\"/><w:font w:name=\"Courier New\"/>"
                                "<w:font w:name=\"宋体\"/></w:fonts>");
}

}  // namespace
}  // namespace zelvo::ofdoc

namespace zelvo::ofdoc {
namespace {

// The elements the standard adds around the body, as written in the XML.
TEST(OfdocLayout, HeadAndClosingElementsAndPageNumbers) {
  auto doc = parseMarkdownDocument(
      "---\n份号: 7\n密级: 机密\n保密期限: 5年\n发文机关: 澄岭市人民政府、澄岭市财政局\n标题: T\n主送: 各区\n"
      "附件: 表一\n署名: 澄岭市财政局\n成文日期: 2026-03-05\n附注: 联系人：王五\n抄送: 市委办公厅\n"
      "印发机关: 办公室\n印发日期: 2026-12-31\n页码: 无\n---\n正文\n");
  ASSERT_TRUE(doc);
  // The same text serves all the order, count and fragment checks that follow.
  const std::string x = documentXML(*doc);
  // Looks for each text from the place of the one before and returns the first that is absent or
  // too early, so a failure prints its name. An empty result means all were found in order.
  auto order = [&](std::vector<std::string> texts) {
    size_t at = 0;
    for (const auto& s : texts) {
      const size_t found = x.find(s, at);
      if (found == std::string::npos) return s;
      at = found;
    }
    return std::string();
  };
  // The values are completed on the way: 7 is padded to six digits, the secrecy level and its term
  // are joined by a star, the two issuing bodies become separate runs, the addressee gets a colon,
  // the note gets brackets, and the copy line gets a label and a full stop. The second search for
  // the finance bureau starts after the attachment, so it can only find the signature.
  EXPECT_EQ(order({t("000007"), t("机密★5年"), t("澄岭市人民政府"), t("澄岭市财政局"), t("文件"), t("各区："), t("正文"),
                   t("附件：表一"), t("澄岭市财政局"), t("2026年3月5日"), t("（联系人：王五）"), "版记",
                   t("抄送：市委办公厅。"), t("办公室"), t("2026年12月31日印发")}),
            "");
  EXPECT_EQ(x.find("footerReference"), std::string::npos);  // 页码: 无
  // Without that setting the footers are there by default.
  EXPECT_NE(documentXML(MarkdownDocument{}).find("<w:footerReference w:type=\"even\" r:id=\"rId5\"/>"), std::string::npos);
  // First and last match being equal would also hold with no anchor, which the next check covers.
  EXPECT_EQ(x.find("<wp:anchor"), x.rfind("<wp:anchor"));  // one 版记, anchored to the bottom
  EXPECT_NE(x.find("<wp:positionV relativeFrom=\"margin\"><wp:align>bottom</wp:align>"), std::string::npos);
  // From the last body paragraph to the 版记 everything keeps with the next
  // paragraph: the date never opens a page, the 版记 never stands alone.
  const std::string body = x.substr(0, x.find(t("正文")));
  // The text before the body run is cut at its last paragraph, which leaves that paragraph's
  // opening up to the end of the run properties.
  EXPECT_EQ(body.substr(body.rfind("<w:p>")), "<w:p><w:pPr><w:pStyle w:val=\"BodyText\"/><w:keepNext/></w:pPr><w:r>" +
                                                   rPr("仿宋_GB2312", "Times New Roman", 32));
  // The slice starts after the body paragraph's own keepNext and ends inside the paragraph that
  // holds the anchor, so that paragraph is counted but not the body one.
  const std::string closing = x.substr(x.find(t("正文")), x.find("<wp:anchor") - x.find(t("正文")));
  size_t paragraphs = 0, kept = 0;
  for (size_t p = 0; (p = closing.find("<w:p>", p)) != std::string::npos; ++p) ++paragraphs;
  for (size_t p = 0; (p = closing.find("<w:keepNext/>", p)) != std::string::npos; ++p) ++kept;
  EXPECT_EQ(kept + 1, paragraphs);  // all but the 版记's own anchor
  // With no 版记 to hold on to, the chain has to end at the date.
  auto noRecord = parseMarkdownDocument("---\n成文日期: 2026-03-05\n---\n正文\n");
  ASSERT_TRUE(noRecord);
  const std::string y = documentXML(*noRecord);
  EXPECT_NE(y.find("<w:keepNext/>"), std::string::npos);
  // The search starts at the last paragraph, so the keepNext found just before cannot satisfy it.
  EXPECT_EQ(y.find("<w:keepNext/>", y.rfind("<w:p>")), std::string::npos);  // the date, last, keeps with nothing

  // Leading zeros are dropped. Text that is no date, and a month of 13, come back unchanged.
  for (auto [in, out] : std::vector<std::pair<std::string, std::string>>{
           {"2026-03-05", "2026年3月5日"}, {"2026-12-31", "2026年12月31日"}, {"三月五日", "三月五日"}, {"2026-13-01", "2026-13-01"}}) {
    EXPECT_EQ(chineseDate(in), out) << in;
  }
  // Page numbers: "— N —", odd pages on the right, even on the left, one character in.
  EXPECT_NE(footerXML(true).find("<w:ind w:right=\"280\"/><w:jc w:val=\"right\"/>"), std::string::npos);
  // The indent of 280 is one character of 14 pt.
  EXPECT_NE(footerXML(false).find("<w:ind w:left=\"280\"/><w:jc w:val=\"left\"/>"), std::string::npos);
  // PAGE is a field instruction, so Word works out the number for each page.
  EXPECT_NE(footerXML(true).find("<w:instrText xml:space=\"preserve\"> PAGE </w:instrText>"), std::string::npos);

  // Several signers: two names to a line, the number on the last line, its
  // names starting under the first name (a left tab from the margin).
  const std::string signers = renderDocumentNumberParagraph("澄财报〔2026〕3号", "张三、李四、王五");
  // Equal first and last positions mean the label is not repeated on the second line.
  EXPECT_EQ(signers.find("签发人："), signers.rfind("签发人："));
  // The names on one line are joined by an ideographic space.
  EXPECT_NE(signers.find(t("张三\u3000李四")), std::string::npos);
  // The first line's names end at 8525. Two names of two characters and the space are five
  // characters of 315, or 1575, which puts their start at 6950.
  EXPECT_NE(signers.find("<w:tab w:pos=\"6950\" w:val=\"left\"/>"), std::string::npos) << signers;
  // The number comes before the last name, on the line they share.
  EXPECT_LT(signers.find(t("澄财报〔2026〕3号")), signers.find(t("王五")));

  // A long 标志 is narrowed to the line instead of wrapping.
  MarkdownDocument wide;
  wide.meta.redHead = "澄岭市人民政府办公厅澄岭市财政局澄岭市发展和改革委员会文件";
  // The line holds about 442 pt and the text needs 580, a ratio of 0.762. It is rounded down,
  // because 77 percent would take 446.6 pt and wrap.
  EXPECT_NE(documentXML(wide).find("<w:w w:val=\"76\"/>"), std::string::npos);  // 29 characters of 20 pt in 156 mm
}

}  // namespace
}  // namespace zelvo::ofdoc
