#include "skills/ofdoc/layout.hpp"

#include "core/xml_text.hpp"

namespace zelvo::ofdoc {

namespace {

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

ParagraphStyle metadataParagraphStyle() { return para("right", 580); }
ParagraphStyle redHeadParagraphStyle() { return para("center", 580, 0, 80); }
ParagraphStyle documentNumberParagraphStyle() { return para("center", 580, 0, 60); }
ParagraphStyle signerOnlyParagraphStyle() {
  ParagraphStyle s = para("right", 580, 0, 60);
  s.indentRight = 320;
  return s;
}
ParagraphStyle separatorParagraphStyle() {
  ParagraphStyle s = para("", 580, 0, 200);
  s.bottomBorderColor = "FF0000";
  s.bottomBorderSize = 12;
  return s;
}
ParagraphStyle mainTitleParagraphStyle() { return para("center", 580, 0, 240); }
ParagraphStyle headingOneParagraphStyle() { return para("left", 580, 120); }
ParagraphStyle headingTwoParagraphStyle() { return para("left", 580, 80); }
ParagraphStyle headingThreeParagraphStyle() { return para("left", 580, 60); }
ParagraphStyle bodyParagraphStyle() {
  ParagraphStyle s = para("both", 580);
  s.firstLineIndent = 640;
  return s;
}
ParagraphStyle listParagraphStyle() {
  ParagraphStyle s = para("both", 580);
  s.indentLeft = 640;
  s.hangingIndent = 320;
  return s;
}
ParagraphStyle codeParagraphStyle() {
  ParagraphStyle s = para("left", 360);
  s.indentLeft = 320;
  return s;
}

RunStyle bodyRunStyle() { return run("仿宋_GB2312", "Times New Roman", 32, "000000"); }
RunStyle redHeadRunStyle() { return run("方正小标宋简体", "Times New Roman", 40, "FF0000"); }
RunStyle mainTitleRunStyle() { return run("方正小标宋简体", "Times New Roman", 44, "000000"); }
RunStyle signerRunStyle() { return run("楷体_GB2312", "Times New Roman", 32, "000000"); }
RunStyle headingOneRunStyle() { return run("SimHei", "Times New Roman", 32, "000000"); }
RunStyle headingTwoRunStyle() { return run("楷体_GB2312", "Times New Roman", 32, "000000"); }
RunStyle codeRunStyle() { return run("Courier New", "Courier New", 21, "000000"); }

int adjustHeadingLevel(int level, int shift) { return std::max(1, level - shift); }

std::string renderRunProperties(const RunStyle& s) {
  const std::string ascii = s.asciiFont.empty() ? "Times New Roman" : s.asciiFont;
  const std::string eastAsia = s.eastAsiaFont.empty() ? ascii : s.eastAsiaFont;
  const std::string color = s.color.empty() ? "000000" : s.color;
  const int size = s.size > 0 ? s.size : 32;
  return "<w:rPr><w:rFonts" + attr("w:ascii", ascii) + attr("w:cs", ascii) + attr("w:eastAsia", eastAsia) +
         attr("w:hAnsi", ascii) + "/><w:color" + attr("w:val", color) + "/><w:sz" + attr("w:val", size) +
         "/><w:szCs" + attr("w:val", size) + "/></w:rPr>";
}

std::string renderRun(const TextRun& r) {
  if (r.tab) return "<w:r><w:tab/></w:r>";
  std::string out = "<w:r>" + renderRunProperties(r.style) + "<w:t xml:space=\"preserve\">";
  xml::appendEscaped(out, r.text);
  out += "</w:t></w:r>";
  return out;
}

std::string renderParagraphProperties(const ParagraphStyle& s) {
  std::string inner;
  if (!s.bottomBorderColor.empty()) {
    inner += "<w:pBdr><w:bottom" + attr("w:color", s.bottomBorderColor) + attr("w:space", 1) +
             attr("w:sz", s.bottomBorderSize > 0 ? s.bottomBorderSize : 12) + attr("w:val", "single") +
             "/></w:pBdr>";
  }
  if (s.rightTabPosition > 0) {
    inner += "<w:tabs><w:tab" + attr("w:pos", s.rightTabPosition) + attr("w:val", "right") + "/></w:tabs>";
  }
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
  if (inner.empty()) return "<w:pPr/>";
  return "<w:pPr>" + inner + "</w:pPr>";
}

std::string renderParagraph(const std::vector<TextRun>& runs, const ParagraphStyle& style) {
  std::string out = "<w:p>" + renderParagraphProperties(style);
  for (const TextRun& r : runs) out += renderRun(r);
  out += "</w:p>";
  return out;
}

std::string renderDocumentNumberParagraph(std::string_view number, std::string_view signer) {
  if (number.empty() && signer.empty()) return "";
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

std::vector<std::string> renderMarkdownBlock(const MarkdownDocument& doc, const MarkdownBlock& b) {
  switch (b.kind) {
    case BlockKind::Heading: {
      int level = adjustHeadingLevel(b.level, doc.headingShift);
      if (level == 1) return {paragraphOf(b.text, headingOneParagraphStyle(), headingOneRunStyle())};
      if (level == 2) return {paragraphOf(b.text, headingTwoParagraphStyle(), headingTwoRunStyle())};
      return {paragraphOf(b.text, headingThreeParagraphStyle(), bodyRunStyle())};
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

std::string sectionPropertiesXML() {
  return "<w:sectPr><w:pgSz w:h=\"16838\" w:w=\"11906\"/><w:pgMar w:bottom=\"1984\" w:footer=\"992\" "
         "w:gutter=\"0\" w:header=\"851\" w:left=\"1587\" w:right=\"1474\" w:top=\"2098\"/></w:sectPr>";
}

std::string documentXML(const MarkdownDocument& doc) {
  const FrontMatter& m = doc.meta;
  std::string body;
  bool any = false;
  auto add = [&](const std::string& p) {
    body += p;
    any = true;
  };
  if (!m.classification.empty()) add(paragraphOf("密级：" + m.classification, metadataParagraphStyle(), bodyRunStyle()));
  if (!m.urgency.empty()) add(paragraphOf("紧急程度：" + m.urgency, metadataParagraphStyle(), bodyRunStyle()));
  if (!m.redHead.empty()) add(paragraphOf(m.redHead, redHeadParagraphStyle(), redHeadRunStyle()));
  if (std::string p = renderDocumentNumberParagraph(m.documentNumber, m.signer); !p.empty()) add(p);
  if (!m.redHead.empty() || !m.documentNumber.empty() || !m.signer.empty()) {
    add(paragraphOf(" ", separatorParagraphStyle(), bodyRunStyle()));
  }
  if (!doc.title.empty()) add(paragraphOf(doc.title, mainTitleParagraphStyle(), mainTitleRunStyle()));
  for (const MarkdownBlock& b : doc.blocks) {
    for (const std::string& p : renderMarkdownBlock(doc, b)) add(p);
  }
  if (!any) add(paragraphOf(" ", bodyParagraphStyle(), bodyRunStyle()));
  std::string out(kXMLDeclaration);
  out += "<w:document xmlns:r=\"";
  out += kRelationshipsNamespace;
  out += "\" xmlns:w=\"";
  out += kWordNamespace;
  out += "\"><w:body>";
  out += body;
  out += sectionPropertiesXML();
  out += "</w:body></w:document>";
  return out;
}

}  // namespace zelvo::ofdoc
