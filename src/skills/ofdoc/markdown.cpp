/*
 * Turns Markdown text into a MarkdownDocument in two stages: the front matter is cut off and read
 * as flat key and value lines, then the body is walked line by line into a flat list of blocks.
 * parseMarkdownDocument drives both stages and settles the title; loadMarkdownDocument puts a file
 * read in front of it. Block text goes through stripMarkdownInline and comes out as plain words,
 * while code lines stay raw. The helpers hand around string_views into their caller's text, which
 * has to outlive them. Bad front matter ends in an error, but no body is rejected.
 */
#include "skills/ofdoc/markdown.hpp"

#include "core/html_entities.hpp"
#include "core/unicode.hpp"
#include "platform/fs.hpp"

namespace zelvo::ofdoc {

namespace {

bool space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f'; }

// Returns at least one line: "" gives one empty view, and "a\n" gives "a" and "". splitFrontMatter
// relies on this when it reads lines[0] unchecked.
std::vector<std::string_view> splitLF(std::string_view text) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  while (true) {
    size_t nl = text.find('\n', start);
    if (nl == std::string_view::npos) {
      lines.push_back(text.substr(start));
      return lines;
    }
    lines.push_back(text.substr(start, nl - start));
    start = nl + 1;
  }
}

// Joins the half-open range [from, to) without a trailing line feed. An empty range gives "",
// which is how front matter closed on the last line yields an empty body.
std::string joinLF(const std::vector<std::string_view>& lines, size_t from, size_t to) {
  std::string out;
  for (size_t i = from; i < to; ++i) {
    if (i > from) out += '\n';
    out += lines[i];
  }
  return out;
}

// Expects a line already trimmed at the left. Seven or more "#" are no heading, so such a line
// ends up as paragraph text. level is written before the last test and means something only when
// the result is true.
bool matchHeading(std::string_view t, int& level, std::string_view& text) {
  size_t n = 0;
  while (n < t.size() && t[n] == '#') ++n;
  if (n < 1 || n > 6) return false;
  level = static_cast<int>(n);
  return text::textAfterSpaces(t.substr(n), text);
}

size_t leadingSpaces(std::string_view s) {
  size_t i = 0;
  while (i < s.size() && space(s[i])) ++i;
  return i;
}

// Skips the indentation itself and does not report it, so nested items come out at the same depth
// as outer ones. For "  12) text" i is 2 and d is 4, which makes the marker "12)": the number is
// kept as typed, with its delimiter.
bool matchOrdered(std::string_view raw, std::string_view& marker, std::string_view& text) {
  size_t i = leadingSpaces(raw);
  size_t d = i;
  while (d < raw.size() && raw[d] >= '0' && raw[d] <= '9') ++d;
  if (d == i || d >= raw.size() || (raw[d] != '.' && raw[d] != ')')) return false;
  marker = raw.substr(i, d + 1 - i);
  return text::textAfterSpaces(raw.substr(d + 1), text);
}

bool matchBullet(std::string_view raw, std::string_view& text) {
  size_t i = leadingSpaces(raw);
  if (i >= raw.size() || (raw[i] != '-' && raw[i] != '+' && raw[i] != '*')) return false;
  return text::textAfterSpaces(raw.substr(i + 1), text);
}

// Replaces every non-overlapping "open [^stop]{min,} close" by its inner text.
std::string replaceDelimited(std::string_view s, std::string_view open, char stop, std::string_view close,
                             size_t minInner) {
  std::string out;
  size_t i = 0, copied = 0;
  while (i < s.size()) {
    size_t at = s.find(open, i);
    if (at == std::string_view::npos) break;
    size_t inner = at + open.size();
    // The search is for the single stop character, so the inner text cannot contain it. In
    // "**a*b**" the first stop is the lone star at 3, "*b" is not the closing mark, and the pair
    // is left as it stands.
    size_t end = s.find(stop, inner);
    if (end == std::string_view::npos) break;  // no closing character anywhere after
    if (end - inner >= minInner && s.substr(end, close.size()) == close) {
      // copied marks the end of the last replaced match and moves only on a match. Openers that
      // failed are thus still part of the stretch copied out here or after the loop.
      out.append(s.substr(copied, at - copied));
      out.append(s.substr(inner, end - inner));
      i = copied = end + close.size();
    } else {
      i = at + 1;
    }
  }
  out.append(s.substr(copied));
  return out;
}

// "![alt](target)" becomes alt.
std::string replaceImages(std::string_view s) {
  std::string out;
  size_t i = 0, copied = 0;
  size_t close = std::string_view::npos;  // the first "]" behind the current start
  while (i < s.size()) {
    size_t at = s.find("![", i);
    if (at == std::string_view::npos) break;
    // The position of "]" is kept between rounds and searched for again only once the start has
    // moved past it, which avoids rescanning the same text for each "![".
    if (close == std::string_view::npos || close < at + 2) close = s.find(']', at + 2);
    if (close == std::string_view::npos) break;
    size_t paren = close + 1;
    // A target needs at least one character, so "![a]()" stays as it is. In "![logo](a.png)" close
    // is 6, paren 7 and end 13, and "logo" is what remains.
    size_t end = paren + 1 < s.size() && s[paren] == '(' ? s.find(')', paren + 1) : std::string_view::npos;
    if (end != std::string_view::npos && end > paren + 1) {
      out.append(s.substr(copied, at - copied));
      out.append(s.substr(at + 2, close - at - 2));
      i = copied = end + 1;
    } else {
      i = at + 1;
    }
  }
  out.append(s.substr(copied));
  return out;
}

// "[text](target)" becomes text; the text is the shortest run that is
// followed by "](", at least one character other than ")" and ")".
std::string replaceLinks(std::string_view s) {
  // good[k]: a "](" at k closes a link; nextGood[k]: first good position >= k.
  const size_t n = s.size();
  // Both tables are filled from right to left in one pass, so the loop below finds the end of a
  // link by lookup instead of searching ahead from each "[". The extra entry at n keeps
  // nextGood[at + 1] in range when "[" is the last character.
  std::vector<size_t> nextGood(n + 1, std::string_view::npos);
  std::vector<size_t> closeAfter(n + 1, std::string_view::npos);
  size_t nextParen = std::string_view::npos;  // first ")" at or after k
  for (size_t k = n; k-- > 0;) {
    nextGood[k] = nextGood[k + 1];
    if (s[k] == ')') nextParen = k;
    if (s[k] == ']' && k + 2 < n && s[k + 1] == '(' && s[k + 2] != ')' && nextParen != std::string_view::npos) {
      nextGood[k] = k;
      closeAfter[k] = nextParen;
    }
  }
  std::string out;
  size_t i = 0, copied = 0;
  while (i < n) {
    size_t at = s.find('[', i);
    if (at == std::string_view::npos) break;
    // In "[a](b)" k is 2 and closeAfter[k] is 5, so "a" is copied and the scan resumes at 6. No
    // good position from here on means that no later "[" can open a link either, hence the break.
    size_t k = nextGood[at + 1];
    if (k == std::string_view::npos) break;
    out.append(s.substr(copied, at - copied));
    out.append(s.substr(at + 1, k - at - 1));
    i = copied = closeAfter[k] + 1;
  }
  out.append(s.substr(copied));
  return out;
}

}  // namespace

std::string_view blockKindName(BlockKind k) {
  switch (k) {
    case BlockKind::Heading: return "heading";
    case BlockKind::Paragraph: return "paragraph";
    case BlockKind::Ordered: return "ordered";
    case BlockKind::Bullet: return "bullet";
    case BlockKind::Code: return "code";
  }
  return "paragraph";
}

Result<MarkdownDocument> loadMarkdownDocument(const std::string& path) {
  auto data = fs::readFile(path);
  if (!data) return wrap(data.error(), "read markdown");
  return parseMarkdownDocument(std::move(*data));
}

// Line ends and the byte-order mark are dealt with first because splitFrontMatter compares the
// first line with "---", and a mark in front of it would make the front matter pass for body text.
Result<MarkdownDocument> parseMarkdownDocument(std::string text) {
  text = text::replaceAll(std::move(text), "\r\n", "\n");
  if (text.starts_with("\xEF\xBB\xBF")) text.erase(0, 3);
  auto parts = splitFrontMatter(text);
  if (!parts) return parts.error();
  auto meta = parseFrontMatter(parts->first);
  if (!meta) return meta.error();
  MarkdownDocument doc;
  doc.meta = std::move(*meta);
  doc.blocks = parseMarkdownBlocks(parts->second);
  doc.title = std::string(text::trimSpace(doc.meta.title));
  // A title from the front matter wins, and the first heading then stays in the body with a shift
  // of 0. Otherwise a level 1 heading is taken only from the very first block; it leaves the list
  // so that it is not set twice, and headingShift records that the remaining headings start one
  // level lower.
  if (doc.title.empty() && !doc.blocks.empty() && doc.blocks[0].kind == BlockKind::Heading &&
      doc.blocks[0].level == 1) {
    doc.title = doc.blocks[0].text;
    doc.blocks.erase(doc.blocks.begin());
    doc.headingShift = 1;
  }
  return doc;
}

// Text whose first line is not "---" is body as a whole. Once that line is there, a closing "---"
// or "..." is required, so a document that merely opens with a rule and has no second one is an
// error too.
Result<std::pair<std::string, std::string>> splitFrontMatter(std::string_view text) {
  auto lines = splitLF(text);
  if (text::trimSpace(lines[0]) != "---") return std::pair<std::string, std::string>{"", std::string(text)};
  for (size_t i = 1; i < lines.size(); ++i) {
    std::string_view t = text::trimSpace(lines[i]);
    if (t == "---" || t == "...") {
      return std::pair<std::string, std::string>{joinLF(lines, 1, i), joinLF(lines, i + 1, lines.size())};
    }
  }
  return Error("unterminated YAML front matter", ErrorKind::Invalid);
}

// Reads one "key: value" pair per line, not YAML in general: nesting and values over several lines
// are not understood. Unknown keys are skipped, though their values must still unquote, and a
// repeated key keeps its last value.
Result<FrontMatter> parseFrontMatter(std::string_view text) {
  FrontMatter fm;
  if (text::isBlank(text)) return fm;
  for (std::string_view line : splitLF(text)) {
    std::string_view t = text::trimSpace(line);
    if (t.empty() || t[0] == '#') continue;
    // The first colon ends the key, so a value may hold more of them: "标题: a:b" gives "a:b".
    size_t colon = t.find(':');
    if (colon == std::string_view::npos || colon == 0) {
      return Error("invalid front matter line: " + std::string(line), ErrorKind::Invalid);
    }
    std::string key(text::trimSpace(t.substr(0, colon)));
    // The comment has to go before the quotes do, since the quotes are what tells a "#" in the
    // text from the start of a comment.
    auto value = unquoteYAMLValue(stripYAMLComment(t.substr(colon + 1)));
    if (!value) return wrap(value.error(), "invalid front matter value for " + key);
    if (key == "红头") {
      fm.redHead = *value;
    } else if (key == "发文字号") {
      fm.documentNumber = *value;
    } else if (key == "签发人") {
      fm.signer = *value;
    } else if (key == "密级") {
      fm.classification = *value;
    } else if (key == "紧急程度") {
      fm.urgency = *value;
    } else if (key == "主标题" || key == "标题") {
      fm.title = *value;
    } else if (key == "份号") {
      fm.copyNumber = *value;
    } else if (key == "保密期限") {
      fm.secrecyPeriod = *value;
    } else if (key == "发文机关") {
      fm.issuers = *value;
    } else if (key == "主送") {
      fm.addressees = *value;
    } else if (key == "附件") {
      fm.attachments = *value;
    } else if (key == "署名") {
      fm.signature = *value;
    } else if (key == "成文日期") {
      fm.date = *value;
    } else if (key == "附注") {
      fm.note = *value;
    } else if (key == "抄送") {
      fm.copyTo = *value;
    } else if (key == "印发机关") {
      fm.printer = *value;
    } else if (key == "印发日期") {
      fm.printDate = *value;
    } else if (key == "页码") {
      // Page numbers are turned off by this one word; other values, an empty one included, leave
      // them on.
      fm.pageNumbers = text::trimSpace(*value) != "无";
    }
  }
  return fm;
}

// Cuts at the first "#" that stands outside quotes and either starts the text or follows a space
// or tab. "a#b" is kept whole, and "\"x # y\" # z" loses only " # z".
std::string stripYAMLComment(std::string_view text) {
  bool inDouble = false, inSingle = false, escaped = false;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '"') {
      if (!inSingle && !escaped) inDouble = !inDouble;
      escaped = false;
    } else if (c == '\'') {
      if (!inDouble) inSingle = !inSingle;
      escaped = false;
    } else if (c == '\\' && inDouble) {
      // Toggling lets a second backslash cancel the first: in "\\\\" followed by a quote the quote
      // closes the string, while after a single backslash it is part of it.
      escaped = !escaped;
    } else {
      if (c == '#' && !inDouble && !inSingle && (i == 0 || text[i - 1] == ' ' || text[i - 1] == '\t')) {
        return std::string(text::trimSpace(text.substr(0, i)));
      }
      escaped = false;
    }
  }
  return std::string(text::trimSpace(text));
}

// Double quotes allow backslash escapes, single quotes know only '' for one quote, and anything
// else is returned trimmed. A lone quote character is plain text because both quoted forms need
// two characters.
Result<std::string> unquoteYAMLValue(std::string_view text0) {
  std::string_view t = text::trimSpace(text0);
  const Error syntax("invalid syntax", ErrorKind::Invalid);
  if (t.size() >= 2 && t.front() == '"' && t.back() == '"') {
    std::string_view s = t.substr(1, t.size() - 2);
    std::string out;
    auto hexValue = [](char c) {
      return (c >= '0' && c <= '9') ? c - '0' : (c >= 'a' && c <= 'f') ? c - 'a' + 10 : (c >= 'A' && c <= 'F') ? c - 'A' + 10 : -1;
    };
    for (size_t i = 0; i < s.size();) {
      char c = s[i];
      // An inner double quote must be escaped, so "a"b" in double quotes is refused rather than
      // cut short.
      if (c == '"' || c == '\n') return syntax;
      if (c != '\\') {
        out += c;
        ++i;
        continue;
      }
      if (i + 1 >= s.size()) return syntax;
      char e = s[i + 1];
      i += 2;
      switch (e) {
        case 'a': out += '\a'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'v': out += '\v'; break;
        case '\\': out += '\\'; break;
        case '"': out += '"'; break;
        case 'x': case 'u': case 'U': {
          size_t n = e == 'x' ? 2 : e == 'u' ? 4 : 8;
          if (i + n > s.size()) return syntax;
          uint32_t v = 0;
          for (size_t k = 0; k < n; ++k) {
            int d = hexValue(s[i + k]);
            if (d < 0) return syntax;
            v = v * 16 + static_cast<uint32_t>(d);
          }
          i += n;
          if (e == 'x') {
            out += static_cast<char>(v);  // a single byte
          } else {
            if (v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) return syntax;
            text::appendRune(out, v);
          }
          break;
        }
        default:
          // Octal escapes have exactly three digits, the first already in e. \101 runs 1, 8, 65
          // and gives "A"; \400 would be 256, too large for a byte, and is refused.
          if (e >= '0' && e <= '7') {
            if (i + 2 > s.size()) return syntax;
            uint32_t v = static_cast<uint32_t>(e - '0');
            for (size_t k = 0; k < 2; ++k) {
              char o = s[i + k];
              if (o < '0' || o > '7') return syntax;
              v = v * 8 + static_cast<uint32_t>(o - '0');
            }
            if (v > 255) return syntax;
            i += 2;
            out += static_cast<char>(v);
            break;
          }
          return syntax;
      }
    }
    return out;
  }
  if (t.size() >= 2 && t.front() == '\'' && t.back() == '\'') {
    return text::replaceAll(std::string(t.substr(1, t.size() - 2)), "''", "'");
  }
  return std::string(t);
}

std::vector<MarkdownBlock> parseMarkdownBlocks(std::string_view body0) {
  // The views in paragraph point into this local copy, so it must stay unchanged until the last
  // flush. Normalising again serves callers that pass a body directly.
  std::string body = text::replaceAll(std::string(body0), "\r\n", "\n");
  std::vector<MarkdownBlock> blocks;
  std::vector<std::string_view> paragraph;
  bool inCode = false;
  std::string fence;
  std::vector<std::string> code;

  // Closes the running paragraph. It has to run before another kind of block is pushed, or the
  // paragraph would land behind that block.
  auto flush = [&] {
    std::string text = joinParagraphLines(paragraph);
    if (!text.empty()) blocks.push_back(MarkdownBlock{BlockKind::Paragraph, 0, "", std::move(text), {}});
    paragraph.clear();
  };

  for (std::string_view raw : splitLF(body)) {
    if (!raw.empty() && raw.back() == '\r') raw.remove_suffix(1);
    std::string_view trimmed = text::trimSpace(raw);
    if (inCode) {
      // A line that begins with the three fence characters closes the block whatever follows them.
      // "~~~" inside a "```" block is therefore ordinary code.
      if (trimmed.starts_with(fence)) {
        if (!code.empty()) blocks.push_back(MarkdownBlock{BlockKind::Code, 0, "", "", std::move(code)});
        // The vector was moved from in the line above, or was empty; clear() gives it a known
        // state for the next block.
        code.clear();
        inCode = false;
      } else {
        code.emplace_back(raw);
      }
      continue;
    }
    if (trimmed.starts_with("```") || trimmed.starts_with("~~~")) {
      flush();
      inCode = true;
      // Only three characters are kept: a language name after the opening fence is dropped, and a
      // longer fence can be closed by a shorter one.
      fence = std::string(trimmed.substr(0, 3));
      continue;
    }
    if (trimmed.empty()) {
      flush();
      continue;
    }
    int level = 0;
    std::string_view text, marker;
    if (matchHeading(trimmed, level, text)) {
      flush();
      blocks.push_back(MarkdownBlock{BlockKind::Heading, level, "", stripMarkdownInline(text), {}});
    } else if (matchOrdered(raw, marker, text)) {
      flush();
      blocks.push_back(MarkdownBlock{BlockKind::Ordered, 0, std::string(marker), stripMarkdownInline(text), {}});
    } else if (matchBullet(raw, text)) {
      flush();
      blocks.push_back(MarkdownBlock{BlockKind::Bullet, 0, "", stripMarkdownInline(text), {}});
    } else if (trimmed[0] == '>') {
      // A quote has no block kind of its own. Its first ">" is removed and the line joins the
      // running paragraph; a bare ">" adds an empty line, which does not split it.
      paragraph.push_back(text::trimSpace(trimmed.substr(1)));
    } else {
      paragraph.push_back(raw);
    }
  }
  flush();
  // A fence that is never closed runs to the end of the text, and its lines are kept as a code
  // block.
  if (inCode && !code.empty()) blocks.push_back(MarkdownBlock{BlockKind::Code, 0, "", "", std::move(code)});
  return blocks;
}

bool isASCIIWordRune(char32_t r) {
  return (r >= '0' && r <= '9') || (r >= 'A' && r <= 'Z') || (r >= 'a' && r <= 'z');
}

// Decides whether a source line break becomes a space: "open" and "source" need one, "2026" and
// "年" do not, since Chinese text is set without spaces.
bool needsSpaceBetween(std::string_view left, std::string_view right) {
  if (left.empty() || right.empty()) return false;
  return isASCIIWordRune(text::decodeLastRune(left, left.size()).r) && isASCIIWordRune(text::decodeRune(right).r);
}

// Inline markup is removed line by line, so emphasis that opens on one line and closes on the next
// keeps its marks. Lines left empty are skipped and add no space.
std::string joinParagraphLines(const std::vector<std::string_view>& lines) {
  std::string out;
  bool first = true;
  for (std::string_view line : lines) {
    std::string part = stripMarkdownInline(text::trimSpace(line));
    if (part.empty()) continue;
    if (!first && needsSpaceBetween(out, part)) out += ' ';
    out += part;
    first = false;
  }
  return std::string(text::trimSpace(out));
}

// The order of the passes matters. Images go before links, or "![a](b)" would leave "!a"; "**"
// goes before "*", or "**a**" would end as "*a*". A single "_" has no pass, so a name like a_b_c
// survives.
std::string stripMarkdownInline(std::string_view text0) {
  std::string s = html::decodeEntities(text::trimSpace(text0));
  if (s.empty()) return s;
  s = replaceImages(s);
  s = replaceLinks(s);
  s = replaceDelimited(s, "`", '`', "`", 0);
  s = replaceDelimited(s, "**", '*', "**", 1);
  s = replaceDelimited(s, "__", '_', "__", 1);
  s = replaceDelimited(s, "*", '*', "*", 1);
  s = replaceDelimited(s, "~~", '~', "~~", 1);
  // esc.substr(1) is the character without its backslash. A backslash before a character not
  // listed here stays in the text.
  for (std::string_view esc : {"\\*", "\\#", "\\[", "\\]", "\\(", "\\)", "\\_", "\\-"}) {
    s = text::replaceAll(std::move(s), esc, esc.substr(1));
  }
  return std::string(text::trimSpace(s));
}

}  // namespace zelvo::ofdoc
