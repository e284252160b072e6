/*
 * Reads XML leniently, as a series of tokens or as a tree of nodes named without their prefixes.
 * The scanner lexes one token at a time and, when the buffer ends inside one, reads more and lexes
 * it again from its start. It also keeps the list of open elements, from which an end tag learns
 * how many elements it closes. parseXMLTree builds nodes from those tokens, and
 * resolveAlternateContent can then replace the compatibility blocks in a tree with the branch to
 * be read.
 */
#include "skills/vedudodi/containers/xml_tree.hpp"

#include <cstring>

#include "core/unicode.hpp"

namespace zelvo::vedudodi {

std::string_view XmlNode::attrValue(std::string_view local) const {
  for (const auto& a : attrs) {
    if (a.name == local) return a.value;
  }
  return {};
}

const XmlNode* XmlNode::child(std::string_view local) const {
  for (const auto& c : children) {
    if (c.name == local) return &c;
  }
  return nullptr;
}

std::vector<const XmlNode*> XmlNode::childrenByName(std::string_view local) const {
  std::vector<const XmlNode*> out;
  for (const auto& c : children) {
    if (c.name == local) out.push_back(&c);
  }
  return out;
}

namespace {

// Where c next is in s from `from`. Markup is mostly a few bytes between
// brackets and quotes: those are looked at here, a library call only for
// longer runs.
inline size_t findByte(std::string_view s, char c, size_t from) {
  const size_t n = s.size();
  const size_t stop = std::min(n, from + 16);
  for (size_t i = from; i < stop; ++i) {
    if (s[i] == c) return i;
  }
  if (stop >= n) return std::string_view::npos;
  const void* p = std::memchr(s.data() + stop, c, n - stop);
  return p ? static_cast<size_t>(static_cast<const char*>(p) - s.data()) : std::string_view::npos;
}

}  // namespace

// Appends raw with its references decoded. What is not a known reference stays as written: the
// ampersand is copied and reading goes on right after it, so "&foo;" comes out unchanged. Decoded
// text is not looked at again, so "&amp;lt;" gives "&lt;".
void appendXMLText(std::string& out, std::string_view raw) {
  size_t i = 0;
  while (i < raw.size()) {
    size_t amp = findByte(raw, '&', i);
    if (amp == std::string_view::npos) {
      out.append(raw.substr(i));
      return;
    }
    out.append(raw.substr(i, amp - i));
    size_t semi = raw.find(';', amp + 1);
    // Written without leading zeros, the longest reference is &#x10FFFF; with its semicolon 9
    // bytes after the ampersand. One more than 12 bytes away is not taken as the end of a
    // reference.
    if (semi == std::string_view::npos || semi - amp > 12) {
      out += '&';
      i = amp + 1;
      continue;
    }
    std::string_view name = raw.substr(amp + 1, semi - amp - 1);
    bool done = true;
    if (name == "lt") {
      out += '<';
    } else if (name == "gt") {
      out += '>';
    } else if (name == "amp") {
      out += '&';
    } else if (name == "apos") {
      out += '\'';
    } else if (name == "quot") {
      out += '"';
    } else if (name.size() >= 2 && name[0] == '#') {
      bool hex = name[1] == 'x';
      uint32_t v = 0;
      size_t k = hex ? 2 : 1;
      done = k < name.size();
      for (; k < name.size() && done; ++k) {
        char c = name[k];
        int d = (c >= '0' && c <= '9') ? c - '0'
                : hex && (c >= 'a' && c <= 'f') ? c - 'a' + 10
                : hex && (c >= 'A' && c <= 'F') ? c - 'A' + 10
                                                : -1;
        // Checking v before it is multiplied keeps it from overflowing, however many digits
        // follow. For #x41 it becomes 4, then 4 * 16 + 1 = 65, the letter A.
        if (d < 0 || v > 0x10FFFF) {
          done = false;
        } else {
          v = v * (hex ? 16 : 10) + static_cast<uint32_t>(d);
        }
      }
      // Zero, surrogate halves and values past the last code point stand for no XML character, so
      // such a reference stays as text.
      if (done && (v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF) || v == 0)) done = false;
      if (done) text::appendRune(out, v);
    } else {
      done = false;
    }
    if (!done) {
      out += '&';
      i = amp + 1;
      continue;
    }
    i = semi + 1;
  }
}

namespace {

bool nameChar(char c) {
  return !(c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '/' || c == '>' || c == '=' || c == '<' ||
           c == '"' || c == '\'');
}
bool space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The colon counts as a name character, so prefixed names arrive here whole and are cut: w:p
// becomes p.
std::string_view localName(std::string_view n) {
  size_t colon = n.rfind(':');
  return colon == std::string_view::npos ? n : n.substr(colon + 1);
}

Error syntax(std::string_view what) { return Error("XML syntax error: " + std::string(what), ErrorKind::Invalid); }

}  // namespace

std::string_view XmlScanner::Token::attr(std::string_view local) const {
  for (const auto& [k, v] : attrs) {
    if (sameName(k, local)) return v;
  }
  return {};
}

// Sets the open elements, outermost first, as if their start tags had been read. Names are kept
// end to end with the offset of each: body and p become bodyp with offsets 0 and 4.
void XmlScanner::resumeInside(const std::vector<std::string>& open) {
  openNames_.clear();
  openStarts_.clear();
  for (const std::string& name : open) {
    openStarts_.push_back(openNames_.size());
    openNames_ += name;
  }
}

std::vector<std::string> XmlScanner::openElements() const {
  std::vector<std::string> out;
  for (size_t k = 0; k < openStarts_.size(); ++k) {
    const size_t to = k + 1 < openStarts_.size() ? openStarts_[k + 1] : openNames_.size();
    out.push_back(openNames_.substr(openStarts_[k], to - openStarts_[k]));
  }
  return out;
}

XmlScanner::XmlScanner(Source source, size_t chunk) : source_(std::move(source)), chunk_(chunk), final_(false) {}

// Once the input has ended, a token cut short is an error. Before that this is a request: the
// status is good but the token is not, and next must read on.
Status XmlScanner::more(std::string_view what) {
  if (final_) return syntax(what);
  needMore_ = true;
  return {};
}

// Attribute names and values can be views of the buffer or of the token's own strings, so they
// hold only until the next call.
Status XmlScanner::next(Token& tok) {
  while (true) {
    needMore_ = false;
    if (auto st = lex(tok); !st) return st;
    if (!needMore_) return {};
    // The token runs past the data read so far: keep its start, read on.
    buf_.erase(0, i_);
    i_ = 0;
    const size_t have = buf_.size();
    // Small reads first, doubling up to the chunk: most parts are small, and
    // the room asked for is zero-filled before it is read into.
    want_ = want_ ? std::min(chunk_, want_ * 2) : std::min<size_t>(chunk_, 16 << 10);
    buf_.resize(have + want_);
    auto got = source_(buf_.data() + have, want_);
    if (!got) return got.error();
    buf_.resize(have + *got);
    // A read of nothing marks the end; the token is then lexed once more with final_ set, so that
    // it completes or fails.
    if (*got == 0) final_ = true;
    s_ = buf_;
  }
}

// Reads one token at i_. Since next may call again for the same token, i_ and the open elements
// are changed only once a token, or a skipped comment or declaration, is complete.
Status XmlScanner::lex(Token& tok) {
  const std::string_view s = s_;
  const size_t n = s.size();
  tok.attrs.clear();
  tok.decodedCount = 0;
  tok.name = {};  // a view of the buffer, which reading on may replace
  tok.text.clear();
  tok.selfClosing = false;
  while (i_ < n) {
    size_t i = i_;
    if (s[i] != '<') {
      size_t lt = findByte(s, '<', i);
      if (lt == std::string_view::npos) {
        // More text may follow in the next read, so a run is held back until its end is known.
        if (!final_) return more("");
        lt = n;
      }
      tok.kind = Kind::Text;
      appendXMLText(tok.text, s.substr(i, lt - i));
      i_ = lt;
      return {};
    }
    // Without this wait, a buffer that ends right after a < would yield that < as text, though the
    // rest of a tag may follow.
    if (!final_ && n - i < 64) return more("");
    const char after = i + 1 < n ? s[i + 1] : '\0';
    if (after == '!' && s.compare(i, 4, "<!--") == 0) {
      size_t end = s.find("-->", i + 4);
      if (end == std::string_view::npos) return more("unexpected EOF in comment");
      i_ = end + 3;
      continue;
    }
    if (after == '!' && s.compare(i, 9, "<![CDATA[") == 0) {
      size_t end = s.find("]]>", i + 9);
      if (end == std::string_view::npos) return more("unexpected EOF in CDATA section");
      tok.kind = Kind::Text;
      // CDATA is taken as it stands, so an ampersand in it starts no reference.
      tok.text.assign(s.substr(i + 9, end - i - 9));
      i_ = end + 3;
      return {};
    }
    if (after == '?') {
      size_t end = s.find("?>", i + 2);
      if (end == std::string_view::npos) return more("unexpected EOF in processing instruction");
      i_ = end + 2;
      continue;
    }
    if (after == '!') {
      // A declaration such as DOCTYPE, with any internal subset: skipped unread.
      int bracket = 0;
      size_t j = i + 2;
      for (; j < n; ++j) {
        // Counting brackets keeps a > inside an internal subset from ending the declaration early.
        if (s[j] == '[') ++bracket;
        if (s[j] == ']') --bracket;
        if (s[j] == '>' && bracket <= 0) break;
      }
      if (j >= n) return more("unexpected EOF in declaration");
      i_ = j + 1;
      continue;
    }
    if (after == '/') {
      size_t end = findByte(s, '>', i + 2);
      if (end == std::string_view::npos) return more("unexpected EOF in end tag");
      size_t j = i + 2;
      while (j < end && nameChar(s[j])) ++j;
      tok.kind = Kind::End;
      tok.name = localName(s.substr(i + 2, j - i - 2));
      // An end tag closes the innermost open element of its name and any
      // left open inside it; one that matches nothing open is ignored.
      tok.closes = 0;
      // With a, b and c open, an end tag for b is found at k = 1: closes becomes 3 - 1 = 2, and
      // both b and c are dropped.
      for (size_t k = openStarts_.size(); k-- > 0;) {
        const size_t from = openStarts_[k];
        const size_t to = k + 1 < openStarts_.size() ? openStarts_[k + 1] : openNames_.size();
        if (sameName(std::string_view(openNames_).substr(from, to - from), tok.name)) {
          tok.closes = openStarts_.size() - k;
          openStarts_.resize(k);
          openNames_.resize(from);
          break;
        }
      }
      i_ = end + 1;
      return {};
    }
    size_t j = i + 1;
    while (j < n && nameChar(s[j])) ++j;
    if (j == i + 1) {
      // A lone "<" is text to a lenient reader.
      tok.kind = Kind::Text;
      tok.text = "<";
      i_ = i + 1;
      return {};
    }
    tok.kind = Kind::Start;
    tok.name = localName(s.substr(i + 1, j - i - 1));
    while (true) {
      while (j < n && space(s[j])) ++j;
      if (j >= n) return more("unexpected EOF in start tag");
      if (s[j] == '>') {
        ++j;
        break;
      }
      if (s[j] == '/') {
        if (j + 1 < n && s[j + 1] == '>') {
          tok.selfClosing = true;
          j += 2;
          break;
        }
        ++j;
        continue;
      }
      size_t a = j;
      while (j < n && nameChar(s[j])) ++j;
      if (j == a) {
        ++j;  // stray character
        continue;
      }
      std::string_view attrName = localName(s.substr(a, j - a));
      // An attribute without an equals sign gets its own name as its value.
      std::string_view raw = attrName;
      while (j < n && space(s[j])) ++j;
      if (j < n && s[j] == '=') {
        ++j;
        while (j < n && space(s[j])) ++j;
        if (j >= n) return more("unexpected EOF in attribute");
        if (s[j] == '"' || s[j] == '\'') {
          char q = s[j];
          size_t end = findByte(s, q, j + 1);
          if (end == std::string_view::npos) return more("unexpected EOF in attribute value");
          raw = s.substr(j + 1, end - j - 1);
          j = end + 1;
        } else {
          size_t v = j;
          while (j < n && !space(s[j]) && s[j] != '>') ++j;
          raw = s.substr(v, j - v);
        }
      }
      // Values with references are decoded into the token's own storage;
      // the others stay views of the input.
      if (findByte(raw, '&', 0) != std::string_view::npos) {
        if (tok.decodedCount == tok.decoded.size()) tok.decoded.emplace_back();
        std::string& d = tok.decoded[tok.decodedCount++];
        d.clear();
        appendXMLText(d, raw);
        raw = d;
      }
      tok.attrs.emplace_back(attrName, raw);
    }
    // A self-closing element is never listed as open, since no end tag will follow for it.
    if (!tok.selfClosing) {
      // The limit also bounds how deep walkNodes and resolveAlternateContent recurse over a parsed
      // tree.
      if (openStarts_.size() >= static_cast<size_t>(kMaxXmlDepth)) {
        return syntax("elements nested deeper than " + std::to_string(kMaxXmlDepth) + " levels");
      }
      openStarts_.push_back(openNames_.size());
      openNames_ += tok.name;
    }
    i_ = j;
    return {};
  }
  if (!final_) return more("");
  // A part cut short: the elements still open never end.
  if (!openStarts_.empty() && !endsInside_) return syntax("unexpected EOF");
  tok.kind = Kind::Eof;
  return {};
}

// Builds the tree without recursion, copying names and values because the next token replaces
// them. Text directly inside an element is joined into one string, so its place among the children
// is not kept; text outside any element is dropped.
Result<XmlNode> parseXMLTree(std::string_view s, size_t maxNodes) {
  XmlNode root;
  bool haveRoot = false;
  size_t nodes = 0;
  // The pointers stay valid because a child is added only to the innermost open element, or to the
  // root when none is open: when that list grows and moves, only closed elements move with it.
  std::vector<XmlNode*> open;  // innermost last
  XmlScanner scanner(s);
  XmlScanner::Token tok;
  while (true) {
    if (auto st = scanner.next(tok); !st) return st.error();
    if (tok.kind == XmlScanner::Kind::Eof) break;
    if (tok.kind == XmlScanner::Kind::Text) {
      if (!open.empty()) open.back()->text += tok.text;
      continue;
    }
    if (tok.kind == XmlScanner::Kind::End) {
      // The scanner's count fits this list, since both leave out self-closing elements; a count of
      // 0 changes nothing.
      open.resize(open.size() - std::min(open.size(), tok.closes));
      continue;
    }
    if (++nodes > maxNodes) {
      return Error("XML part holds more than " + std::to_string(maxNodes) + " elements: too large to read",
                   ErrorKind::Invalid);
    }
    XmlNode node;
    node.name = std::string(tok.name);
    node.attrs.reserve(tok.attrs.size());
    for (auto& [k, v] : tok.attrs) node.attrs.push_back(XmlAttr{std::string(k), std::string(v)});
    XmlNode* placed;
    if (open.empty()) {
      if (haveRoot) {
        // A second top-level element is kept under the first: nothing is lost.
        root.children.push_back(std::move(node));
        placed = &root.children.back();
      } else {
        root = std::move(node);
        haveRoot = true;
        placed = &root;
      }
    } else {
      open.back()->children.push_back(std::move(node));
      placed = &open.back()->children.back();
    }
    if (!tok.selfClosing) open.push_back(placed);
  }
  if (!haveRoot) return Error("empty XML document", ErrorKind::Invalid);
  return root;
}

namespace {

// Prefixes of the Office extension namespaces whose content is read like the
// base markup (text boxes, groups, canvases, newer Word, sheet and slide
// elements). Ink, 3D models and chart extensions keep their text elsewhere.
bool understoodPrefix(std::string_view p) {
  static constexpr std::string_view kKnown[] = {
      "wps", "wpg", "wpc", "wpi", "wp", "wp14", "w", "w10", "w14", "w15", "w16", "w16se", "w16cid", "w16cex",
      "w16sdtdh", "w16du", "a", "a14", "a15", "a16", "p", "p14", "p15", "p159", "p16", "x", "x14", "x14ac", "x15",
      "xr", "xr2", "xr3", "v", "o", "m", "mc", "r", "pic", "c14", "dgm", "dsp"};
  for (std::string_view k : kKnown) {
    if (k == p) return true;
  }
  return false;
}

// Each prefix in Requires must be known: "wps w14" is accepted, but one unknown name among them
// refuses the branch. A missing or empty Requires is refused as well.
bool choiceUnderstood(const XmlNode& choice) {
  std::string_view req = choice.attrValue("Requires");
  size_t i = 0;
  bool any = false;
  while (i < req.size()) {
    while (i < req.size() && req[i] == ' ') ++i;
    size_t j = req.find(' ', i);
    if (j == std::string_view::npos) j = req.size();
    if (j > i) {
      if (!understoodPrefix(req.substr(i, j - i))) return false;
      any = true;
    }
    i = j;
  }
  return any;
}

}  // namespace

// Replaces each AlternateContent child with the children of its first understood Choice, else of
// its first Fallback; with neither, the block vanishes. The new children take the block's place,
// so document order is kept. The node passed in is not itself replaced.
void resolveAlternateContent(XmlNode& node) {
  auto hasBlock = [&] {
    for (const auto& c : node.children) {
      if (c.name == "AlternateContent") return true;
    }
    return false;
  };
  // A chosen branch may itself start with a block, hence the loop.
  while (hasBlock()) {
    std::vector<XmlNode> kept;
    kept.reserve(node.children.size());
    for (auto& c : node.children) {
      if (c.name != "AlternateContent") {
        kept.push_back(std::move(c));
        continue;
      }
      XmlNode* chosen = nullptr;
      for (auto& branch : c.children) {
        if (branch.name == "Choice" && choiceUnderstood(branch)) {
          chosen = &branch;
          break;
        }
      }
      if (!chosen) {
        for (auto& branch : c.children) {
          if (branch.name == "Fallback") {
            chosen = &branch;
            break;
          }
        }
      }
      if (chosen) {
        for (auto& g : chosen->children) kept.push_back(std::move(g));
      }
    }
    node.children = std::move(kept);
  }
  // Descends only once the list is final, so that elements from the chosen branches are resolved
  // too.
  for (auto& c : node.children) resolveAlternateContent(c);
}

// Visits a node before its children, in document order. When visit returns false, that node's
// children are skipped but its siblings still follow.
void walkNodes(const XmlNode* node, const std::function<bool(const XmlNode&)>& visit) {
  if (!node) return;
  if (!visit(*node)) return;
  for (const auto& c : node->children) walkNodes(&c, visit);
}

}  // namespace zelvo::vedudodi
