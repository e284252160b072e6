#include "skills/vedudodi/text_functions.hpp"

#include <algorithm>
#include <cstring>

#include "core/unicode.hpp"
#include "platform/process.hpp"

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

std::string_view trimSpaceTab(std::string_view s) {
  size_t e = s.size();
  while (e > 0 && (s[e - 1] == ' ' || s[e - 1] == '\t')) --e;
  return s.substr(0, e);
}

}  // namespace

namespace {

// One pass over the filtered text: each line is cut at LF, CR LF or CR,
// shaped by lineOf, and blank lines collapse to one empty line (none at the
// start or the end).
template <class LineFn>
std::string normalizeLines(std::string_view text, LineFn lineOf) {
  const std::string s = filterCharacters(text);
  std::string out;
  out.reserve(s.size());
  bool pendingBlank = false, any = false;
  size_t i = 0;
  while (i <= s.size()) {
    size_t end = s.find_first_of("\r\n", i);
    if (end == std::string::npos) end = s.size();
    std::string_view line = lineOf(std::string_view(s).substr(i, end - i));
    if (line.empty() || text::isBlank(line)) {
      pendingBlank = any;
    } else {
      if (any) out += pendingBlank ? "\n\n" : "\n";
      out += line;
      any = true;
      pendingBlank = false;
    }
    if (end >= s.size()) break;
    i = end + ((s[end] == '\r' && end + 1 < s.size() && s[end + 1] == '\n') ? 2 : 1);
  }
  return out;
}

}  // namespace

namespace {

// Whether filterCharacters would change the text: one pass that checks
// controls, C1, no-break spaces, byte order marks and UTF-8 validity.
bool needsFiltering(std::string_view s) {
  const size_t n = s.size();
  for (size_t i = 0; i < n;) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c >= 0x20 && c < 0x7F) {
      ++i;
      continue;
    }
    if (c < 0x80) {
      if (c != '\n' && c != '\r' && c != '\t') return true;
      ++i;
      continue;
    }
    // Three-byte sequences (CJK text) checked inline: continuation bytes,
    // no overlong forms, no surrogates, no byte order mark.
    if (c >= 0xE1 && c <= 0xEF && c != 0xED && i + 2 < n) {
      const unsigned char c1 = static_cast<unsigned char>(s[i + 1]), c2 = static_cast<unsigned char>(s[i + 2]);
      if ((c1 & 0xC0) == 0x80 && (c2 & 0xC0) == 0x80 && !(c == 0xEF && c1 == 0xBB && c2 == 0xBF)) {
        i += 3;
        continue;
      }
    }
    text::Rune r = text::decodeRune(s, i);
    if (r.width == 1 || r.r == 0xFEFF || (r.r >= 0x80 && r.r <= 0xA0)) return true;
    i += static_cast<size_t>(r.width);
  }
  return false;
}

}  // namespace

namespace {

// A line as it is kept: its text (empty for a blank line) and whether two
// spaces end it (a Markdown hard break).
struct KeptLine {
  std::string_view text;
  bool hardBreak = false;
};

// Each line cut at LF, CR LF or CR and shaped by keep; blank lines collapse
// to one empty line, none at the start or the end. Every step only removes
// characters, so the text is compacted within its own buffer.
template <class Keep>
void compactLines(std::string& s, Keep keep) {
  const bool hasCR = s.find('\r') != std::string::npos;
  size_t w = 0, i = 0;
  bool pendingBlank = false, any = false;
  const size_t n = s.size();
  char* d = s.data();
  while (i <= n) {
    size_t end;
    if (hasCR) {
      end = s.find_first_of("\r\n", i);
    } else {
      const void* nl = i < n ? std::memchr(d + i, '\n', n - i) : nullptr;
      end = nl ? static_cast<size_t>(static_cast<const char*>(nl) - d) : std::string::npos;
    }
    if (end == std::string::npos) end = n;
    const KeptLine line = keep(std::string_view(d + i, end - i));
    if (line.text.empty()) {
      pendingBlank = any;
    } else {
      if (any) {
        d[w++] = '\n';
        if (pendingBlank) d[w++] = '\n';
      }
      if (d + w != line.text.data()) std::memmove(d + w, line.text.data(), line.text.size());
      w += line.text.size();
      if (line.hardBreak) {
        d[w++] = ' ';
        d[w++] = ' ';
      }
      any = true;
      pendingBlank = false;
    }
    if (end >= n) break;
    i = end + ((d[end] == '\r' && end + 1 < n && d[end + 1] == '\n') ? 2 : 1);
  }
  s.resize(w);
}

// Lines trimmed of white space at both ends.
KeptLine trimmedLine(std::string_view line) { return {text::trimSpace(line), false}; }

}  // namespace

void normalizeMarkdownInPlace(std::string& s) {
  if (needsFiltering(s)) s = filterCharacters(s);
  compactLines(s, [](std::string_view line) -> KeptLine {
    // Trailing spaces and tabs go, but two spaces at the end are a hard break.
    const std::string_view t = trimSpaceTab(line);
    const unsigned char first = t.empty() ? 0 : static_cast<unsigned char>(t[0]);
    if (t.empty() || ((first <= ' ' || first >= 0x80) && text::isBlank(t))) return {};
    return {t, line.ends_with("  ")};
  });
}

std::string normalizeMarkdown(std::string_view text) {
  std::string s(text);
  normalizeMarkdownInPlace(s);
  return s;
}

void normalizePlainTextInPlace(std::string& s) {
  if (needsFiltering(s)) s = filterCharacters(s);
  if (s.find_first_of("\r\n") == std::string::npos) {
    const std::string_view t = text::trimSpace(s);
    if (t.size() != s.size()) s = std::string(t);
    return;
  }
  compactLines(s, trimmedLine);
}

std::string normalizePlainText(std::string_view text) {
  std::string s(text);
  normalizePlainTextInPlace(s);
  return s;
}

std::string cleanupDOCText(std::string_view s) {
  std::string out;
  const auto* b = reinterpret_cast<const unsigned char*>(s.data());
  const size_t n = s.size();
  // Room for the worst case (every byte invalid, each a three-byte U+FFFD),
  // written in place without clearing it first.
  out.resize_and_overwrite(3 * n, [&](char* p, size_t) {
    char* d = p;
    // Fields: 0x13 opens one, 0x14 ends its instruction (SEQ "Figure" \* ARABIC),
    // 0x15 closes it. Only the result is text; fields nest.
    std::vector<char> inInstruction;  // per open field: still in its instruction
    size_t hiding = 0;                // open fields still in their instruction
    for (size_t i = 0; i < n;) {
      const unsigned char c = b[i];
      if (c >= 0x20 && c < 0x7F) {
        if (!hiding) *d++ = static_cast<char>(c);
        ++i;
        continue;
      }
      if (c == 0x13 || c == 0x14 || c == 0x15) {
        if (c == 0x13) {
          inInstruction.push_back(1);
          ++hiding;
        } else if (!inInstruction.empty() && inInstruction.back()) {
          inInstruction.back() = 0;
          --hiding;
        }
        if (c == 0x15 && !inInstruction.empty()) inInstruction.pop_back();
        ++i;
        continue;
      }
      // Three-byte sequences (CJK text) as they stand.
      if (c >= 0xE1 && c <= 0xEC && i + 2 < n && (b[i + 1] & 0xC0) == 0x80 && (b[i + 2] & 0xC0) == 0x80) {
        if (!hiding) {
          d[0] = static_cast<char>(c), d[1] = static_cast<char>(b[i + 1]), d[2] = static_cast<char>(b[i + 2]);
          d += 3;
        }
        i += 3;
        continue;
      }
      const text::Rune r = text::decodeRune(s, i);
      i += r.width;
      if (hiding) continue;
      if (r.width == 1 && r.r == text::kReplacement) {
        std::memcpy(d, "\xEF\xBF\xBD", 3);
        d += 3;
      } else if (r.r == 0x07 || r.r == '\t') {
        *d++ = '\t';
      } else if (r.r >= 0x0A && r.r <= 0x0D) {
        *d++ = '\n';
      } else if (r.r == 0x1E || r.r == 0x1F) {
        *d++ = '-';
      } else if (r.r <= 0x1F || (r.r >= 0x7F && r.r <= 0x9F) || r.r == 0xFEFF) {
        // dropped
      } else if (r.r == 0xA0) {
        *d++ = ' ';
      } else {
        std::memcpy(d, s.data() + i - r.width, r.width);
        d += r.width;
      }
    }
    return static_cast<size_t>(d - p);
  });
  compactLines(out, trimmedLine);
  return out;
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
  std::string out;
  bool first = true;
  size_t i = 0;
  while (i <= text.size()) {
    size_t end = text.find_first_of("\r\n", i);
    if (end == std::string_view::npos) end = text.size();
    std::string_view t = text::trimSpace(text.substr(i, end - i));
    if (!t.empty()) {
      if (!first) out += "<br>";
      appendEscapedMarkdown(out, t);
      first = false;
    }
    if (end >= text.size()) break;
    i = end + ((text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n') ? 2 : 1);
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

OptionalRun runOptionalExtractor(const std::string& program, const std::vector<std::string>& args) {
  OptionalRun r;
  auto path = proc::lookPath(program);
  if (!path) return r;
  r.found = true;
  auto res = proc::run(*path, args);
  if (!res) {
    r.error = res.error();
    return r;
  }
  if (res->exitStatus != 0) {
    std::string_view msg = text::trimSpace(res->err);
    r.error = Error(msg.empty() ? "exit status " + std::to_string(res->exitStatus) : std::string(msg),
                    ErrorKind::ExitStatus);
    return r;
  }
  r.text = cleanupDOCText(res->out);
  return r;
}

}  // namespace zelvo::vedudodi
