#include "skills/vedudodi/text_functions.hpp"

#include "core/unicode.hpp"

namespace zelvo::vedudodi {

namespace {

// Valid UTF-8 with NUL, BOM, C0/C1 controls (but LF, CR, tab) removed and
// no-break spaces made plain spaces.
std::string filterCharacters(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      if (c >= 0x20 && c != 0x7F) {
        out += static_cast<char>(c);
      } else if (c == '\n' || c == '\r' || c == '\t') {
        out += static_cast<char>(c);
      }
      ++i;
      continue;
    }
    text::Rune r = text::decodeRune(s, i);
    if (r.width == 1 && r.r == text::kReplacement) {
      out += "\xEF\xBF\xBD";
    } else if (r.r == 0xFEFF || (r.r >= 0x80 && r.r <= 0x9F)) {
      // dropped
    } else if (r.r == 0xA0) {
      out += ' ';
    } else {
      out.append(s.substr(i, r.width));
    }
    i += r.width;
  }
  return out;
}

// Lines after CR LF and lone CR became LF.
std::vector<std::string_view> splitNormalizedLines(std::string& s) {
  std::string t;
  t.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\r') {
      t += '\n';
      if (i + 1 < s.size() && s[i + 1] == '\n') ++i;
    } else {
      t += s[i];
    }
  }
  s.swap(t);
  std::vector<std::string_view> lines;
  std::string_view v = s;
  size_t start = 0;
  while (true) {
    size_t nl = v.find('\n', start);
    lines.push_back(v.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start));
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  return lines;
}

// Keeps non-blank lines, one empty line for a run of blank ones (none at the start).
std::string collapse(const std::vector<std::string>& lines) {
  std::string out;
  bool pendingBlank = false, any = false;
  for (const std::string& l : lines) {
    if (text::isBlank(l)) {
      pendingBlank = any;
      continue;
    }
    if (any) out += pendingBlank ? "\n\n" : "\n";
    out += l;
    any = true;
    pendingBlank = false;
  }
  return out;
}

std::string_view trimSpaceTab(std::string_view s) {
  size_t e = s.size();
  while (e > 0 && (s[e - 1] == ' ' || s[e - 1] == '\t')) --e;
  return s.substr(0, e);
}

}  // namespace

std::string normalizeMarkdown(std::string_view text) {
  std::string s = filterCharacters(text);
  auto lines = splitNormalizedLines(s);
  std::vector<std::string> kept;
  kept.reserve(lines.size());
  for (std::string_view line : lines) {
    bool hardBreak = line.ends_with("  ");
    std::string l(trimSpaceTab(line));
    if (hardBreak && !l.empty()) l += "  ";
    kept.push_back(std::move(l));
  }
  std::string out = collapse(kept);
  size_t b = 0, e = out.size();
  while (b < e && out[b] == '\n') ++b;
  while (e > b && out[e - 1] == '\n') --e;
  return out.substr(b, e - b);
}

std::string normalizePlainText(std::string_view text) {
  std::string s = filterCharacters(text);
  auto lines = splitNormalizedLines(s);
  std::vector<std::string> kept;
  kept.reserve(lines.size());
  for (std::string_view line : lines) kept.emplace_back(text::trimSpace(line));
  return std::string(text::trimSpace(collapse(kept)));
}

std::string cleanupDOCText(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    text::Rune r = text::decodeRune(s, i);
    if (r.width == 1 && r.r == text::kReplacement) {
      out += "\xEF\xBF\xBD";
    } else if (r.r == 0x07 || r.r == '\t') {
      out += '\t';
    } else if (r.r >= 0x0A && r.r <= 0x0D) {
      out += '\n';
    } else if (r.r == 0x1E || r.r == 0x1F) {
      out += '-';
    } else if (r.r <= 0x1F || (r.r >= 0x7F && r.r <= 0x9F)) {
      // dropped
    } else {
      out.append(s.substr(i, r.width));
    }
    i += r.width;
  }
  return normalizePlainText(out);
}

void appendEscapedMarkdown(std::string& out, std::string_view s) {
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '\xC2' && i + 1 < s.size() && s[i + 1] == '\xA0') {
      out += ' ';
      ++i;
      continue;
    }
    switch (c) {
      case '\\': case '`': case '*': case '_': case '[': case ']': case '|': case '~': case '<': case '>':
        out += '\\';
        break;
      default: break;
    }
    out += c;
  }
}

std::string escapeMarkdownText(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 8);
  appendEscapedMarkdown(out, text);
  return out;
}

std::string markdownHeading(int level, std::string_view text) {
  if (level < 1) level = 1;
  return std::string(static_cast<size_t>(level), '#') + " " + escapeMarkdownText(text::trimSpace(text));
}

std::string extensionOf(std::string_view path) {
  size_t dot = path.rfind('.');
  if (dot == std::string_view::npos) return "";
  if (path.find_first_of("/\\", dot) != std::string_view::npos) return "";
  return text::toLower(path.substr(dot));
}

std::string documentTitleFromPath(std::string_view path) {
  size_t sep = path.find_last_of("/\\");
  std::string_view base = sep == std::string_view::npos ? path : path.substr(sep + 1);
  size_t dot = base.rfind('.');
  if (dot != std::string_view::npos) base = base.substr(0, dot);
  std::string_view t = text::trimSpace(base);
  if (t.empty()) return "文档标题";
  return std::string(t);
}

std::string formatTitledMarkdown(std::string_view title, std::string_view body) {
  std::string out = markdownHeading(1, title);
  std::string b = normalizePlainText(body);
  if (!b.empty()) out += "\n\n" + b;
  return out;
}

std::string formatOrdinalSection(std::string_view prefix, int n, std::string_view body) {
  std::string out = markdownHeading(2, std::string(prefix) + std::to_string(n));
  std::string b = normalizePlainText(body);
  if (!b.empty()) out += "\n\n" + b;
  return out;
}

std::string formatPagedMarkdown(std::string_view title, const std::vector<std::string>& pages) {
  std::string out = markdownHeading(1, title);
  for (size_t i = 0; i < pages.size(); ++i) {
    out += "\n\n" + formatOrdinalSection("page", static_cast<int>(i + 1), pages[i]);
  }
  return out;
}

std::string normalizeTableCell(std::string_view text) {
  std::string s(text);
  auto lines = splitNormalizedLines(s);
  std::string out;
  bool first = true;
  for (std::string_view line : lines) {
    std::string_view t = text::trimSpace(line);
    if (t.empty()) continue;
    if (!first) out += "<br>";
    appendEscapedMarkdown(out, t);
    first = false;
  }
  return out;
}

void trimTrailingEmptyCells(std::vector<std::string>& row) {
  while (!row.empty() && text::isBlank(row.back())) row.pop_back();
}

Rows normalizeTableRows(const Rows& rows) {
  Rows out;
  for (const auto& row : rows) {
    std::vector<std::string> cells;
    cells.reserve(row.size());
    for (const auto& c : row) cells.push_back(normalizeTableCell(c));
    trimTrailingEmptyCells(cells);
    if (!cells.empty()) out.push_back(std::move(cells));
  }
  return out;
}

std::string markdownTableLine(const std::vector<std::string>& cells) {
  std::string out = "|";
  for (const auto& c : cells) {
    out += ' ';
    out += text::isBlank(c) ? std::string(" ") : c;
    out += " |";
  }
  return out;
}

std::string buildMarkdownTable(const Rows& rows) {
  Rows norm = normalizeTableRows(rows);
  size_t width = 0;
  for (const auto& r : norm) width = std::max(width, r.size());
  if (norm.empty() || width == 0) return "";
  std::string out;
  for (size_t i = 0; i < norm.size(); ++i) {
    std::vector<std::string> cells = norm[i];
    cells.resize(width);
    if (i) out += '\n';
    out += markdownTableLine(cells);
    if (i == 0) out += '\n' + markdownTableLine(std::vector<std::string>(width, "---"));
  }
  return out;
}

void appendUniqueWarning(Warnings& list, std::string_view add) {
  std::string_view t = text::trimSpace(add);
  if (t.empty()) return;
  for (const auto& w : list) {
    if (w == t) return;
  }
  list.emplace_back(t);
}

void appendUniqueWarnings(Warnings& list, const Warnings& add) {
  for (const auto& w : add) appendUniqueWarning(list, w);
}

}  // namespace zelvo::vedudodi
