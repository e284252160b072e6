/*
 * Reads a subset of YAML into a tree of Node values and writes such trees back as text. parse
 * hands the text to BlockParser, which descends by indentation with pos_ as its one cursor: a
 * method consumes the lines it uses and leaves pos_ at the first line that belongs to its caller.
 * Flow collections are first gathered into one string, then read by FlowParser. Errors travel as
 * thrown Failure values until parse turns them into an Error with a line number. emit is
 * independent of the parsers and quotes scalars whose plain form could be misread.
 */
#include "core/yaml.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>

#include "core/unicode.hpp"

namespace zelvo::yaml {

// The scan runs to the end, so the last of several equal keys wins, though entries keeps them all.
// The result points into this node and is null when the key is absent.
const Node* Node::find(std::string_view key) const {
  const Node* found = nullptr;
  for (const auto& [k, v] : entries) {
    if (k == key) found = &v;
  }
  return found;
}

// A missing key, a null and a collection all give the empty string, just like an empty scalar;
// find tells them apart.
std::string Node::scalarAt(std::string_view key) const {
  const Node* n = find(key);
  return n && n->isScalar() ? n->text : std::string();
}

Node Node::scalar(std::string s) {
  Node n;
  n.kind = Kind::Scalar;
  n.text = std::move(s);
  return n;
}

namespace {

// Thrown from any depth of the parsers and caught in parse, which adds the line number.
struct Failure {
  std::string message;
};

bool isBlankChar(char c) { return c == ' ' || c == '\t'; }

// Where a comment starts in a plain text: a '#' at the start or after a blank.
size_t commentStart(std::string_view s) {
  for (size_t i = 0; i < s.size(); ++i) {
    // "a #b" has a comment at index 2, while "a#b" has none.
    if (s[i] == '#' && (i == 0 || isBlankChar(s[i - 1]))) return i;
  }
  return std::string_view::npos;
}

std::string_view trimBlanks(std::string_view s) {
  while (!s.empty() && isBlankChar(s.front())) s.remove_prefix(1);
  while (!s.empty() && (isBlankChar(s.back()) || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

bool blankOrComment(std::string_view s) {
  s = trimBlanks(s);
  return s.empty() || s.front() == '#';
}

// The end of a quoted scalar that starts at s[0]: the index of the closing
// quote, or npos.
size_t closingQuote(std::string_view s) {
  if (s.empty()) return std::string_view::npos;
  const char q = s[0];
  for (size_t i = 1; i < s.size(); ++i) {
    // The character after a backslash is skipped, so \" does not close the value. In single quotes
    // a backslash is an ordinary character.
    if (q == '"' && s[i] == '\\') {
      ++i;
    } else if (s[i] == q) {
      // A doubled single quote stands for one quote and does not close: in 'it''s' the scan passes
      // indices 3 and 4 and returns 6.
      if (q == '\'' && i + 1 < s.size() && s[i + 1] == '\'') {
        ++i;
        continue;
      }
      return i;
    }
  }
  return std::string_view::npos;
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Line folding inside quoted scalars: a single break is a space, n breaks
// are n-1 line feeds; blanks around breaks go.
void foldBreak(std::string& out, std::string_view body, size_t& i) {
  while (!out.empty() && isBlankChar(out.back())) out.pop_back();
  // Callers enter with i at a line feed, so breaks ends at 1 or more and breaks - 1 cannot go
  // negative. For "a", two line feeds and "b" the result is "a", one line feed and "b".
  int breaks = 0;
  while (i < body.size() && (body[i] == '\n' || isBlankChar(body[i]) || body[i] == '\r')) {
    if (body[i] == '\n') ++breaks;
    ++i;
  }
  if (breaks == 1) out += ' ';
  else out.append(static_cast<size_t>(breaks - 1), '\n');
}

// Takes the text between the quotes, with the line feeds that quotedScalar put between joined
// lines. Backslashes are copied as they stand.
std::string decodeSingle(std::string_view body) {
  std::string out;
  for (size_t i = 0; i < body.size();) {
    if (body[i] == '\'' && i + 1 < body.size() && body[i + 1] == '\'') {
      out += '\'';
      i += 2;
    } else if (body[i] == '\n') {
      foldBreak(out, body, i);
    } else {
      out += body[i++];
    }
  }
  return out;
}

std::string decodeDouble(std::string_view body) {
  std::string out;
  for (size_t i = 0; i < body.size();) {
    const char c = body[i];
    if (c == '\n') {
      foldBreak(out, body, i);
      continue;
    }
    if (c != '\\') {
      out += c;
      ++i;
      continue;
    }
    // Steps onto the escape letter; the next line steps past it. So i is then at the first hex
    // digit, or after an escaped break at the next line's indentation.
    if (++i >= body.size()) throw Failure{"a backslash ends a quoted value"};
    const char e = body[i++];
    int digits = 0;
    switch (e) {
      case '0': out += '\0'; break;
      case 'a': out += '\a'; break;
      case 'b': out += '\b'; break;
      case 't': case '\t': out += '\t'; break;
      case 'n': out += '\n'; break;
      case 'v': out += '\v'; break;
      case 'f': out += '\f'; break;
      case 'r': out += '\r'; break;
      case 'e': out += '\x1b'; break;
      case ' ': out += ' '; break;
      case '"': out += '"'; break;
      case '/': out += '/'; break;
      case '\\': out += '\\'; break;
      case 'N': text::appendRune(out, 0x85); break;
      case '_': text::appendRune(out, 0xA0); break;
      case 'L': text::appendRune(out, 0x2028); break;
      case 'P': text::appendRune(out, 0x2029); break;
      case 'x': digits = 2; break;
      case 'u': digits = 4; break;
      case 'U': digits = 8; break;
      case '\n':  // an escaped break joins the lines
        while (i < body.size() && isBlankChar(body[i])) ++i;
        break;
      default: throw Failure{std::string("unknown escape \\") + e};
    }
    if (digits) {
      uint32_t v = 0;
      for (int d = 0; d < digits; ++d) {
        const int h = i < body.size() ? hexValue(body[i]) : -1;
        if (h < 0) throw Failure{std::string("bad \\") + e + " escape"};
        v = v * 16 + static_cast<uint32_t>(h);
        ++i;
      }
      if (v > 0x10FFFF) throw Failure{"escape beyond Unicode"};
      text::appendRune(out, static_cast<char32_t>(v));
    }
  }
  return out;
}

bool isNullWord(std::string_view s) { return s.empty() || s == "~" || s == "null" || s == "Null" || s == "NULL"; }

// Only unquoted text comes here, so a quoted "null" stays a string. Other words, such as true or
// 12, are kept as text and left to the caller to interpret.
Node plainNode(std::string_view s) {
  if (isNullWord(s)) return Node{};
  return Node::scalar(std::string(s));
}

void refuseUnsupported(std::string_view s) {
  // Just the first character counts, so "a&b" is still a plain value.
  if (!s.empty() && (s.front() == '&' || s.front() == '*' || s.front() == '!')) {
    throw Failure{"anchors, aliases and tags are not supported"};
  }
  if (!s.empty() && (s.front() == '@' || s.front() == '`')) {
    throw Failure{std::string("a plain value cannot start with '") + s.front() + "'"};
  }
}

// Flow collections ("[a, b]", "{k: v}") held in one string.
class FlowParser {
 public:
  // Keeps a view, so the text must outlive the parser. The temporary string in flowNode lasts
  // until parseAll returns, and the nodes hold their own copies.
  explicit FlowParser(std::string_view s) : s_(s) {}

  Node parseAll() {
    Node n = node();
    skip();
    if (i_ != s_.size()) throw Failure{"unexpected text after a flow collection"};
    return n;
  }

 private:
  void skip() {
    while (i_ < s_.size() && (isBlankChar(s_[i_]) || s_[i_] == '\n' || s_[i_] == '\r')) ++i_;
  }

  bool atEnd() const { return i_ >= s_.size(); }

  // Chooses the reader by the first character that is not blank. The reader leaves i_ just past
  // the value, and sequence and mapping come back here for nested values.
  Node node() {
    skip();
    if (atEnd()) throw Failure{"a flow collection is not closed"};
    const char c = s_[i_];
    if (c == '[') return sequence();
    if (c == '{') return mapping();
    if (c == '"' || c == '\'') return quoted();
    return plain();
  }

  Node quoted() {
    const size_t close = closingQuote(s_.substr(i_));
    if (close == std::string_view::npos) throw Failure{"a quoted value is not closed"};
    // close counts from the opening quote. For "ab" it is 3, so the body is the 2 characters after
    // the quote and i_ moves on by 4.
    std::string_view body = s_.substr(i_ + 1, close - 1);
    const bool dbl = s_[i_] == '"';
    i_ += close + 1;
    return Node::scalar(dbl ? decodeDouble(body) : decodeSingle(body));
  }

  Node plain() {
    refuseUnsupported(s_.substr(i_));
    const size_t start = i_;
    while (!atEnd()) {
      const char c = s_[i_];
      if (c == ',' || c == '[' || c == ']' || c == '{' || c == '}') break;
      // A colon ends the word only where a key could end: before a blank, a line feed, a comma, a
      // closing bracket or the end of the text. 12:30 therefore stays one value.
      if (c == ':' && (i_ + 1 >= s_.size() || std::string_view(" \t\n,]}").find(s_[i_ + 1]) != std::string_view::npos)) {
        break;
      }
      ++i_;
    }
    return plainNode(trimBlanks(s_.substr(start, i_ - start)));
  }

  std::string key() {
    Node k = node();
    if (k.isMap() || k.isSequence()) throw Failure{"a collection as a key is not supported"};
    return k.text;
  }

  Node sequence() {
    ++i_;
    Node seq = Node::sequence();
    for (;;) {
      skip();
      if (atEnd()) throw Failure{"a flow sequence is not closed"};
      if (s_[i_] == ']') {
        ++i_;
        return seq;
      }
      Node item = node();
      skip();
      if (!atEnd() && s_[i_] == ':') {  // "[k: v]": a one-pair mapping
        if (item.isMap() || item.isSequence()) throw Failure{"a collection as a key is not supported"};
        ++i_;
        Node pair = Node::map();
        skip();
        // Nothing between the colon and the next ',' or ']' means a null value, as in "[k:]".
        Node value = (!atEnd() && (s_[i_] == ',' || s_[i_] == ']')) ? Node{} : node();
        pair.entries.emplace_back(item.text, std::move(value));
        item = std::move(pair);
        skip();
      }
      seq.items.push_back(std::move(item));
      if (atEnd()) throw Failure{"a flow sequence is not closed"};
      // After a comma the loop tests for ']' before it reads an item, so "[a, ]" has one item and
      // no null at the end.
      if (s_[i_] == ',') ++i_;
      else if (s_[i_] != ']') throw Failure{"expected ',' or ']' in a flow sequence"};
    }
  }

  Node mapping() {
    ++i_;
    Node map = Node::map();
    for (;;) {
      skip();
      if (atEnd()) throw Failure{"a flow mapping is not closed"};
      if (s_[i_] == '}') {
        ++i_;
        return map;
      }
      std::string k = key();
      skip();
      // Stays null when no colon follows the key or nothing follows the colon: "{a, b: 1}" gives a
      // null and b the text 1.
      Node value;
      if (!atEnd() && s_[i_] == ':') {
        ++i_;
        skip();
        if (!atEnd() && s_[i_] != ',' && s_[i_] != '}') value = node();
      }
      map.entries.emplace_back(std::move(k), std::move(value));
      skip();
      if (atEnd()) throw Failure{"a flow mapping is not closed"};
      if (s_[i_] == ',') ++i_;
      else if (s_[i_] != '}') throw Failure{"expected ',' or '}' in a flow mapping"};
    }
  }

  std::string_view s_;
  size_t i_ = 0;
};

// Whether a quoted scalar starts at s[i] of a flow text (a quote inside a
// plain word is just a character).
bool quoteStarts(std::string_view s, size_t i) {
  // flowBalanced and withoutComments share this test, so that both skip the same quoted text;
  // brackets and '#' inside it must not count.
  return (s[i] == '"' || s[i] == '\'') && (i == 0 || std::string_view(" \t[{,:\n").find(s[i - 1]) != std::string_view::npos);
}

// Whether brackets outside quotes balance in s; throws when one closes
// more than was opened.
bool flowBalanced(std::string_view s) {
  // Only the depth is counted, not the kind of bracket. "[a}" counts as balanced here and is then
  // refused by FlowParser.
  int depth = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (quoteStarts(s, i)) {
      const size_t close = closingQuote(s.substr(i));
      // An open quote means that the value goes on, so false makes flowNode add another line and
      // scan again from the start.
      if (close == std::string_view::npos) return false;
      i += close;
    } else if (c == '#' && i > 0 && isBlankChar(s[i - 1])) {
      // Brackets in a comment do not count: "[a, # ]" is still open. The loop's own increment then
      // passes the line feed.
      const size_t nl = s.find('\n', i);
      if (nl == std::string_view::npos) break;
      i = nl;
    } else if (c == '[' || c == '{') {
      ++depth;
    } else if (c == ']' || c == '}') {
      if (--depth < 0) throw Failure{std::string("unexpected '") + c + "'"};
    }
  }
  return depth == 0;
}

// Comments out of a gathered flow text (outside quotes).
std::string withoutComments(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (quoteStarts(s, i)) {
      const size_t close = closingQuote(s.substr(i));
      out.append(s.substr(i, close + 1));
      i += close;
    } else if (c == '#' && (i == 0 || isBlankChar(s[i - 1]) || s[i - 1] == '\n')) {
      while (i < s.size() && s[i] != '\n') ++i;
      // The line feed is kept so that the words before and after the comment stay apart.
      if (i < s.size()) out += '\n';
    } else {
      out += c;
    }
  }
  return out;
}

class BlockParser {
 public:
  // Lines are copied into strings because document and sequence rewrite some of them in place. A
  // final line feed adds no empty line, since the loop stops once at reaches the end.
  explicit BlockParser(std::string_view text) {
    size_t at = 0;
    while (at < text.size()) {
      size_t nl = text.find('\n', at);
      if (nl == std::string_view::npos) nl = text.size();
      std::string_view line = text.substr(at, nl - at);
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      lines_.emplace_back(line);
      at = nl + 1;
    }
  }

  Node document() {
    skipBlank();
    // Directive lines are skipped without being read.
    while (pos_ < lines_.size() && lines_[pos_].starts_with("%")) {
      ++pos_;
      skipBlank();
    }
    if (pos_ < lines_.size() && isMarker(lines_[pos_], "---")) {
      std::string_view rest = trimBlanks(std::string_view(lines_[pos_]).substr(3));
      if (!rest.empty() && rest.front() != '#') {
        // Three spaces stand in for the marker, so blockNode reads the value as an ordinary
        // indented line.
        lines_[pos_] = "   " + std::string(rest);  // "--- value": the value is the document
      } else {
        ++pos_;
      }
    }
    // With -1 as the parent's indentation, content at column 0 counts as deeper and is accepted.
    Node root = blockNode(-1);
    skipBlank();
    if (pos_ < lines_.size()) {
      // After the root, blank lines, comments and one "..." line may follow; anything else is an
      // error, with its own message for a second document.
      if (isMarker(lines_[pos_], "...")) {
        ++pos_;
        skipBlank();
        if (pos_ == lines_.size()) return root;
      }
      if (pos_ < lines_.size() && isMarker(lines_[pos_], "---")) throw Failure{"several documents are not supported"};
      throw Failure{"unexpected text (indentation?)"};
    }
    return root;
  }

  size_t lineNumber() const { return pos_ + 1; }

 private:
  static bool isMarker(std::string_view line, std::string_view marker) {
    // Both markers have three characters, so index 3 is the one after the marker. "---x" is
    // therefore ordinary content.
    return line.starts_with(marker) && (line.size() == 3 || isBlankChar(line[3]));
  }

  void skipBlank() {
    while (pos_ < lines_.size() && blankOrComment(lines_[pos_])) ++pos_;
  }

  int indentOf(std::string_view line) const {
    size_t n = 0;
    while (n < line.size() && line[n] == ' ') ++n;
    // Callers deal with blank lines first, so a line that holds nothing but tabs does not fail
    // here.
    if (n < line.size() && line[n] == '\t') throw Failure{"a tab in the indentation"};
    return static_cast<int>(n);
  }

  static bool isEntry(std::string_view content) {
    // The dash needs a blank or the line's end after it: "-1" is a scalar.
    return content == "-" || content.starts_with("- ") || content.starts_with("-\t");
  }

  // The length of the key part of a "key: value" line (up to the colon), or npos.
  static size_t keyEnd(std::string_view content) {
    // Lines that open a flow collection are values even when they contain colons, such as "{a:
    // b}".
    if (content.empty() || content.front() == '[' || content.front() == '{' || content.front() == '#') {
      return std::string_view::npos;
    }
    size_t i = 0;
    if (content.front() == '"' || content.front() == '\'') {
      const size_t close = closingQuote(content);
      if (close == std::string_view::npos) return std::string_view::npos;
      // A colon inside the quotes is passed over, so the key of "a: b": c is the whole quoted
      // text. Blanks may stand between the closing quote and the colon.
      i = close + 1;
      while (i < content.size() && isBlankChar(content[i])) ++i;
      if (i < content.size() && content[i] == ':' && (i + 1 == content.size() || isBlankChar(content[i + 1]))) return i;
      return std::string_view::npos;
    }
    for (; i < content.size(); ++i) {
      if (content[i] == '#' && i > 0 && isBlankChar(content[i - 1])) return std::string_view::npos;
      // In "a:b: c" the first colon has no blank after it, so the key is "a:b" and the result is
      // 3.
      if (content[i] == ':' && (i + 1 == content.size() || isBlankChar(content[i + 1]))) return i;
    }
    return std::string_view::npos;
  }

  static std::string keyText(std::string_view raw) {
    raw = trimBlanks(raw);
    if (raw.starts_with("? ")) throw Failure{"complex keys are not supported"};
    if (!raw.empty() && (raw.front() == '"' || raw.front() == '\'')) {
      // keyEnd has checked that nothing but blanks follows the closing quote, so after trimming
      // the first and last characters are the two quotes.
      std::string_view body = raw.substr(1, raw.size() - 2);
      return raw.front() == '"' ? decodeDouble(body) : decodeSingle(body);
    }
    refuseUnsupported(raw);
    return std::string(raw);
  }

  // The node on the next lines, more indented than parent (null if none).
  Node blockNode(int parent) {
    skipBlank();
    if (pos_ >= lines_.size()) return Node{};
    const int ind = indentOf(lines_[pos_]);
    // A line that is not deeper than parent is not consumed: the value is null and the caller goes
    // on from that line.
    if (ind <= parent) return Node{};
    std::string_view content = std::string_view(lines_[pos_]).substr(static_cast<size_t>(ind));
    // Entries are tested before keys, since "- a: 1" also contains a key but must open a sequence.
    if (isEntry(content)) return sequence(ind);
    if (keyEnd(content) != std::string_view::npos) return mapping(ind);
    std::string rest(content);
    // The line is consumed first because inlineValue takes continuation lines from pos_. It gets
    // parent, not ind, so those lines need only be deeper than the parent.
    ++pos_;
    return inlineValue(rest, parent);
  }

  // The keys of one mapping all stand at column ind. A shallower line ends the mapping and is left
  // to the caller, and a deeper one is an error, because values have already taken the deeper
  // lines they own.
  Node mapping(int ind) {
    Node map = Node::map();
    for (;;) {
      skipBlank();
      if (pos_ >= lines_.size()) break;
      const int here = indentOf(lines_[pos_]);
      if (here < ind) break;
      if (here > ind) throw Failure{"bad indentation of a mapping entry"};
      std::string line = lines_[pos_];
      std::string_view content = std::string_view(line).substr(static_cast<size_t>(ind));
      // Document markers end the mapping without being consumed, which lets document decide about
      // them.
      if (isMarker(content, "---") || isMarker(content, "...")) break;
      const size_t colon = keyEnd(content);
      if (colon == std::string_view::npos) {
        if (isEntry(content)) throw Failure{"a sequence entry where a key was expected"};
        throw Failure{"expected \"key: value\""};
      }
      std::string key = keyText(content.substr(0, colon));
      std::string rest(trimBlanks(content.substr(colon + 1)));
      ++pos_;
      Node value;
      if (blankOrComment(rest)) {
        skipBlank();
        if (pos_ < lines_.size()) {
          // The value is on later lines. A deeper line may begin any node, and a list may also
          // start at the key's own column. Another key at that column leaves the value null.
          const int next = indentOf(lines_[pos_]);
          std::string_view nc = std::string_view(lines_[pos_]).substr(static_cast<size_t>(next));
          if (next > ind) value = blockNode(ind);
          else if (next == ind && isEntry(nc)) value = sequence(ind);
        }
      } else {
        value = inlineValue(rest, ind);
      }
      map.entries.emplace_back(std::move(key), std::move(value));
    }
    return map;
  }

  Node sequence(int ind) {
    Node seq = Node::sequence();
    for (;;) {
      skipBlank();
      if (pos_ >= lines_.size()) break;
      const int here = indentOf(lines_[pos_]);
      if (here < ind) break;
      if (here > ind) throw Failure{"bad indentation of a sequence entry"};
      std::string_view content = std::string_view(lines_[pos_]).substr(static_cast<size_t>(ind));
      // A key at the same column ends a list that began under "key:" without extra indentation;
      // the enclosing mapping then takes that line.
      if (!isEntry(content)) break;
      size_t k = 1;
      while (k < content.size() && isBlankChar(content[k])) ++k;
      // rest points into the line that is rewritten below, so it is copied into the new string
      // before the assignment.
      std::string_view rest = content.substr(k);
      if (blankOrComment(rest)) {
        ++pos_;
        seq.items.push_back(blockNode(ind));
      } else {
        // The entry's content as if it stood on its own line at its column.
        lines_[pos_] = std::string(static_cast<size_t>(ind) + k, ' ') + std::string(rest);
        // For "- a: 1" at column 0, k is 2 and the line becomes "  a: 1". blockNode then reads a
        // mapping at column 2, which also takes a following line "  b: 2". Nested dashes work the
        // same way.
        seq.items.push_back(blockNode(ind));
      }
    }
    return seq;
  }

  // A value that starts on a line already consumed; continuation lines must
  // be indented more than parent.
  Node inlineValue(std::string rest, int parent) {
    rest = std::string(trimBlanks(rest));
    refuseUnsupported(rest);
    const char c = rest.empty() ? '\0' : rest.front();
    if (c == '|' || c == '>') return blockScalar(rest, parent);
    if (c == '"' || c == '\'') return quotedScalar(rest);
    if (c == '[' || c == '{') return flowNode(rest);
    // Refuses "k: - a", while "k: -1" passes because no blank follows the dash.
    if (c == '-' && (rest.size() == 1 || isBlankChar(rest[1]))) throw Failure{"a sequence entry inside a value"};
    return plainScalar(rest, parent);
  }

  Node quotedScalar(const std::string& first) {
    std::string text = first;
    size_t close = closingQuote(text);
    // The search starts again from the opening quote after each added line, so escapes and doubled
    // quotes are judged in context. The line feeds put in here are folded later by the decoders.
    while (close == std::string_view::npos) {
      if (pos_ >= lines_.size()) throw Failure{"a quoted value is not closed"};
      text += '\n';
      text += lines_[pos_++];
      close = closingQuote(text);
    }
    // Only blanks or a comment may follow the closing quote on its line.
    if (!blankOrComment(std::string_view(text).substr(close + 1))) throw Failure{"text after a quoted value"};
    std::string_view body = std::string_view(text).substr(1, close - 1);
    return Node::scalar(text[0] == '"' ? decodeDouble(body) : decodeSingle(body));
  }

  Node flowNode(const std::string& first) {
    std::string text = first;
    while (!flowBalanced(text)) {
      if (pos_ >= lines_.size()) throw Failure{"a flow collection is not closed"};
      text += '\n';
      text += lines_[pos_++];
    }
    // FlowParser knows nothing of '#', so comments must go first. parseAll also refuses text after
    // the closing bracket.
    return FlowParser(withoutComments(text)).parseAll();
  }

  static void checkPlain(std::string_view s) {
    for (size_t i = 0; i < s.size(); ++i) {
      // Catches "k: a: b", and also a deeper "b: c" line below "k: a", which would otherwise be
      // joined into the text.
      if (s[i] == ':' && (i + 1 == s.size() || isBlankChar(s[i + 1]))) {
        throw Failure{"a colon followed by a space inside a plain value (quote the value)"};
      }
    }
  }

  Node plainScalar(std::string_view first, int parent) {
    const size_t hash = commentStart(first);
    std::string out(trimBlanks(first.substr(0, hash)));
    checkPlain(out);
    // A comment ends a plain value, so later lines are not read as its continuation.
    if (hash != std::string_view::npos) return plainNode(out);
    // Blank lines are only counted at first; they become line feeds once more text follows.
    int pendingBreaks = 0;
    while (pos_ < lines_.size()) {
      std::string_view line = lines_[pos_];
      if (trimBlanks(line).empty()) {
        ++pendingBreaks;
        ++pos_;
        continue;
      }
      const int ind = indentOf(line);
      std::string_view content = trimBlanks(line.substr(static_cast<size_t>(ind)));
      // Blank lines were handled above, so content has a first character. A line at or left of
      // parent, or a comment line, ends the value unread.
      if (ind <= parent || content.front() == '#') break;
      const size_t h = commentStart(content);
      std::string_view part = trimBlanks(content.substr(0, h));
      checkPlain(part);
      // Lines "a" and "b" join as "a b". With one blank line between them, a line feed takes the
      // place of the space.
      if (pendingBreaks) out.append(static_cast<size_t>(pendingBreaks), '\n');
      else if (!part.empty()) out += ' ';
      out.append(part);
      pendingBreaks = 0;
      ++pos_;
      if (h != std::string_view::npos) break;
    }
    // Blank lines after the value belong to nothing: step back over them so
    // the caller sees where the value ended.
    while (pendingBreaks-- > 0) --pos_;
    // The null words are recognized after joining, so "~" alone gives a null node.
    return plainNode(out);
  }

  Node blockScalar(std::string_view header, int parent) {
    const bool folded = header.front() == '>';
    // 'c' keeps one final line feed, '-' none and '+' also those of the blank lines at the end.
    // The sign and the indentation digit may come in either order, as in "|2-" or "|-2".
    char chomp = 'c';
    int explicitIndent = 0;
    size_t i = 1;
    for (; i < header.size() && !isBlankChar(header[i]); ++i) {
      if (header[i] == '+' || header[i] == '-') chomp = header[i];
      else if (header[i] >= '1' && header[i] <= '9') explicitIndent = header[i] - '0';
      else throw Failure{"bad block scalar header"};
    }
    if (!blankOrComment(header.substr(i))) throw Failure{"text after a block scalar header"};
    // The digit counts from the parent's column, with the top level taken as 0: "|2" under a key
    // at column 0 means column 2. Without a digit, -1 waits for the first line with text to set
    // it.
    int contentIndent = explicitIndent ? std::max(parent, 0) + explicitIndent : -1;
    std::vector<std::string_view> body;
    while (pos_ < lines_.size()) {
      std::string_view line = lines_[pos_];
      size_t n = 0;
      while (n < line.size() && line[n] == ' ') ++n;
      if (n == line.size() || trimBlanks(line).empty()) {
        body.push_back("");
        ++pos_;
        continue;
      }
      if (contentIndent < 0) {
        // The first text is no deeper than parent, so the scalar has no content and this line
        // belongs to the caller.
        if (static_cast<int>(n) <= parent) break;
        contentIndent = static_cast<int>(n);
      }
      if (static_cast<int>(n) < contentIndent) break;
      // Spaces beyond contentIndent stay in the text and mark the line as more indented in the
      // loop below. The views point into lines_, which is not changed here.
      body.push_back(line.substr(static_cast<size_t>(contentIndent)));
      ++pos_;
    }
    size_t trailing = 0;
    while (trailing < body.size() && body[body.size() - 1 - trailing].empty()) ++trailing;
    // Blank lines at the end are set apart, because the chomping sign and not the folding decides
    // about them.
    const size_t kept = body.size() - trailing;
    // Folding joins neighbouring lines with a space and turns n blank lines
    // into n line feeds; more-indented lines keep their breaks.
    std::string out;
    bool started = false, prevMore = false;
    size_t blanks = 0;
    // Lines a, b, blank, c fold to "a b", a line feed and "c". The literal style writes one line
    // feed after a and two after b.
    for (size_t k = 0; k < kept; ++k) {
      std::string_view l = body[k];
      if (l.empty()) {
        ++blanks;
        continue;
      }
      const bool more = isBlankChar(l.front());
      // Blank lines before the first text give one line feed each in both styles.
      if (!started) out.append(blanks, '\n');
      else if (folded && !more && !prevMore) out.append(blanks ? blanks : 1, blanks ? '\n' : ' ');
      else out.append(blanks + 1, '\n');
      out.append(l);
      started = true;
      prevMore = more;
      blanks = 0;
    }
    if (kept > 0) {
      // The last text line's own break comes on top of the blank ones: two blank lines after it
      // give three line feeds. With no text at all, just '+' keeps anything.
      if (chomp == '+') out.append(trailing + 1, '\n');
      else if (chomp == 'c') out += '\n';
    } else if (chomp == '+') {
      out.append(trailing, '\n');
    }
    return Node::scalar(std::move(out));
  }

  std::vector<std::string> lines_;
  size_t pos_ = 0;
};

bool needsQuotes(std::string_view s) {
  if (s.empty()) return true;
  if (isBlankChar(s.front()) || isBlankChar(s.back())) return true;
  // Quotes whenever the first character could be an indicator, even where plain text would do:
  // "-1" is quoted.
  if (std::string_view("-?:,[]{}#&*!|>'\"%@`").find(s.front()) != std::string_view::npos) return true;
  for (size_t i = 0; i < s.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x20 || c == 0x7f) return true;
    // A plain value would be cut or refused at a colon before a blank, or at a '#' after one.
    if (c == ':' && (i + 1 == s.size() || isBlankChar(s[i + 1]))) return true;
    if (c == '#' && i > 0 && isBlankChar(s[i - 1])) return true;
  }
  // Lower-casing catches "NO" and "True" too. This parser gives a meaning to the null words alone,
  // but other YAML readers may take the rest as booleans.
  const std::string lower = text::toLower(s);
  for (std::string_view word : {"~", "null", "true", "false", "yes", "no", "on", "off", "y", "n"}) {
    if (lower == word) return true;
  }
  return false;
}

void appendScalar(std::string& out, std::string_view s) {
  if (!needsQuotes(s)) {
    out.append(s);
    return;
  }
  out += '"';
  for (const char ch : s) {
    const unsigned char c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      default:
        // Control bytes become two hex digits that decodeDouble reads back: 0x1B is written as
        // \x1B. Bytes from 0x80 up are copied, so UTF-8 text stays as it is.
        if (c < 0x20 || c == 0x7f) {
          static const char* hex = "0123456789ABCDEF";
          out += "\\x";
          out += hex[c >> 4];
          out += hex[c & 15];
        } else {
          out += ch;
        }
    }
  }
  out += '"';
}

// The block form has no line to show for an empty collection, so such a node is written inline as
// {} or [].
bool emptyCollection(const Node& n) {
  return (n.isMap() && n.entries.empty()) || (n.isSequence() && n.items.empty());
}

// A collection given here must be empty, since its contents are not written; callers test
// emptyCollection first.
void emitInline(std::string& out, const Node& n) {
  if (n.isNull()) out += '~';
  else if (n.isScalar()) appendScalar(out, n.text);
  else out += n.isMap() ? "{}" : "[]";
}

void emitBlock(std::string& out, const Node& n, int level, int indent);

// A value after "key:" or "-": inline when it is a scalar or empty, else on
// the next lines one level deeper.
void emitValue(std::string& out, const Node& v, int level, int indent, bool afterDash) {
  if (v.isScalar() || v.isNull() || emptyCollection(v)) {
    // After a dash, emitBlock has already written the spacing.
    if (!afterDash) out += ' ';
    emitInline(out, v);
    out += '\n';
    return;
  }
  if (afterDash) {
    // The collection's first line shares the dash's line.
    std::string inner;
    emitBlock(inner, v, level + 1, indent);
    // emitBlock pads the first line too, and the dash already fills that space. At level 0 with
    // indent 2, two spaces are cut from "  a: 1", which gives "- a: 1" with later keys at column
    // 2.
    out.append(inner.substr(static_cast<size_t>((level + 1) * indent)));
    return;
  }
  out += '\n';
  emitBlock(out, v, level + 1, indent);
}

// Expects a collection that is not empty; a scalar or null would write nothing. It recurses
// through emitValue, one level deeper for a nested collection.
void emitBlock(std::string& out, const Node& n, int level, int indent) {
  const std::string pad(static_cast<size_t>(level * indent), ' ');
  if (n.isMap()) {
    for (const auto& [k, v] : n.entries) {
      out += pad;
      appendScalar(out, k);
      out += ':';
      emitValue(out, v, level, indent, false);
    }
  } else if (n.isSequence()) {
    for (const auto& item : n.items) {
      out += pad;
      out += '-';
      // With an indent of 2 or more, the dash and its spaces fill one level: indent 4 writes a
      // dash and three spaces.
      out.append(static_cast<size_t>(std::max(indent - 1, 1)), ' ');
      emitValue(out, item, level, indent, true);
    }
  }
}

}  // namespace

Result<Node> parse(std::string_view text) {
  // A UTF-8 byte order mark would otherwise become part of the first key or value.
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  // Declared outside the try block, because the handler asks it how far it had read.
  BlockParser p(text);
  try {
    return p.document();
  } catch (const Failure& f) {
    return Error("yaml: line " + std::to_string(p.lineNumber()) + ": " + f.message, ErrorKind::Invalid);
  }
}

std::string emit(const Node& root, int indent) {
  std::string out;
  // These have no block form. The output ends in a line feed here as in the block case.
  if (root.isScalar() || root.isNull() || emptyCollection(root)) {
    emitInline(out, root);
    out += '\n';
    return out;
  }
  emitBlock(out, root, 0, indent);
  return out;
}

}  // namespace zelvo::yaml
