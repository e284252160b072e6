/*
 * Turns a parsed Markdown document and its front matter into the WordprocessingML of an official
 * document, as plain strings. Style functions describe paragraphs and runs as values,
 * renderParagraph and its helpers turn those into XML, and documentXML joins the pieces in page
 * order: header, title, body, closing lines, 版记, section. The same style values also feed
 * namedStyles, against which renderParagraphProperties compares a paragraph to decide whether its
 * style name alone is enough. Lengths are in twips and font sizes in half-points. keepWithNext
 * edits XML that is already rendered, so it depends on the exact tags the renderers write.
 */
#include "skills/ofdoc/layout.hpp"

#include <algorithm>
#include <cstdio>

#include "core/unicode.hpp"
#include "core/xml_text.hpp"

namespace zelvo::ofdoc {

namespace {

// Zero in a length, or an empty alignment, means not set: renderParagraphProperties leaves that
// attribute out.
ParagraphStyle para(std::string align, int line, int before = 0, int after = 0) {
  ParagraphStyle s;
  s.alignment = std::move(align);
  s.lineSpacing = line;
  s.spacingBefore = before;
  s.spacingAfter = after;
  return s;
}

RunStyle run(std::string eastAsia, std::string ascii, int size, std::string color) {
  return RunStyle{std::move(eastAsia), std::move(ascii), size, std::move(color)};
}

// The result starts with a space, so calls can be chained straight after an element name. Only the
// value is escaped; the name must already be valid XML.
std::string attr(std::string_view name, std::string_view value) {
  std::string out = " ";
  out += name;
  out += "=\"";
  xml::appendEscaped(out, value);
  out += '"';
  return out;
}

std::string attr(std::string_view name, int value) { return attr(name, std::to_string(value)); }

std::string paragraphOf(std::string text, const ParagraphStyle& p, const RunStyle& r) {
  return renderParagraph({TextRun{std::move(text), r, false}}, p);
}

}  // namespace

// The 版心 holds 22 lines: 22 × 579 twips fit its 225 mm where 580 do not.
constexpr int kLine = 579;
// 3号 is 16 pt, which is 320 twips. Indents given in characters are multiples of this.
constexpr int kChar = 320;  // one character of 3号

ParagraphStyle metadataParagraphStyle() { return para("right", kLine); }
ParagraphStyle redHeadParagraphStyle() { return para("center", kLine, 0, 80); }
ParagraphStyle documentNumberParagraphStyle() { return para("center", kLine, 0, 60); }
ParagraphStyle signerOnlyParagraphStyle() {
  ParagraphStyle s = para("right", kLine, 0, 60);
  s.indentRight = 320;
  return s;
}
// The red line is the bottom border of an otherwise blank paragraph. Border sizes count eighths of
// a point, so 12 is 1.5 pt.
ParagraphStyle separatorParagraphStyle() {
  ParagraphStyle s = para("", kLine, 0, 200);
  s.bottomBorderColor = "FF0000";
  s.bottomBorderSize = 12;
  return s;
}
// A styleId has to equal an id in namedStyles. With an unknown id the paragraph still renders, but
// with all its formatting written out directly.
ParagraphStyle mainTitleParagraphStyle() {
  ParagraphStyle s = para("center", kLine, 0, 240);
  s.styleId = "Title";
  return s;
}
namespace {
// Headings stay on the line grid: no space before them, two characters in.
ParagraphStyle heading(int level) {
  ParagraphStyle s = para("left", kLine);
  s.firstLineIndent = 2 * kChar;
  s.styleId = "Heading" + std::to_string(level);
  return s;
}
}  // namespace
ParagraphStyle headingOneParagraphStyle() { return heading(1); }
ParagraphStyle headingTwoParagraphStyle() { return heading(2); }
ParagraphStyle headingThreeParagraphStyle() { return heading(3); }
ParagraphStyle headingFourParagraphStyle() { return heading(4); }
ParagraphStyle bodyParagraphStyle() {
  ParagraphStyle s = para("both", kLine);
  s.firstLineIndent = 640;
  s.styleId = "BodyText";
  return s;
}
// 抄送 and 印发 lines: 4号, one character in on both sides.
ParagraphStyle recordParagraphStyle() {
  ParagraphStyle s = para("left", kLine);
  s.indentLeft = 280;
  s.indentRight = 280;
  s.styleId = "Record";
  return s;
}
// The hanging indent pulls the first line back: the marker starts at 640 - 320 = 320 twips and
// wrapped lines start at 640.
ParagraphStyle listParagraphStyle() {
  ParagraphStyle s = para("both", kLine);
  s.indentLeft = 640;
  s.hangingIndent = 320;
  return s;
}
// Code lines are 360 twips (18 pt) high, so a code block leaves the 579-twip line grid.
ParagraphStyle codeParagraphStyle() {
  ParagraphStyle s = para("left", 360);
  s.indentLeft = 320;
  return s;
}

// Sizes are half-points: 32 is 16 pt (3号), 44 is 22 pt, 28 is 14 pt (4号) and 21 is 10.5 pt.
RunStyle bodyRunStyle() { return run("仿宋_GB2312", "Times New Roman", 32, "000000"); }
RunStyle redHeadRunStyle() { return run("方正小标宋简体", "Times New Roman", 40, "FF0000"); }
RunStyle mainTitleRunStyle() { return run("方正小标宋简体", "Times New Roman", 44, "000000"); }
RunStyle signerRunStyle() { return run("楷体_GB2312", "Times New Roman", 32, "000000"); }
RunStyle headingOneRunStyle() { return run("SimHei", "Times New Roman", 32, "000000"); }
RunStyle headingTwoRunStyle() { return run("楷体_GB2312", "Times New Roman", 32, "000000"); }
RunStyle codeRunStyle() { return run("Courier New", "Courier New", 21, "000000"); }
RunStyle recordRunStyle() { return run("仿宋_GB2312", "Times New Roman", 28, "000000"); }

// Each id must match the styleId inside its paragraph style, because renderParagraphProperties
// looks a style up by that id. Headings 3 and 4 share the body run style and differ from body text
// by paragraph style alone.
std::vector<NamedStyle> namedStyles() {
  return {
      {"Title", "Title", mainTitleParagraphStyle(), mainTitleRunStyle()},
      {"Heading1", "heading 1", headingOneParagraphStyle(), headingOneRunStyle(), 0},
      {"Heading2", "heading 2", headingTwoParagraphStyle(), headingTwoRunStyle(), 1},
      {"Heading3", "heading 3", headingThreeParagraphStyle(), bodyRunStyle(), 2},
      {"Heading4", "heading 4", headingFourParagraphStyle(), bodyRunStyle(), 3},
      {"BodyText", "Body Text", bodyParagraphStyle(), bodyRunStyle()},
      {"Record", "版记", recordParagraphStyle(), recordRunStyle()},
  };
}

// With a shift of 1, level 2 becomes 1, and level 1 stays at 1 instead of dropping to 0. There is
// no upper limit here; renderMarkdownBlock draws level 4 and deeper as heading 4.
int adjustHeadingLevel(int level, int shift) { return std::max(1, level - shift); }

// An empty East Asian font falls back to the ASCII font, which itself falls back to Times New
// Roman. The child elements follow the sequence the WordprocessingML schema fixes for w:rPr, so a
// new property has to go in at its proper place.
std::string renderRunProperties(const RunStyle& s) {
  const std::string ascii = s.asciiFont.empty() ? "Times New Roman" : s.asciiFont;
  const std::string eastAsia = s.eastAsiaFont.empty() ? ascii : s.eastAsiaFont;
  const std::string color = s.color.empty() ? "000000" : s.color;
  const int size = s.size > 0 ? s.size : 32;
  // 3号 text is drawn 0.25 pt narrower, so that 28 characters fill the
  // 156 mm line (28 × 16 pt would need 158 mm).
  const std::string narrow = size == 32 ? "<w:spacing w:val=\"-5\"/>" : "";
  // Only 1 to 99 percent is written. Zero, the value for no scaling, and 100 both leave the
  // characters at normal width.
  const std::string scale = s.scale > 0 && s.scale < 100 ? "<w:w" + attr("w:val", s.scale) + "/>" : "";
  return "<w:rPr><w:rFonts" + attr("w:ascii", ascii) + attr("w:cs", ascii) + attr("w:eastAsia", eastAsia) +
         attr("w:hAnsi", ascii) + "/><w:color" + attr("w:val", color) + "/>" + narrow + scale + "<w:sz" +
         attr("w:val", size) + "/><w:szCs" + attr("w:val", size) + "/></w:rPr>";
}

// A tab run drops its text and style, which is why callers pass it empty ones. The preserve
// attribute keeps edge spaces, which the page number dashes and the one-space blank lines rely on.
std::string renderRun(const TextRun& r) {
  if (r.tab) return "<w:r><w:tab/></w:r>";
  std::string out = "<w:r>" + renderRunProperties(r.style) + "<w:t xml:space=\"preserve\">";
  xml::appendEscaped(out, r.text);
  out += "</w:t></w:r>";
  return out;
}

namespace {

// The direct formatting a style stands for (rendered without its name).
std::string lookOf(ParagraphStyle s) {
  // Clearing the name keeps this call out of the branch that builds the static table below. That
  // table is filled through lookOf, and entering its initializer again while it runs would be
  // undefined behaviour. keepNext is cleared because it is written separately and must not make a
  // paragraph look different from its style.
  s.styleId.clear();
  s.keepNext = false;
  return renderParagraphProperties(s);
}

}  // namespace

// The parts are appended in the order the schema sets for w:pPr: style, keepNext, border, tabs,
// spacing, indents, alignment. An unchanged named style returns early with only its name; one
// altered field brings back the full direct formatting after the name.
std::string renderParagraphProperties(const ParagraphStyle& s) {
  std::string inner;
  if (!s.styleId.empty()) {
    inner += "<w:pStyle" + attr("w:val", s.styleId) + "/>";
    if (s.keepNext) inner += "<w:keepNext/>";
    // A paragraph that looks as its style does carries no direct formatting,
    // so that restyling in Word reaches it.
    static const std::vector<std::pair<std::string, std::string>> looks = [] {
      // Built once, on the first call with a named style, and kept for the life of the program.
      // Styles therefore have to be constant: a later change in what namedStyles returns would not
      // be seen here.
      std::vector<std::pair<std::string, std::string>> out;
      for (const NamedStyle& n : namedStyles()) out.emplace_back(n.id, lookOf(n.paragraph));
      return out;
    }();
    for (const auto& [id, look] : looks) {
      if (id == s.styleId && look == lookOf(s)) return "<w:pPr>" + inner + "</w:pPr>";
    }
  } else if (s.keepNext) {
    inner += "<w:keepNext/>";
  }
  if (!s.bottomBorderColor.empty()) {
    inner += "<w:pBdr><w:bottom" + attr("w:color", s.bottomBorderColor) + attr("w:space", 1) +
             attr("w:sz", s.bottomBorderSize > 0 ? s.bottomBorderSize : 12) + attr("w:val", "single") +
             "/></w:pBdr>";
  }
  // At most one tab stop is written, and the right one wins if both are set.
  if (s.rightTabPosition > 0) {
    inner += "<w:tabs><w:tab" + attr("w:pos", s.rightTabPosition) + attr("w:val", "right") + "/></w:tabs>";
  } else if (s.leftTabPosition > 0) {
    inner += "<w:tabs><w:tab" + attr("w:pos", s.leftTabPosition) + attr("w:val", "left") + "/></w:tabs>";
  }
  // Zero values are omitted, not written as zero, so on a paragraph with a named style they mean
  // inherit and cannot cancel the style's own spacing. The exact rule keeps each line at the given
  // height whatever font it holds, which the line grid needs.
  if (s.lineSpacing > 0 || s.spacingBefore > 0 || s.spacingAfter > 0) {
    inner += "<w:spacing";
    if (s.spacingBefore > 0) inner += attr("w:before", s.spacingBefore);
    if (s.spacingAfter > 0) inner += attr("w:after", s.spacingAfter);
    if (s.lineSpacing > 0) inner += attr("w:line", s.lineSpacing) + attr("w:lineRule", "exact");
    inner += "/>";
  }
  if (s.indentLeft > 0 || s.indentRight > 0 || s.firstLineIndent > 0 || s.hangingIndent > 0) {
    inner += "<w:ind";
    if (s.indentLeft > 0) inner += attr("w:left", s.indentLeft);
    if (s.indentRight > 0) inner += attr("w:right", s.indentRight);
    if (s.firstLineIndent > 0) inner += attr("w:firstLine", s.firstLineIndent);
    if (s.hangingIndent > 0) inner += attr("w:hanging", s.hangingIndent);
    inner += "/>";
  }
  if (!s.alignment.empty()) inner += "<w:jc" + attr("w:val", s.alignment) + "/>";
  // keepWithNext recognises this empty form and the plain opening tag below by exact comparison,
  // so neither may gain attributes or spaces without changing it too.
  if (inner.empty()) return "<w:pPr/>";
  return "<w:pPr>" + inner + "</w:pPr>";
}

std::string renderParagraph(const std::vector<TextRun>& runs, const ParagraphStyle& style) {
  std::string out = "<w:p>" + renderParagraphProperties(style);
  for (const TextRun& r : runs) out += renderRun(r);
  out += "</w:p>";
  return out;
}

// Declared ahead because the signer layout needs them before their definitions further down.
std::vector<std::string> splitOn(std::string_view text, std::string_view sep);
size_t charCount(std::string_view s);

// Returns an empty string when there is nothing to show, and the caller then adds no paragraph. A
// number alone is centred and a signer alone goes to the right. With both, the number stands at
// the left and a right tab stop at 8845 - 320 = 8525 ends the signer one character from the edge.
std::string renderDocumentNumberParagraph(std::string_view number, std::string_view signer) {
  if (number.empty() && signer.empty()) return "";
  if (const std::vector<std::string> names = splitOn(signer, "、"); names.size() > 1) {
    // Several signers (上行文): two names to a line, the first line ending
    // one character from the right, later lines starting under its first
    // name, the number on the last line one character in from the left.
    auto pairAt = [&](size_t i) { return names[i] + (i + 1 < names.size() ? "\u3000" + names[i + 1] : std::string()); };
    // The left edge of the first name, found by measuring back from the right end of the line. A
    // character takes 320 - 5 = 315 twips because 3号 runs are narrowed. Two three-character names
    // and the wide space between them are 7 characters: 8525 - 7 × 315 = 6320. Very long names
    // stop at 320.
    const int firstName = std::max(320, 8845 - 320 - static_cast<int>(charCount(pairAt(0))) * 315);
    std::string out;
    for (size_t i = 0; i < names.size(); i += 2) {
      // With two names the first line is also the last. With five, the lines start at i = 0, 2 and
      // 4: the first carries the 签发人 label, the second is indented to the first name, and the last
      // holds the number and the odd name.
      const bool last = i + 2 >= names.size();
      ParagraphStyle s = documentNumberParagraphStyle();
      // Only the last line keeps the space after it, so the signer lines stay together as one
      // block.
      if (!last) s.spacingAfter = 0;
      std::vector<TextRun> runs;
      if (i == 0 && !last) {
        s.alignment = "right";
        s.indentRight = 320;
        runs.push_back(TextRun{"签发人：", bodyRunStyle(), false});
      } else if (i == 0) {
        s.alignment = "left";
        s.indentLeft = 320;
        s.indentRight = 320;
        s.rightTabPosition = 8525;
        runs = {TextRun{std::string(number), bodyRunStyle(), false}, TextRun{"", {}, true},
                TextRun{"签发人：", bodyRunStyle(), false}};
      } else if (last && !number.empty()) {
        s.alignment = "left";
        s.indentLeft = 320;
        s.leftTabPosition = firstName;  // from the margin, as tab stops are
        runs = {TextRun{std::string(number), bodyRunStyle(), false}, TextRun{"", {}, true}};
      } else {
        s.alignment = "left";
        s.indentLeft = firstName;
      }
      runs.push_back(TextRun{pairAt(i), signerRunStyle(), false});
      out += renderParagraph(runs, s);
    }
    return out;
  }
  if (number.empty()) {
    return renderParagraph({TextRun{"签发人：", bodyRunStyle(), false}, TextRun{std::string(signer), signerRunStyle(), false}},
                           signerOnlyParagraphStyle());
  }
  if (signer.empty()) return paragraphOf(std::string(number), documentNumberParagraphStyle(), bodyRunStyle());
  ParagraphStyle s = documentNumberParagraphStyle();
  s.alignment = "left";
  s.indentLeft = 320;
  s.indentRight = 320;
  s.rightTabPosition = 8525;
  return renderParagraph({TextRun{std::string(number), bodyRunStyle(), false}, TextRun{"", {}, true},
                          TextRun{"签发人：", bodyRunStyle(), false}, TextRun{std::string(signer), signerRunStyle(), false}},
                         s);
}

// Code gives one paragraph for each line, since a newline inside w:t is no line break in Word; an
// empty code block gives none. The other kinds give exactly one paragraph.
std::vector<std::string> renderMarkdownBlock(const MarkdownDocument& doc, const MarkdownBlock& b) {
  switch (b.kind) {
    case BlockKind::Heading: {
      int level = adjustHeadingLevel(b.level, doc.headingShift);
      if (level == 1) return {paragraphOf(b.text, headingOneParagraphStyle(), headingOneRunStyle())};
      if (level == 2) return {paragraphOf(b.text, headingTwoParagraphStyle(), headingTwoRunStyle())};
      return {paragraphOf(b.text, level == 3 ? headingThreeParagraphStyle() : headingFourParagraphStyle(), bodyRunStyle())};
    }
    case BlockKind::Bullet: return {paragraphOf("• " + b.text, listParagraphStyle(), bodyRunStyle())};
    case BlockKind::Ordered: return {paragraphOf(b.marker + " " + b.text, listParagraphStyle(), bodyRunStyle())};
    case BlockKind::Code: {
      std::vector<std::string> out;
      for (const std::string& line : b.lines) {
        out.push_back(paragraphOf(line.empty() ? " " : line, codeParagraphStyle(), codeRunStyle()));
      }
      return out;
    }
    case BlockKind::Paragraph: return {paragraphOf(b.text, bodyParagraphStyle(), bodyRunStyle())};
  }
  return {};
}

// The section: A4, the 版心 156 × 225 mm at 37 mm from the top and 28 mm
// from the left, page numbers in the footers (odd pages right, even left).
std::string sectionPropertiesXML(bool pageNumbers) {
  // The margins leave 11906 - 1587 - 1474 = 8845 twips of width and 16838 - 2098 - 1984 = 12756 of
  // height. Tables, tab stops and the header scaling use 8845 as a literal, so a new side margin
  // means changing those too. The relationship ids must lead to the default and even footers, and
  // Word uses the even one only when the document settings turn on even and odd headers.
  std::string refs;
  if (pageNumbers) {
    refs = "<w:footerReference w:type=\"default\" r:id=\"rId4\"/><w:footerReference w:type=\"even\" r:id=\"rId5\"/>";
  }
  return "<w:sectPr>" + refs +
         "<w:pgSz w:h=\"16838\" w:w=\"11906\"/><w:pgMar w:bottom=\"1984\" w:footer=\"1247\" "
         "w:gutter=\"0\" w:header=\"851\" w:left=\"1587\" w:right=\"1474\" w:top=\"2098\"/></w:sectPr>";
}
std::string sectionPropertiesXML() { return sectionPropertiesXML(true); }

// "— N —" in 4号 宋体, one character in from the outer side.
std::string footerXML(bool odd) {
  // The page number is a complex field: begin, instruction, separator, a stored result of 1, and
  // end, in that order. Word replaces the stored result when it lays out the page. Each run
  // repeats the properties because formatting does not pass from one run to the next.
  RunStyle r = run("宋体", "宋体", 28, "000000");
  ParagraphStyle p = para(odd ? "right" : "left", 0);
  (odd ? p.indentRight : p.indentLeft) = 280;
  std::string field = "<w:r>" + renderRunProperties(r) + "<w:fldChar w:fldCharType=\"begin\"/></w:r><w:r>" +
                      renderRunProperties(r) + "<w:instrText xml:space=\"preserve\"> PAGE </w:instrText></w:r><w:r>" +
                      renderRunProperties(r) + "<w:fldChar w:fldCharType=\"separate\"/></w:r>" +
                      renderRun(TextRun{"1", r, false}) + "<w:r>" + renderRunProperties(r) +
                      "<w:fldChar w:fldCharType=\"end\"/></w:r>";
  std::string out(kXMLDeclaration);
  out += "<w:ftr xmlns:r=\"";
  out += kRelationshipsNamespace;
  out += "\" xmlns:w=\"";
  out += kWordNamespace;
  out += "\"><w:p>" + renderParagraphProperties(p) + renderRun(TextRun{"— ", r, false}) + field +
         renderRun(TextRun{" —", r, false}) + "</w:p></w:ftr>";
  return out;
}

// "2026-03-05" → "2026年3月5日"; anything else as written.
std::string chineseDate(std::string_view d) {
  // Copied because sscanf needs a terminated string. The final %c catches trailing text:
  // "2026-03-05 " yields four conversions instead of three and is returned unchanged. Reading the
  // parts as integers drops the leading zeros.
  const std::string t(d);
  int y = 0, m = 0, day = 0;
  char tail = 0;
  if (std::sscanf(t.c_str(), "%d-%d-%d%c", &y, &m, &day, &tail) == 3 && y > 0 && m >= 1 && m <= 12 && day >= 1 &&
      day <= 31) {
    return std::to_string(y) + "年" + std::to_string(m) + "月" + std::to_string(day) + "日";
  }
  return t;
}

// Parts are trimmed and empty ones dropped, so "甲、 、乙" gives two names and an empty text gives
// none. The separator must not be empty, as the search would then match at once without moving
// forward.
std::vector<std::string> splitOn(std::string_view text, std::string_view sep) {
  std::vector<std::string> out;
  while (true) {
    const size_t at = text.find(sep);
    std::string part(text::trimSpace(text.substr(0, at)));
    if (!part.empty()) out.push_back(std::move(part));
    if (at == std::string_view::npos) break;
    text.remove_prefix(at + sep.size());
  }
  return out;
}

// Counts code points by skipping UTF-8 continuation bytes: "文件" is six bytes and counts as 2.
// Width estimates built on this treat a Latin letter as a full-width character.
size_t charCount(std::string_view s) {
  size_t n = 0;
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

namespace {

// Marks each paragraph from `from` on (the last one too when `last`) to keep
// with the next, so a page never starts with the date or holds the 版记 alone.
void keepWithNext(std::string& body, size_t from, bool last) {
  // The starts are collected first and edited from the back, because each insertion shifts
  // everything behind it; going forward would make the later offsets wrong.
  std::vector<size_t> starts;
  for (size_t at = body.find("<w:p>", from); at != std::string::npos; at = body.find("<w:p>", at + 1)) starts.push_back(at);
  // Without a 版记 nothing follows the last paragraph, so it has nothing to be kept with.
  if (!last && !starts.empty()) starts.pop_back();
  for (auto it = starts.rbegin(); it != starts.rend(); ++it) {
    size_t at = *it + 5;
    if (body.compare(at, 8, "<w:pPr/>") == 0) {
      body.replace(at, 8, "<w:pPr><w:keepNext/></w:pPr>");
      continue;
    }
    if (body.compare(at, 7, "<w:pPr>") != 0) continue;
    at += 7;
    // keepNext has to come after the style name in w:pPr, so the insertion point moves past that
    // element. The check below prevents a second keepNext.
    if (body.compare(at, 11, "<w:pStyle w") == 0) at = body.find("/>", at) + 2;
    if (body.compare(at, 13, "<w:keepNext/>") != 0) body.insert(at, "<w:keepNext/>");
  }
}

// Takes exactly one line of the grid.
std::string blankLine() { return paragraphOf(" ", para("", kLine), bodyRunStyle()); }

// The 版记: between a thick and a thin line 抄送, then 印发机关 and the
// printing date between a thin and a thick line; a table that floats to the
// bottom of the 版心 on the last page.
std::string recordTable(const FrontMatter& m) {
  // Returns an empty string when there are no copies, printer or printing date. With both rows
  // present, the edge they share is thin on each side and the outer ones are thick; a single row
  // is thick above and below.
  const RunStyle r = recordRunStyle();
  auto border = [](std::string_view side, int size) {
    return "<w:" + std::string(side) + " w:val=\"single\" w:sz=\"" + std::to_string(size) +
           "\" w:space=\"0\" w:color=\"000000\"/>";
  };
  const int thick = 8, thin = 6;  // eighths of a point: 0.35 mm and 0.25 mm
  auto row = [&](const std::string& content, int top, int bottom) {
    return "<w:tr><w:trPr><w:trHeight w:val=\"" + std::to_string(kLine) + "\"/></w:trPr><w:tc><w:tcPr><w:tcW w:w=\"8845\" "
           "w:type=\"dxa\"/><w:tcBorders>" + border("top", top) + border("bottom", bottom) +
           "</w:tcBorders></w:tcPr>" + content + "</w:tc></w:tr>";
  };
  const ParagraphStyle inner = recordParagraphStyle();
  std::vector<std::string> rows;
  const bool printed = !m.printer.empty() || !m.printDate.empty();
  if (!m.copyTo.empty()) {
    std::string to = m.copyTo;
    if (!to.ends_with("。")) to += "。";
    rows.push_back(row(renderParagraph({TextRun{"抄送：" + to, r, false}}, inner), thick, printed ? thin : thick));
  }
  if (printed) {
    ParagraphStyle line = inner;
    // The right tab stop ends the date at 8457 twips, inside the right indent. The tab is written
    // even without a printer, so the date stays on the right.
    line.rightTabPosition = 8845 - 280 - 108;
    const std::string when = m.printDate.empty() ? "" : chineseDate(m.printDate) + "印发";
    rows.push_back(row(renderParagraph({TextRun{m.printer, r, false}, TextRun{"", {}, true}, TextRun{when, r, false}}, line),
                       m.copyTo.empty() ? thick : thin, thick));
  }
  if (rows.empty()) return "";
  std::string table =
      "<w:tbl><w:tblPr><w:tblW w:w=\"8845\" w:type=\"dxa\"/>"
      "<w:tblLayout w:type=\"fixed\"/><w:tblCellMar><w:left w:w=\"0\" w:type=\"dxa\"/><w:right w:w=\"0\" "
      "w:type=\"dxa\"/></w:tblCellMar></w:tblPr><w:tblGrid><w:gridCol w:w=\"8845\"/></w:tblGrid>";
  for (const auto& rw : rows) table += rw;
  // Word expects a paragraph after a table that would otherwise end the content of its container.
  table += "</w:tbl><w:p/>";
  // A text box anchored to the bottom of the 版心 (floating tables and frames
  // are laid out inline by some editors; anchored shapes are not).
  constexpr long long kEmuPerTwip = 635;
  // Drawing sizes are in EMU, 914400 to the inch against 1440 twips, hence 635. The height counts
  // one grid line for each row plus 40 twips: two rows give (1158 + 40) × 635 = 760730.
  const long long cx = 8845 * kEmuPerTwip, cy = (static_cast<long long>(rows.size()) * kLine + 40) * kEmuPerTwip;
  const std::string ext = "cx=\"" + std::to_string(cx) + "\" cy=\"" + std::to_string(cy) + "\"";
  // The anchoring paragraph is only 1 pt high, so it takes almost nothing from the text area. Its
  // position is relative to the margins of the page it lands on, and the top-and-bottom wrapping
  // keeps body text clear of the box.
  return "<w:p><w:pPr><w:spacing w:line=\"20\" w:lineRule=\"exact\"/></w:pPr><w:r><w:drawing><wp:anchor distT=\"0\" "
         "distB=\"0\" distL=\"0\" distR=\"0\" simplePos=\"0\" relativeHeight=\"1\" behindDoc=\"0\" locked=\"0\" "
         "layoutInCell=\"1\" allowOverlap=\"1\"><wp:simplePos x=\"0\" y=\"0\"/><wp:positionH relativeFrom=\"margin\">"
         "<wp:align>center</wp:align></wp:positionH><wp:positionV relativeFrom=\"margin\"><wp:align>bottom</wp:align>"
         "</wp:positionV><wp:extent " + ext + "/><wp:effectExtent l=\"0\" t=\"0\" r=\"0\" b=\"0\"/><wp:wrapTopAndBottom/>"
         "<wp:docPr id=\"1\" name=\"版记\"/><wp:cNvGraphicFramePr/><a:graphic><a:graphicData "
         "uri=\"http://schemas.microsoft.com/office/word/2010/wordprocessingShape\"><wps:wsp><wps:cNvSpPr txBox=\"1\"/>"
         "<wps:spPr><a:xfrm><a:off x=\"0\" y=\"0\"/><a:ext " + ext + "/></a:xfrm><a:prstGeom prst=\"rect\"><a:avLst/>"
         "</a:prstGeom><a:noFill/><a:ln><a:noFill/></a:ln></wps:spPr><wps:txbx><w:txbxContent>" + table +
         "</w:txbxContent></wps:txbx><wps:bodyPr rot=\"0\" vert=\"horz\" wrap=\"square\" lIns=\"0\" tIns=\"0\" "
         "rIns=\"0\" bIns=\"0\" anchor=\"b\"><a:noAutofit/></wps:bodyPr></wps:wsp></a:graphicData></a:graphic>"
         "</wp:anchor></w:drawing></w:r></w:p>";
}

}  // namespace

// Front matter fields are optional, and an empty one adds nothing. The flag records whether
// anything was added, so that an empty document still gets a paragraph.
std::string documentXML(const MarkdownDocument& doc) {
  const FrontMatter& m = doc.meta;
  std::string body;
  bool any = false;
  auto add = [&](const std::string& p) {
    body += p;
    any = true;
  };
  // The elements above the 发文机关标志, each on a line of its own.
  int linesAbove = 0;
  if (!m.copyNumber.empty()) {
    std::string n = m.copyNumber;
    // A short all-digit number is padded to six places, "12" to "000012"; a number with other
    // characters stays as written.
    if (n.size() < 6 && std::all_of(n.begin(), n.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      n = std::string(6 - n.size(), '0') + n;
    }
    add(paragraphOf(n, para("left", kLine), bodyRunStyle()));
    ++linesAbove;
  }
  if (!m.classification.empty()) {
    const std::string text =
        m.secrecyPeriod.empty() ? "密级：" + m.classification : m.classification + "★" + m.secrecyPeriod;
    add(paragraphOf(text, metadataParagraphStyle(), bodyRunStyle()));
    ++linesAbove;
  }
  if (!m.urgency.empty()) {
    add(paragraphOf("紧急程度：" + m.urgency, metadataParagraphStyle(), bodyRunStyle()));
    ++linesAbove;
  }
  // The issuers win over the ready-made header text. Only issuers are given the 文件 ending or split
  // into a joint header; redHead is printed as it stands, even with several names in it.
  const std::string head = !m.issuers.empty() ? m.issuers : m.redHead;
  if (!head.empty()) {
    const std::vector<std::string> names = splitOn(head, "、");
    RunStyle r = redHeadRunStyle();
    // The space before shrinks by one grid line for each line above: 1898 twips with none, 740
    // with two and 161 with all three. This holds while each of those elements fits on one line.
    ParagraphStyle p = redHeadParagraphStyle();
    // Its top 35 mm below the top of the 版心, whatever stands above it.
    p.spacingBefore = std::max(0, 1984 - 86 - linesAbove * kLine);
    // A full-width character is as wide as its font size, and a half-point is 10 twips, so 40
    // gives 400 twips. Twenty-two characters need 8800 and stay unscaled; thirty need 12000 and
    // get 884500 / 12000 = 73 percent. Integer division rounds down, which keeps the text within
    // the line.
    auto shrinkTo = [&](size_t chars) {
      const int width = static_cast<int>(chars) * r.size * 10;
      r.scale = width > 8845 ? 8845 * 100 / width : 0;
    };
    if (names.size() <= 1 || m.issuers.empty()) {
      std::string text = head;
      if (!m.issuers.empty() && !text.ends_with("文件")) text += "文件";
      shrinkTo(charCount(text));
      add(paragraphOf(text, p, r));
    } else {
      // A joint header: the lead authority first, each on its line, "文件"
      // to the right of them all.
      size_t longest = 0;
      for (const auto& n : names) longest = std::max(longest, charCount(n));
      // The two extra characters are 文件, which shares the line with the names.
      shrinkTo(longest + 2);
      std::string cell;
      for (size_t i = 0; i < names.size(); ++i) {
        // Distributed alignment spreads the characters over the cell, so short and long names end
        // at the same edges.
        ParagraphStyle np = para("distribute", kLine);
        cell += renderParagraph({TextRun{names[i], r, false}}, np);
      }
      const std::string sp = "<w:tblPr><w:tblW w:w=\"8845\" w:type=\"dxa\"/><w:jc w:val=\"center\"/>"
                             "<w:tblLayout w:type=\"fixed\"/></w:tblPr><w:tblGrid><w:gridCol w:w=\"7245\"/>"
                             "<w:gridCol w:w=\"1600\"/></w:tblGrid>";
      // A table has no space before it, so a paragraph one point high carries the distance from
      // the top of the page.
      add(renderParagraph({TextRun{" ", bodyRunStyle(), false}},
                          [&] {
                            ParagraphStyle gap = para("", 0);
                            gap.spacingBefore = p.spacingBefore;
                            gap.lineSpacing = 20;
                            return gap;
                          }()));
      body += "<w:tbl>" + sp + "<w:tr><w:tc><w:tcPr><w:tcW w:w=\"7245\" w:type=\"dxa\"/></w:tcPr>" + cell +
              "</w:tc><w:tc><w:tcPr><w:tcW w:w=\"1600\" w:type=\"dxa\"/><w:vAlign w:val=\"center\"/></w:tcPr>" +
              renderParagraph({TextRun{"文件", r, false}}, para("center", kLine)) + "</w:tc></w:tr></w:tbl>";
    }
  }
  if (std::string p = renderDocumentNumberParagraph(m.documentNumber, m.signer); !p.empty()) add(p);
  if (!head.empty() || !m.documentNumber.empty() || !m.signer.empty()) {
    add(paragraphOf(" ", separatorParagraphStyle(), bodyRunStyle()));
  }
  if (!doc.title.empty()) add(paragraphOf(doc.title, mainTitleParagraphStyle(), mainTitleRunStyle()));
  if (!m.addressees.empty()) {
    std::string to = m.addressees;
    if (!to.ends_with("：") && !to.ends_with(":")) to += "：";
    add(paragraphOf(to, para("left", kLine), bodyRunStyle()));
  }
  for (const MarkdownBlock& b : doc.blocks) {
    for (const std::string& p : renderMarkdownBlock(doc, b)) add(p);
  }
  // Has to be taken before the closing parts are added, since it marks where keeping together
  // begins: the last paragraph of the body. It is npos when nothing has been written yet.
  const size_t lastOfBody = body.rfind("<w:p>");
  // What closes the document: 附件说明, 署名 and 成文日期, 附注.
  if (const std::vector<std::string> files = splitOn(m.attachments, "；"); !files.empty()) {
    add(blankLine());
    // "附件：" two characters in; the names (and their numbers) aligned after it.
    ParagraphStyle first = para("left", kLine);
    // The first line starts at 5 - 3 = 2 characters, and the three characters of "附件：" bring the
    // name to the fifth, where wrapped lines and later entries also start. A single attachment
    // gets no number.
    first.indentLeft = 5 * kChar;
    first.hangingIndent = 3 * kChar;
    ParagraphStyle next = para("left", kLine);
    next.indentLeft = 5 * kChar;
    for (size_t i = 0; i < files.size(); ++i) {
      const std::string name = files.size() == 1 ? files[i] : std::to_string(i + 1) + "." + files[i];
      add(paragraphOf(i == 0 ? "附件：" + name : name, i == 0 ? first : next, bodyRunStyle()));
    }
  }
  if (!m.signature.empty() || !m.date.empty()) {
    add(blankLine());
    if (!m.signature.empty()) {
      // The signature ends two characters from the right edge and the date four.
      ParagraphStyle p = para("right", kLine);
      p.indentRight = 2 * kChar;
      add(paragraphOf(m.signature, p, bodyRunStyle()));
    }
    if (!m.date.empty()) {
      ParagraphStyle p = para("right", kLine);
      p.indentRight = 4 * kChar;
      add(paragraphOf(chineseDate(m.date), p, bodyRunStyle()));
    }
  }
  if (!m.note.empty()) {
    ParagraphStyle p = para("left", kLine);
    p.firstLineIndent = 2 * kChar;
    add(paragraphOf("（" + m.note + "）", p, bodyRunStyle()));
  }
  if (!any) add(paragraphOf(" ", bodyParagraphStyle(), bodyRunStyle()));
  // The 版记 stands at the bottom of the last page, with at least the last
  // lines of the body: a page holding only the 版记 would carry a number.
  const std::string record = recordTable(m);
  const bool closing = !m.attachments.empty() || !m.signature.empty() || !m.date.empty() || !m.note.empty();
  // Runs before the 版记 is appended, so the paragraphs inside its table are not marked. When there
  // is a 版记, the last paragraph is marked too and holds on to the one that anchors the box.
  if ((closing || !record.empty()) && lastOfBody != std::string::npos) keepWithNext(body, lastOfBody, !record.empty());
  body += record;
  // The root declares the drawing namespaces because the markup from recordTable uses their
  // prefixes without declaring them. The section properties have to be the last child of w:body.
  std::string out(kXMLDeclaration);
  out += "<w:document xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\" xmlns:r=\"";
  out += kRelationshipsNamespace;
  out += "\" xmlns:w=\"";
  out += kWordNamespace;
  out += "\" xmlns:wp=\"http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing\" "
         "xmlns:wps=\"http://schemas.microsoft.com/office/word/2010/wordprocessingShape\"><w:body>";
  out += body;
  out += sectionPropertiesXML(m.pageNumbers);
  out += "</w:body></w:document>";
  return out;
}

}  // namespace zelvo::ofdoc
