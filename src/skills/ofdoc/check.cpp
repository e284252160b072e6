/*
 * Compares the layout of a DOCX with fixed values for a Chinese official document and returns one
 * Departure per mismatch. It first resolves the paragraph styles, then reads the page setup, and
 * collects the body's paragraphs with their font, size and line spacing. These feed the checks of
 * body text, title and date, while footers and the closing record are looked up separately.
 * word/document.xml must be readable; styles, settings and footers may be absent, and defaults or
 * a departure then take their place. Lengths are in twips, 1440 to the inch, and font sizes in
 * half-points.
 */
#include "skills/ofdoc/check.hpp"

#include <cmath>
#include <cstdlib>
#include <functional>
#include <map>
#include <optional>
#include <regex>

#include "skills/vedudodi/containers/xml_tree.hpp"
#include "skills/vedudodi/containers/zip_archive.hpp"

namespace zelvo::ofdoc {

namespace {

using vedudodi::XmlNode;

// A missing node, a missing attribute and an empty value all give the fallback; text that is no
// number gives 0, as atoi does.
int intAttr(const XmlNode* n, std::string_view name, int fallback = 0) {
  if (!n) return fallback;
  const std::string_view v = n->attrValue(name);
  return v.empty() ? fallback : std::atoi(std::string(v).c_str());
}

void collectText(const XmlNode& n, std::string& out) {
  if (n.name == "t") out += n.text;
  if (n.name == "tab") out += '\t';
  for (const auto& c : n.children) collectText(c, out);
}

// Visits the nodes in document order, a parent before its children, and goes on inside a match.
// Callers that overwrite one variable thus end with the last match.
template <typename F>
void eachNamed(const XmlNode& n, std::string_view name, F&& f) {
  if (n.name == name) f(n);
  for (const auto& c : n.children) eachNamed(c, name, f);
}

std::string mm(int twips) {
  char buf[32];
  // 11906 twips × 25.4 / 1440 gives "210.0 mm", the width of A4.
  std::snprintf(buf, sizeof buf, "%.1f mm", twips * 25.4 / 1440);
  return buf;
}

// What a run or paragraph style gives: the East Asian font and the size.
struct RunLook {
  std::string font;
  int size = 0;      // half-points
  int spacing = 0;   // twips between characters
};

// Lays the properties of rPr over base, and what rPr leaves out is inherited. An rFonts element
// without an East Asian font keeps the font from base.
RunLook lookOf(const XmlNode* rPr, const RunLook& base) {
  RunLook l = base;
  if (!rPr) return l;
  if (const XmlNode* f = rPr->child("rFonts"); f && !f->attrValue("eastAsia").empty()) l.font = f->attrValue("eastAsia");
  if (const XmlNode* s = rPr->child("sz")) l.size = intAttr(s, "val", l.size);
  if (const XmlNode* s = rPr->child("spacing")) l.spacing = intAttr(s, "val", l.spacing);
  return l;
}

struct Paragraph {
  std::string text, align;
  // The exact line pitch in twips; 0 means that none is fixed.
  int line = 0;
  RunLook look;  // of its longest run
};

}  // namespace

// An error means the file could not be read as a DOCX. Layout mismatches are the normal result,
// and an empty list means that no check found one.
Result<std::vector<Departure>> checkDocx(const std::string& path) {
  auto zip = vedudodi::ZipArchive::open(path);
  if (!zip) return wrap(zip.error(), "not a DOCX file: " + path);
  auto documentXml = zip->read("word/document.xml");
  if (!documentXml) return Error("not a DOCX file (no word/document.xml): " + path, ErrorKind::Invalid);
  auto document = vedudodi::parseXMLTree(*documentXml);
  if (!document) return wrap(document.error(), "read word/document.xml");
  // Ten-point text without a named font, until rPrDefault in the styles part says otherwise.
  RunLook defaults{"", 20, 0};
  int defaultLine = 0;
  // Paragraph styles: alignment, exact line and run look, through basedOn.
  struct StyleLook {
    std::string align;
    int line = 0;
    RunLook look;
  };
  std::map<std::string, const XmlNode*> styleNodes;
  std::map<std::string, StyleLook> styleLooks;
  // Declared out here because styleNodes keeps pointers into this tree, and styleLook follows them
  // long after the block that fills it.
  std::optional<vedudodi::XmlNode> styles;
  if (auto stylesXml = zip->read("word/styles.xml")) {
    if (auto parsed = vedudodi::parseXMLTree(*stylesXml)) {
      styles = std::move(*parsed);
      eachNamed(*styles, "rPrDefault", [&](const XmlNode& n) { defaults = lookOf(n.child("rPr"), defaults); });
      eachNamed(*styles, "pPrDefault", [&](const XmlNode& n) {
        if (const XmlNode* p = n.child("pPr")) {
          // Only the exact rule fixes the pitch in twips; under other rules it depends on the
          // font, and lines per page could not be computed.
          if (const XmlNode* s = p->child("spacing"); s && s->attrValue("lineRule") == "exact") defaultLine = intAttr(s, "line");
        }
      });
      eachNamed(*styles, "style", [&](const XmlNode& n) { styleNodes[std::string(n.attrValue("styleId"))] = &n; });
    }
  }
  // Resolves the parent style first and lays the style's own settings over it, storing each result
  // for the next paragraph. It is a std::function because it calls itself.
  std::function<StyleLook(const std::string&, int)> styleLook = [&](const std::string& id, int depth) -> StyleLook {
    if (auto it = styleLooks.find(id); it != styleLooks.end()) return it->second;
    StyleLook out{"", defaultLine, defaults};
    const auto node = styleNodes.find(id);
    // The depth limit ends a circle of basedOn references. An unknown style gets the document
    // defaults.
    if (node == styleNodes.end() || depth > 16) return out;
    if (const XmlNode* base = node->second->child("basedOn")) out = styleLook(std::string(base->attrValue("val")), depth + 1);
    if (const XmlNode* p = node->second->child("pPr")) {
      if (const XmlNode* jc = p->child("jc")) out.align = jc->attrValue("val");
      if (const XmlNode* s = p->child("spacing"); s && s->attrValue("lineRule") == "exact") out.line = intAttr(s, "line");
    }
    out.look = lookOf(node->second->child("rPr"), out.look);
    return styleLooks[id] = out;
  };
  // Word uses a separate even-page footer only when this setting is present, so the page number
  // check needs it besides the footer itself.
  bool evenAndOdd = false;
  if (auto settingsXml = zip->read("word/settings.xml")) evenAndOdd = settingsXml->find("evenAndOddHeaders") != std::string::npos;

  std::vector<Departure> out;
  auto depart = [&](std::string item, std::string found, std::string expected) {
    out.push_back({std::move(item), std::move(found), std::move(expected)});
  };

  // Page and 版心: A4, 37 mm from the top, 28 mm from the left, 156 × 225 mm.
  const XmlNode* sect = nullptr;
  // Keeps the last section in the document; its page size, margins and footers are the ones
  // checked.
  eachNamed(*document, "sectPr", [&](const XmlNode& n) { sect = &n; });
  const XmlNode* size = sect ? sect->child("pgSz") : nullptr;
  const XmlNode* margins = sect ? sect->child("pgMar") : nullptr;
  const int w = intAttr(size, "w"), h = intAttr(size, "h");
  if (!size) {
    depart("页面", "未设定（Word 按 Letter 排版）", "A4 210 × 297 mm");
  } else if (std::abs(w - 11906) > 30 || std::abs(h - 16838) > 30) {
    depart("页面", mm(w) + " × " + mm(h), "A4 210 × 297 mm");
  }
  const int top = intAttr(margins, "top"), left = intAttr(margins, "left"), right = intAttr(margins, "right"),
            bottom = intAttr(margins, "bottom");
  // The text area is what the margins leave. On A4, a right margin of 1474 gives 11906 - 1587 -
  // 1474 = 8845 twips, or 156 mm.
  const int width = w - left - right, height = h - top - bottom;
  if (!size || !margins) {
    depart("版心", "页边距未设定", "156 × 225 mm，上白边 37 mm，左白边 28 mm");
  } else if (std::abs(top - 2098) > 30 || std::abs(left - 1587) > 30 || std::abs(width - 8845) > 30 ||
             std::abs(height - 12756) > 30) {
    depart("版心", mm(width) + " × " + mm(height) + "，上 " + mm(top) + "，左 " + mm(left),
           "156 × 225 mm，上白边 37 mm，左白边 28 mm");
  }

  // The paragraphs of the body, with the look of their longest run.
  std::vector<Paragraph> paragraphs;
  if (const XmlNode* body = document->child("body")) {
    for (const XmlNode& p : body->children) {
      // Takes the direct children of the body, so paragraphs inside tables stay out of the
      // statistics.
      if (p.name != "p") continue;
      Paragraph para;
      const XmlNode* pPr = p.child("pPr");
      const XmlNode* named = pPr ? pPr->child("pStyle") : nullptr;
      // A paragraph that names no style is looked up under the id "Normal".
      const StyleLook base = styleLook(named ? std::string(named->attrValue("val")) : "Normal", 0);
      para.align = base.align;
      para.line = base.line;
      if (pPr) {
        // Settings on the paragraph itself go over those of its style.
        if (const XmlNode* jc = pPr->child("jc")) para.align = jc->attrValue("val");
        if (const XmlNode* s = pPr->child("spacing"); s && s->attrValue("lineRule") == "exact") para.line = intAttr(s, "line");
      }
      if (!para.line) para.line = defaultLine;
      size_t longest = 0;
      for (const XmlNode* r : p.childrenByName("r")) {
        std::string t;
        collectText(*r, t);
        para.text += t;
        // Lengths are UTF-8 bytes. With >= even an empty first run sets the look, and of two
        // equally long runs the later one counts.
        if (t.size() >= longest) {
          longest = t.size();
          para.look = lookOf(r->child("rPr"), base.look);
        }
      }
      // Paragraphs without text are dropped, so blank spacer lines carry no weight.
      if (!para.text.empty()) paragraphs.push_back(std::move(para));
    }
  }
  // The body: the look most of its text has.
  std::map<std::pair<std::string, int>, size_t> weight;
  std::map<int, size_t> lines;
  std::map<int, size_t> spacing;
  for (const auto& p : paragraphs) {
    // Centred and right-aligned paragraphs are left out, so that titles and dates do not weigh on
    // the body's figures.
    if (p.align == "center" || p.align == "right") continue;
    weight[{p.look.font, p.look.size}] += p.text.size();
    lines[p.line] += p.text.size();
    spacing[p.look.spacing] += p.text.size();
  }
  // Needs a map with at least one element. The test of weight below covers all three maps, as they
  // are filled together. On a tie the smallest key wins.
  auto most = [](const auto& m) {
    auto best = m.begin();
    for (auto it = m.begin(); it != m.end(); ++it) {
      if (it->second > best->second) best = it;
    }
    return best;
  };
  if (!weight.empty()) {
    const auto [font, sizeHalfPoints] = most(weight)->first;
    // Part of the name is enough, so 仿宋_GB2312 passes; 32 half-points are 16 points.
    if (font.find("仿宋") == std::string::npos || sizeHalfPoints != 32) {
      depart("正文字体", (font.empty() ? "（未指定）" : font) + " " + std::to_string(sizeHalfPoints / 2) + " 磅",
             "仿宋（仿宋_GB2312）三号 16 磅");
    }
    // Counted in the 版心 the document sets (the standard's when it sets none).
    const int boxWidth = size && margins ? width : 8845, boxHeight = size && margins ? height : 12756;
    const int line = most(lines)->first;
    // Whole lines only: in a height of 12756, a pitch of 579 gives 22 lines and 580 gives 21.
    // Without a fixed pitch the result is 0, which is reported with its own text.
    const int perPage = line > 0 ? boxHeight / line : 0;
    if (perPage != 22) {
      depart("每页行数", line > 0 ? std::to_string(perPage) + " 行（固定行距 " + std::to_string(line) + "）" : "未固定行距",
             "22 行");
    }
    // A half-point is 10 twips, and a full-width character is as wide as its size. At 16 points
    // the pitch is 320 and 8845 / 320 gives 27 characters; a spacing of -5 makes it 315 and gives
    // 28.
    const int pitch = sizeHalfPoints * 10 + most(spacing)->first;
    const int perLine = pitch > 0 ? boxWidth / pitch : 0;
    if (perLine != 28) depart("每行字数", std::to_string(perLine) + " 字", "28 字");
  }
  // The title: 2号 小标宋, centred.
  bool title = false;
  for (const auto& p : paragraphs) {
    // One matching paragraph anywhere in the body is enough; 44 half-points are 22 points.
    if (p.align == "center" && p.look.size == 44 && p.look.font.find("小标宋") != std::string::npos) title = true;
  }
  if (!title) depart("标题", "没有二号小标宋居中的标题", "二号小标宋体，居中");

  // Page numbers: "— N —" in 4号, odd pages right, even pages left.
  std::map<std::string, std::string> footers;  // type → part
  if (sect) {
    // A footer reference holds only a relationship id, so the part's name has to be looked up in
    // the relationships file.
    std::map<std::string, std::string> targets;
    if (auto relsXml = zip->read("word/_rels/document.xml.rels")) {
      if (auto rels = vedudodi::parseXMLTree(*relsXml)) {
        eachNamed(*rels, "Relationship", [&](const XmlNode& r) { targets[std::string(r.attrValue("Id"))] = r.attrValue("Target"); });
      }
    }
    for (const XmlNode* f : sect->childrenByName("footerReference")) footers[std::string(f->attrValue("type"))] = targets[std::string(f->attrValue("id"))];
  }
  // Returns an empty pair when the part cannot be read. With several paragraphs the texts are
  // joined and the last alignment given counts.
  auto footerLook = [&](const std::string& part) -> std::pair<std::string, std::string> {  // align, text
    auto xml = zip->read("word/" + part);
    if (!xml) return {};
    auto tree = vedudodi::parseXMLTree(*xml);
    if (!tree) return {};
    std::string align, text;
    eachNamed(*tree, "p", [&](const XmlNode& p) {
      if (const XmlNode* pPr = p.child("pPr")) {
        if (const XmlNode* jc = pPr->child("jc")) align = jc->attrValue("val");
      }
      collectText(p, text);
    });
    // Text without a PAGE field is no page number. Clearing it lets callers take empty text to
    // mean that there is none.
    if (xml->find("PAGE") == std::string::npos) text.clear();
    return {align, text};
  };
  const auto odd = footers.count("default") ? footerLook(footers["default"]) : std::pair<std::string, std::string>{};
  const auto even = footers.count("even") ? footerLook(footers["even"]) : std::pair<std::string, std::string>{};
  if (odd.second.empty()) {
    depart("页码", "没有页码", "4 号半角宋体“— 1 —”，单页居右空一字，双页居左空一字");
  } else {
    if (odd.second.find("—") == std::string::npos) depart("页码格式", odd.second, "— 1 —");
    // All four must hold: the setting, a number in the even footer, odd pages right and even pages
    // left. A single footer for all pages is therefore reported.
    if (!evenAndOdd || even.second.empty() || odd.first != "right" || even.first != "left") {
      depart("页码位置", "单页 " + (odd.first.empty() ? "未设" : odd.first) + "，双页 " + (even.first.empty() ? "同单页" : even.first),
             "单页居右，双页居左");
    }
  }

  // The 版记, when there is one, at the bottom of the last page; the date written out.
  const std::string& xml = *documentXml;
  const size_t record = xml.find("抄送");
  // The closing tag is part of the search, so the word counts only at the end of a text element,
  // not in the middle of a sentence.
  const size_t printed = xml.find("印发</w:t>");
  if (record != std::string::npos || printed != std::string::npos) {
    // npos is the largest size_t, so the minimum picks the earlier mark, or the one that was
    // found.
    const size_t at = std::min(record, printed);
    const size_t anchor = xml.rfind("<wp:anchor", at);
    // The alignment must stand between the nearest anchor before the mark and the mark itself.
    // When it is absent, find returns npos, which is not below at, and the record is reported.
    const bool bottom = anchor != std::string::npos && xml.find("<wp:align>bottom</wp:align>", anchor) < at;
    if (!bottom) depart("版记位置", "随正文排列", "末页版心底部");
  }
  // The outer groups keep longer digit strings out: "2026-3-5" matches and "12026-3-5" does not. A
  // date written with 年, 月 and 日 has none of the separators and passes.
  static const std::regex numericDate(R"((^|[^0-9])(\d{4})[-./](\d{1,2})[-./](\d{1,2})([^0-9]|$))");
  for (const auto& p : paragraphs) {
    // Looks at right-aligned paragraphs alone, so a numeric date within the body text is not
    // reported.
    if (p.align == "right" && std::regex_search(p.text, numericDate)) {
      depart("成文日期", p.text, "阿拉伯数字“2026年3月5日”");
    }
  }
  return out;
}

}  // namespace zelvo::ofdoc
