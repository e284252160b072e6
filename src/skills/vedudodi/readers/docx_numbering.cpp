#include "skills/vedudodi/readers/docx_numbering.hpp"

#include <algorithm>
#include <vector>

#include "core/unicode.hpp"
#include "skills/vedudodi/spreadsheet/number_format.hpp"

namespace zelvo::vedudodi {

namespace {

constexpr int kLevels = 9;

// An integer attribute; blank is `blank`, anything else unreadable is none.
std::optional<int> intValue(std::string_view v, std::optional<int> blank = 0) {
  std::string_view t = text::trimSpace(v);
  if (t.empty()) return blank;
  long n = 0;
  bool neg = false;
  size_t i = 0;
  if (t[0] == '-' || t[0] == '+') {
    neg = t[0] == '-';
    i = 1;
  }
  if (i >= t.size()) return std::nullopt;
  for (; i < t.size(); ++i) {
    if (t[i] < '0' || t[i] > '9') return std::nullopt;
    if (n < 100000000) n = n * 10 + (t[i] - '0');
  }
  return static_cast<int>(neg ? -n : n);
}

ListLevel readLevel(const XmlNode& lvl) {
  ListLevel l;
  if (const XmlNode* f = lvl.child("numFmt")) {
    l.hasFormat = true;
    l.format = std::string(f->attrValue("val"));
    if (l.format.empty()) l.format = "bullet";
  }
  if (const XmlNode* t = lvl.child("lvlText")) l.text = std::string(t->attrValue("val"));
  if (const XmlNode* s = lvl.child("start")) l.start = intValue(s->attrValue("val"), 1).value_or(1);
  if (const XmlNode* r = lvl.child("lvlRestart")) l.restart = intValue(r->attrValue("val"));
  if (const XmlNode* g = lvl.child("isLgl")) {
    std::string_view v = g->attrValue("val");
    l.legal = v.empty() || v == "1" || v == "true" || v == "on";
  }
  if (const XmlNode* s = lvl.child("pStyle")) l.style = std::string(s->attrValue("val"));
  return l;
}

bool isBullet(std::string_view format) {
  std::string f = text::toLower(text::trimSpace(format));
  return f.empty() || f == "bullet" || f == "disc" || f == "circle" || f == "square";
}

std::string roman(int n, bool upper) {
  if (n <= 0 || n >= 4000) return std::to_string(n);
  static constexpr std::pair<int, const char*> kParts[] = {{1000, "m"}, {900, "cm"}, {500, "d"}, {400, "cd"}, {100, "c"},
                                                           {90, "xc"},  {50, "l"},   {40, "xl"},  {10, "x"},   {9, "ix"},
                                                           {5, "v"},    {4, "iv"},   {1, "i"}};
  std::string out;
  for (auto [v, s] : kParts) {
    while (n >= v) {
      out += s;
      n -= v;
    }
  }
  if (upper) {
    for (char& ch : out) ch = static_cast<char>(ch - 'a' + 'A');
  }
  return out;
}

// a…z, then aa…zz, aaa…: Word repeats the letter.
std::string letters(int n, bool upper) {
  if (n <= 0) return std::to_string(n);
  const char c = static_cast<char>((upper ? 'A' : 'a') + (n - 1) % 26);
  return std::string(static_cast<size_t>(std::min((n - 1) / 26 + 1, 64)), c);
}

std::string enclosed(int n, char32_t first, int count) {
  if (n < 1 || n > count) return std::to_string(n);
  std::string out;
  text::appendRune(out, first + static_cast<char32_t>(n - 1));
  return out;
}

std::string cycle(int n, std::initializer_list<const char*> signs) {
  if (n < 1) return std::to_string(n);
  return *(signs.begin() + (n - 1) % static_cast<int>(signs.size()));
}

}  // namespace

std::string listNumberText(int n, std::string_view format) {
  const std::string f(format);
  if (f == "decimal" || f.empty()) return std::to_string(n);
  if (f == "decimalZero") return (n >= 0 && n < 10 ? "0" : "") + std::to_string(n);
  if (f == "lowerLetter") return letters(n, false);
  if (f == "upperLetter") return letters(n, true);
  if (f == "lowerRoman") return roman(n, false);
  if (f == "upperRoman") return roman(n, true);
  if (f == "none") return "";
  if (f == "ordinal") {
    const int t = n % 100, u = n % 10;
    const char* suffix = (t >= 11 && t <= 13) ? "th" : u == 1 ? "st" : u == 2 ? "nd" : u == 3 ? "rd" : "th";
    return std::to_string(n) + suffix;
  }
  if (n >= 0 && (f == "chineseCounting" || f == "chineseCountingThousand" || f == "japaneseCounting" ||
                 f == "taiwaneseCounting" || f == "taiwaneseCountingThousand" || f == "chineseLegalSimplified" ||
                 f == "japaneseLegal" || f == "ideographLegalTraditional")) {
    const bool legal = f == "chineseLegalSimplified" || f == "japaneseLegal" || f == "ideographLegalTraditional";
    std::string s = chineseReading(std::to_string(n), legal ? 2 : 1);
    if (!legal && n != 0) {
      for (size_t at; (at = s.find("〇")) != std::string::npos;) s.replace(at, 3, "零");
    }
    return s;
  }
  if (n >= 0 && (f == "ideographDigital" || f == "taiwaneseDigital" || f == "japaneseDigitalTenThousand")) {
    static constexpr const char* kDigits[] = {"〇", "一", "二", "三", "四", "五", "六", "七", "八", "九"};
    std::string s;
    for (char c : std::to_string(n)) s += kDigits[c - '0'];
    return s;
  }
  if (f == "ideographTraditional") return cycle(n, {"甲", "乙", "丙", "丁", "戊", "己", "庚", "辛", "壬", "癸"});
  if (f == "ideographZodiac") {
    return cycle(n, {"子", "丑", "寅", "卯", "辰", "巳", "午", "未", "申", "酉", "戌", "亥"});
  }
  if (f == "decimalEnclosedCircle" || f == "decimalEnclosedCircleChinese" || f == "ideographEnclosedCircle") {
    return enclosed(n, U'\u2460', 20);
  }
  if (f == "decimalEnclosedFullstop") return enclosed(n, U'\u2488', 20);
  if (f == "decimalEnclosedParen") return enclosed(n, U'\u2474', 20);
  if (f == "decimalFullWidth" || f == "decimalFullWidth2") {
    std::string s;
    for (char c : std::to_string(n)) text::appendRune(s, c == '-' ? U'\uFF0D' : U'\uFF10' + static_cast<char32_t>(c - '0'));
    return s;
  }
  return std::to_string(n);
}

void DocxNumbering::readNumbering(const XmlNode& root) {
  walkNodes(&root, [&](const XmlNode& n) {
    if (n.name == "abstractNum") {
      std::string id(n.attrValue("abstractNumId"));
      if (id.empty()) return false;
      std::map<int, ListLevel> levels;
      for (const XmlNode* lvl : n.childrenByName("lvl")) {
        auto i = intValue(lvl->attrValue("ilvl"));
        if (i) levels[*i] = readLevel(*lvl);
      }
      abstracts_[id] = std::move(levels);
      return false;
    }
    if (n.name == "num") {
      std::string id(n.attrValue("numId"));
      const XmlNode* a = n.child("abstractNumId");
      if (id.empty() || !a) return false;
      Num num;
      num.abstractId = std::string(a->attrValue("val"));
      for (const XmlNode* o : n.childrenByName("lvlOverride")) {
        auto i = intValue(o->attrValue("ilvl"));
        if (!i) continue;
        if (const XmlNode* s = o->child("startOverride")) {
          if (auto v = intValue(s->attrValue("val"))) num.startOverride[*i] = *v;
        }
        if (const XmlNode* lvl = o->child("lvl")) num.levels[*i] = readLevel(*lvl);
      }
      nums_[id] = std::move(num);
      return false;
    }
    return true;
  });
}

void DocxNumbering::readStyles(const XmlNode& root) {
  walkNodes(&root, [&](const XmlNode& n) {
    if (n.name != "style") return true;
    std::string id(n.attrValue("styleId"));
    if (id.empty()) return false;
    StyleNum s;
    if (const XmlNode* b = n.child("basedOn")) s.basedOn = std::string(b->attrValue("val"));
    if (const XmlNode* pPr = n.child("pPr")) {
      if (const XmlNode* numPr = pPr->child("numPr")) {
        if (const XmlNode* i = numPr->child("numId")) s.numId = std::string(i->attrValue("val"));
        if (const XmlNode* l = numPr->child("ilvl")) s.level = intValue(l->attrValue("val"));
      }
    }
    styles_[id] = std::move(s);
    return false;
  });
}

const ListLevel* DocxNumbering::level(const Num& num, int lvl) const {
  if (auto it = num.levels.find(lvl); it != num.levels.end()) return &it->second;
  auto a = abstracts_.find(num.abstractId);
  if (a == abstracts_.end()) return nullptr;
  auto it = a->second.find(lvl);
  return it == a->second.end() ? nullptr : &it->second;
}

std::string DocxNumbering::label(const Num& num, int lvl, const Counters& c) const {
  const ListLevel* own = level(num, lvl);
  std::string pattern = own && own->text ? *own->text : "%" + std::to_string(std::min(lvl, kLevels - 1) + 1) + ".";
  std::string out;
  for (size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] == '%' && i + 1 < pattern.size() && pattern[i + 1] >= '1' && pattern[i + 1] <= '9') {
      const int k = pattern[i + 1] - '1';
      const ListLevel* l = level(num, k);
      // A level skipped since its restart shows one less than its start ("1.0.1").
      const int value = c.seen[static_cast<size_t>(k)] ? c.value[static_cast<size_t>(k)] : (l ? l->start : 1) - 1;
      std::string format = l && l->hasFormat ? l->format : "decimal";
      if (own && own->legal) format = "decimal";
      out += isBullet(format) ? "" : listNumberText(value, format);
      ++i;
    } else {
      out += pattern[i];
    }
  }
  return out;
}

void DocxNumbering::addList(const std::string& abstractId, std::map<int, ListLevel> levels) {
  abstracts_[abstractId] = std::move(levels);
}

void DocxNumbering::addInstance(const std::string& numId, const std::string& abstractId, std::map<int, int> startOverride,
                                std::map<int, ListLevel> levels) {
  nums_[numId] = Num{abstractId, std::move(startOverride), std::move(levels)};
}

DocxNumbering::Item DocxNumbering::next(const XmlNode* pPr) {
  std::optional<std::string> numId;
  std::optional<int> lvl;
  std::string style;
  if (pPr) {
    if (const XmlNode* s = pPr->child("pStyle")) style = std::string(s->attrValue("val"));
    if (const XmlNode* numPr = pPr->child("numPr")) {
      if (const XmlNode* i = numPr->child("numId")) numId = std::string(i->attrValue("val"));
      if (const XmlNode* l = numPr->child("ilvl")) lvl = intValue(l->attrValue("val")).value_or(0);
    }
  }
  return next(std::move(numId), lvl, style);
}

DocxNumbering::Item DocxNumbering::next(std::optional<std::string> numId, std::optional<int> lvl, const std::string& style) {
  Item item;
  // A paragraph style (or a style it is based on) may carry the numbering.
  std::vector<std::string> chain;
  for (std::string from = style; chain.size() < 32 && !from.empty();) {
    auto it = styles_.find(from);
    if (it == styles_.end()) break;
    chain.push_back(from);
    if (!numId && it->second.numId) numId = it->second.numId;
    if (!lvl && it->second.level) lvl = it->second.level;
    from = it->second.basedOn;
  }
  if (!numId || numId->empty() || *numId == "0") return item;
  item.isList = true;
  auto num = nums_.find(*numId);
  if (!lvl && num != nums_.end()) {
    // A heading style linked from a level of the list names that level.
    if (auto a = abstracts_.find(num->second.abstractId); a != abstracts_.end()) {
      for (size_t s = 0; s < chain.size() && !lvl; ++s) {
        for (const auto& [i, l] : a->second) {
          if (l.style == chain[s]) lvl = i;
        }
      }
    }
  }
  item.level = lvl.value_or(0);
  const ListLevel* def = num == nums_.end() ? nullptr : level(num->second, item.level);
  if (!def || !def->hasFormat || isBullet(def->format)) {
    item.marker = "- ";
    return item;
  }
  // Counters of the abstract list, shared by every num that uses it.
  const int k = std::clamp(item.level, 0, kLevels - 1);
  Counters& c = counters_[num->second.abstractId];
  auto ks = static_cast<size_t>(k);
  if (auto o = num->second.startOverride.find(k);
      o != num->second.startOverride.end() && overridden_.insert({*numId, k}).second) {
    c.value[ks] = o->second;
  } else if (!c.seen[ks]) {
    c.value[ks] = def->start;
  } else {
    ++c.value[ks];
  }
  c.seen[ks] = true;
  for (int m = k + 1; m < kLevels; ++m) {
    const ListLevel* deeper = level(num->second, m);
    const std::optional<int> restart = deeper ? deeper->restart : std::nullopt;
    // Restarts after any shallower level unless lvlRestart says otherwise (0: never).
    if (!restart || (*restart != 0 && k < *restart)) c.seen[static_cast<size_t>(m)] = false;
  }
  std::string l = label(num->second, k, c);
  item.marker = text::isBlank(l) ? "" : l + " ";
  return item;
}

}  // namespace zelvo::vedudodi
