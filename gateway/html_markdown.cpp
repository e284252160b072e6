/*
 * Turns an HTML page into Markdown or plain text in one pass, without building a tree, and reduces
 * a fragment to a single line of text. Converter::run calls step for one token after another; step
 * passes text on to text and tags to openElement and closeElement, which keep a stack of open
 * elements. Output goes to the innermost target, so a heading or a cell is gathered apart and
 * written once it closes. Breaks and blanks stay pending until more output follows. What
 * openElement sets up for an element, closeTop takes down in reverse order.
 */
#include "html_markdown.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "core/html_entities.hpp"
#include "core/unicode.hpp"

namespace zelvo::gateway {

namespace {

// H1 to H6 must stay consecutive, because closeTop gets the heading level by subtracting H1. With
// one byte underneath, a value always fits the 256 entries of openCount_.
enum class Tag : uint8_t {
  Other, A, Abbr, Article, Aside, B, Blockquote, Body, Br, Button, Caption, Center, Code, Dd, Del, Details, Dialog,
  Div, Dl, Dt, Em, Fieldset, Figcaption, Figure, Footer, Form, H1, H2, H3, H4, H5, H6, Head, Header, Hr, Html, I,
  Iframe, Img, Input, Kbd, Li, Main, Menu, Nav, Noscript, Object, Ol, Option, P, Pre, S, Samp, Script, Section,
  Select, Strike, Strong, Style, Summary, Svg, Table, Tbody, Td, Template, Textarea, Tfoot, Th, Thead, Title, Tr,
  Tt, Ul, Canvas, Video, Audio, Map, Math,
};

// The keys are lower case, so the caller lowers the name first. An unlisted name becomes Other;
// such an element still goes on the stack and its text is read.
Tag tagOf(std::string_view name) {
  static const std::unordered_map<std::string_view, Tag> tags = {
      {"a", Tag::A}, {"abbr", Tag::Abbr}, {"article", Tag::Article}, {"aside", Tag::Aside}, {"b", Tag::B},
      {"blockquote", Tag::Blockquote}, {"body", Tag::Body}, {"br", Tag::Br}, {"button", Tag::Button},
      {"caption", Tag::Caption}, {"center", Tag::Center}, {"code", Tag::Code}, {"dd", Tag::Dd}, {"del", Tag::Del},
      {"details", Tag::Details}, {"dialog", Tag::Dialog}, {"div", Tag::Div}, {"dl", Tag::Dl}, {"dt", Tag::Dt},
      {"em", Tag::Em}, {"fieldset", Tag::Fieldset}, {"figcaption", Tag::Figcaption}, {"figure", Tag::Figure},
      {"footer", Tag::Footer}, {"form", Tag::Form}, {"h1", Tag::H1}, {"h2", Tag::H2}, {"h3", Tag::H3},
      {"h4", Tag::H4}, {"h5", Tag::H5}, {"h6", Tag::H6}, {"head", Tag::Head}, {"header", Tag::Header},
      {"hr", Tag::Hr}, {"html", Tag::Html}, {"i", Tag::I}, {"iframe", Tag::Iframe}, {"img", Tag::Img},
      {"input", Tag::Input}, {"kbd", Tag::Kbd}, {"li", Tag::Li}, {"main", Tag::Main}, {"menu", Tag::Menu},
      {"nav", Tag::Nav}, {"noscript", Tag::Noscript}, {"object", Tag::Object}, {"ol", Tag::Ol},
      {"option", Tag::Option}, {"p", Tag::P}, {"pre", Tag::Pre}, {"s", Tag::S}, {"samp", Tag::Samp},
      {"script", Tag::Script}, {"section", Tag::Section}, {"select", Tag::Select}, {"strike", Tag::Strike},
      {"strong", Tag::Strong}, {"style", Tag::Style}, {"summary", Tag::Summary}, {"svg", Tag::Svg},
      {"table", Tag::Table}, {"tbody", Tag::Tbody}, {"td", Tag::Td}, {"template", Tag::Template},
      {"textarea", Tag::Textarea}, {"tfoot", Tag::Tfoot}, {"th", Tag::Th}, {"thead", Tag::Thead},
      {"title", Tag::Title}, {"tr", Tag::Tr}, {"tt", Tag::Tt}, {"ul", Tag::Ul}, {"canvas", Tag::Canvas},
      {"video", Tag::Video}, {"audio", Tag::Audio}, {"map", Tag::Map}, {"math", Tag::Math},
  };
  auto it = tags.find(name);
  return it == tags.end() ? Tag::Other : it->second;
}

// Asked by name and not by Tag, since several of these, such as meta, col and wbr, have no Tag.
// They have no end tag, so openElement must not leave them on the stack waiting for one.
bool isVoid(std::string_view n) {
  static const std::array<std::string_view, 14> v = {"area", "base", "br",   "col",   "embed", "hr",    "img",
                                                     "input", "link", "meta", "param", "source", "track", "wbr"};
  return std::find(v.begin(), v.end(), n) != v.end();
}

// Elements whose content is not read at all.
bool dropped(Tag t) {
  // Script, style, noscript and textarea are consumed whole by step before they could get here.
  // The others go on the stack with skip set, so that their end can be found.
  switch (t) {
    case Tag::Script: case Tag::Style: case Tag::Noscript: case Tag::Template: case Tag::Nav: case Tag::Header:
    case Tag::Footer: case Tag::Aside: case Tag::Form: case Tag::Button: case Tag::Select: case Tag::Textarea:
    case Tag::Iframe: case Tag::Svg: case Tag::Object: case Tag::Canvas: case Tag::Video:
    case Tag::Audio: case Tag::Map: case Tag::Math: case Tag::Dialog:
      return true;
    default:
      return false;
  }
}

// Decides only whether an open paragraph ends before the new element; the line breaks themselves
// are chosen in openElement and closeTop.
bool isBlock(Tag t) {
  switch (t) {
    case Tag::P: case Tag::Div: case Tag::Section: case Tag::Article: case Tag::Main: case Tag::Blockquote:
    case Tag::Center: case Tag::Details: case Tag::Summary: case Tag::Dl: case Tag::Dt: case Tag::Dd:
    case Tag::Fieldset: case Tag::Figure: case Tag::Figcaption: case Tag::H1: case Tag::H2: case Tag::H3:
    case Tag::H4: case Tag::H5: case Tag::H6: case Tag::Hr: case Tag::Li: case Tag::Ol: case Tag::Ul:
    case Tag::Menu: case Tag::Pre: case Tag::Table: case Tag::Caption: case Tag::Body: case Tag::Html:
      return true;
    default:
      return false;
  }
}

// Page furniture named by its class or id: cookie notices, adverts, share bars.
bool furnitureName(std::string_view value) {
  static const std::array<std::string_view, 20> words = {
      "cookie", "cookies", "consent", "ad",     "ads",    "advert", "advertisement", "adsbygoogle", "sponsor", "sponsored",
      "share",  "sharing", "social",  "banner", "popup",  "newsletter", "breadcrumb", "breadcrumbs", "gdpr", "advertising"};
  // Whole words are compared, split at blanks, tabs, hyphens and underscores: page-ad_top gives
  // page, ad and top and matches at ad, while shadow does not match.
  size_t i = 0;
  while (i < value.size()) {
    size_t j = i;
    while (j < value.size() && value[j] != ' ' && value[j] != '-' && value[j] != '_' && value[j] != '\t') ++j;
    if (j > i) {
      std::string w = text::toLower(value.substr(i, j - i));
      if (std::find(words.begin(), words.end(), w) != words.end()) return true;
    }
    i = j + 1;
  }
  return false;
}

// References decoded; a no-break space reads as a space.
void appendDecoded(std::string& out, std::string_view s) {
  // The search below starts here, so text that was already in out is neither scanned nor changed.
  const size_t from = out.size();
  html::appendDecoded(out, s);
  for (size_t i = out.find("\xC2\xA0", from); i != std::string::npos; i = out.find("\xC2\xA0", i)) {
    out.replace(i, 2, " ");
  }
}

// Knows nothing of the no-break space, which is why appendDecoded has to replace it before text is
// split into words.
bool asciiSpace(char c) { return c == ' ' || c == '\n' || c == '\t' || c == '\r' || c == '\f'; }

// Values are stored decoded. A missing attribute and an empty one look the same here.
struct Attributes {
  std::string href, src, alt, klass, id, role, start, colspan, width, height;
  bool hidden = false;
};

// Good for one page: position, stacks and title are not reset, so another page needs a new
// Converter. html_ and opt_ refer to the caller's data, which must outlive the run. The first
// target is the page itself and stays to the end; those above it belong to open headings and
// cells.
class Converter {
 public:
  Converter(const HtmlConversion& o) : opt_(o) { targets_.push_back(Target{}); }

  std::string run(std::string_view html) {
    html_ = html;
    // Markdown is smaller than its page: one allocation, no doubling past it.
    targets_.front().buf.reserve(html.size() / 2);
    while (pos_ < html_.size()) step();
    while (!open_.empty()) closeTop();
    std::string out = std::move(targets_.front().buf);
    // Trailing spaces of each line go, in place.
    size_t w = 0;
    // r reads and w writes in the same buffer. A line can only shrink, so w does not pass r and
    // nothing unread is overwritten: in "ab  \ncd" two bytes are kept, the line end lands at 2 and
    // cd moves to 3.
    for (size_t r = 0; r < out.size();) {
      size_t nl = out.find('\n', r);
      size_t end = nl == std::string::npos ? out.size() : nl;
      size_t keep = end;
      while (keep > r && out[keep - 1] == ' ') --keep;
      if (w != r) std::memmove(out.data() + w, out.data() + r, keep - r);
      w += keep - r;
      if (nl == std::string::npos) break;
      out[w++] = '\n';
      r = nl + 1;
    }
    out.resize(w);
    while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
    std::string_view t = text::trimSpace(title_);
    // The title goes in front after the trimming and brings its blank line only if a body follows.
    if (!t.empty()) out.insert(0, (opt_.markdown ? "# " : "") + std::string(t) + (out.empty() ? "" : "\n\n"));
    return out;
  }

 private:
  // A buffer with its own spacing state, so a blank pending inside a cell does not leak into the
  // text around the table.
  struct Target {
    std::string buf;
    bool inlineOnly = false;
    // Line ends owed before the next output: 1 starts a new line, 2 leaves a blank line between.
    int pendingBreak = 0;
    bool pendingSpace = false;
    // True where a blank would come first in the buffer or line, or directly after an opening
    // marker.
    bool noSpace = true;
  };
  struct Open {
    std::string name;
    Tag tag = Tag::Other;
    bool skip = false;
    size_t mark = 0;   // where an emphasis or link began in its target
    // Index in targets_ when the element opened; closeTop adds a closing marker only if that
    // target is again the innermost.
    size_t target = 0;
    std::string href;  // a link's address
  };
  struct Table {
    std::vector<std::vector<std::string>> rows;
    bool headerCells = false;
  };
  struct List {
    bool ordered = false;
    long next = 1;
  };

  static constexpr size_t kMaxDepth = 512;
  std::array<int, 256> openCount_{};  // open elements by tag

  static Open opened(std::string_view name, Tag tag, bool skip) {
    Open o;
    o.name = std::string(name);
    o.tag = tag;
    o.skip = skip;
    return o;
  }

  const HtmlConversion& opt_;
  std::string_view html_;
  size_t pos_ = 0;
  std::vector<Target> targets_;
  std::vector<Open> open_;
  // Number of open elements with skip set; text is written only at 0. It has to be a count, since
  // dropped elements can nest, as a form in a nav does.
  int skipping_ = 0;
  int pre_ = 0;
  // One part for an open dd, blockquote or li, outermost first. prefix_ is their concatenation, so
  // a push or pop must be followed by rebuildPrefix.
  std::vector<std::string> prefixParts_;
  std::string prefix_;
  std::vector<List> lists_;
  std::vector<Table> tables_;
  // Set while a list marker has no text after it yet. block then does nothing, so a p that opens
  // an item stays on the marker's line.
  bool justMarked_ = false;
  int breakQuotes_ = 0;  // quotes around the pending break
  std::string title_;
  std::string scratch_;

  Target& t() { return targets_.back(); }

  void rebuildPrefix() {
    prefix_.clear();
    for (const auto& p : prefixParts_) prefix_ += p;
  }

  // Writes the owed break just before output. Line ends already present count: after "a\n" a break
  // of 2 adds only one more. An empty page buffer gets the prefix alone, so the result does not
  // start with blank lines.
  void flushBreak() {
    Target& x = t();
    if (x.pendingBreak) {
      if (x.inlineOnly) {
        if (!x.buf.empty()) x.pendingSpace = true;
      } else if (!x.buf.empty()) {
        int have = 0;
        for (size_t k = x.buf.size(); k > 0 && x.buf[k - 1] == '\n' && have < 2; --k) ++have;
        for (int k = have; k < x.pendingBreak; ++k) {
          x.buf += '\n';
          if (k + 1 < x.pendingBreak) {
            // A blank line inside a quote keeps its marker.
            for (int q = 0; q < breakQuotes_; ++q) x.buf += ">";
          }
        }
        x.buf += prefix_;
        x.pendingSpace = false;
      } else {
        x.buf += prefix_;
      }
      x.pendingBreak = 0;
      x.noSpace = true;
    }
  }

  int quoteCount() const {
    int n = 0;
    for (const auto& p : prefixParts_) n += p.starts_with(">") ? 1 : 0;
    return n;
  }

  // Asks for a break without writing it. Requests merge by the larger level, so the end of one p
  // and the start of the next give one blank line, not two. The quote count merges by the smaller
  // value: the end of a p inside a quote sets it to 1, the end of the quote lowers it to 0, and
  // the blank line after the quote carries no marker.
  void block(int level) {
    if (justMarked_) return;
    Target& x = t();
    breakQuotes_ = x.pendingBreak ? std::min(breakQuotes_, quoteCount()) : quoteCount();
    x.pendingBreak = std::max(x.pendingBreak, x.inlineOnly ? 1 : level);
    x.pendingSpace = false;
  }

  // The break must come first: in the page's own text it discards a pending blank that would
  // otherwise follow the prefix. An empty s still flushes the break, which the li case relies on.
  void raw(std::string_view s) {
    flushBreak();
    Target& x = t();
    if (x.pendingSpace && !x.noSpace) x.buf += ' ';
    x.pendingSpace = false;
    x.buf.append(s);
    x.noSpace = false;
    justMarked_ = false;
  }

  void text(std::string_view s) {
    if (skipping_ || s.empty()) return;
    // The buffer is reused from call to call, so s must not point into it.
    scratch_.clear();
    appendDecoded(scratch_, s);
    // Preformatted text keeps its blanks and so bypasses raw. The prefix is repeated after a line
    // end to keep the next line inside its quote or list item. Dropping the carriage return turns
    // a CR LF pair into one line end.
    if (pre_) {
      flushBreak();
      Target& x = t();
      for (char c : scratch_) {
        if (c == '\r') continue;
        if (c == '\n' && !x.inlineOnly) {
          x.buf += '\n';
          x.buf += prefix_;
        } else {
          x.buf += c == '\n' ? ' ' : c;
        }
      }
      x.noSpace = false;
      justMarked_ = false;
      return;
    }
    size_t i = 0;
    const std::string& s2 = scratch_;
    while (i < s2.size()) {
      if (asciiSpace(s2[i])) {
        // A run of blanks is only noted; raw writes it as one blank before the next word. It thus
        // survives across calls and inline tags, while one at the end of a block is cleared by
        // block.
        t().pendingSpace = true;
        while (i < s2.size() && asciiSpace(s2[i])) ++i;
        continue;
      }
      size_t j = i;
      while (j < s2.size() && !asciiSpace(s2[j])) ++j;
      raw(std::string_view(s2).substr(i, j - i));
      i = j;
    }
  }

  // Needs a popTarget when the same element closes, or later text would land in the wrong buffer.
  void pushTarget(bool inlineOnly) {
    Target x;
    x.inlineOnly = inlineOnly;
    targets_.push_back(std::move(x));
  }

  std::string popTarget() {
    std::string s = std::move(t().buf);
    targets_.pop_back();
    return s;
  }

  // Fits a text into one line for a heading or a table cell. A bar is escaped only for a Markdown
  // cell, where it would start a new column; headings pass false.
  static std::string cellText(std::string s, bool markdown) {
    std::string out;
    for (char c : text::trimSpace(s)) {
      if (c == '\n') {
        out += ' ';
      } else if (c == '|' && markdown) {
        out += "\\|";
      } else {
        out += c;
      }
    }
    return out;
  }

  std::string url(std::string_view ref) const {
    std::string u = opt_.base ? resolveWebUrl(*opt_.base, ref) : std::string(text::trimSpace(ref));
    // Eleven characters cover the longest prefix tested, javascript: itself. On an empty result
    // the callers write no link or image, only the link's text or the image's alt text.
    std::string lower = text::toLower(std::string_view(u).substr(0, 11));
    if (lower.starts_with("javascript:") || lower.starts_with("data:") || lower.starts_with("vbscript:")) return "";
    for (char& c : u) {
      if (c == ' ') c = '+';
      if (c == ')' || c == '(') c = c == ')' ? ']' : '[';
    }
    return u;
  }

  // Tags -----------------------------------------------------------------

  void openElement(std::string_view name, Tag tag, const Attributes& a, bool selfClosing) {
    // Implied ends: a new item ends the open one, a block ends a paragraph.
    if (tag == Tag::Li) closeImplied({Tag::Li}, {Tag::Ul, Tag::Ol, Tag::Menu});
    // The second list bounds the search: a dt in a dl nested inside a dd meets that dl first and
    // leaves the outer dd open.
    if (tag == Tag::Dt || tag == Tag::Dd) closeImplied({Tag::Dt, Tag::Dd}, {Tag::Dl});
    if (tag == Tag::Td || tag == Tag::Th) closeImplied({Tag::Td, Tag::Th}, {Tag::Tr, Tag::Table});
    if (tag == Tag::Tr) closeImplied({Tag::Tr, Tag::Td, Tag::Th}, {Tag::Table});
    if (tag == Tag::Option) closeImplied({Tag::Option}, {Tag::Select});
    if (isBlock(tag)) closeImplied({Tag::P}, {Tag::Div, Tag::Td, Tag::Th, Tag::Li, Tag::Blockquote, Tag::Table,
                                              Tag::Section, Tag::Article, Tag::Body, Tag::Dd, Tag::Button});
    const bool voidTag = isVoid(name);
    // Past this depth elements are not followed (their text still is): a
    // page of endless unclosed tags costs no more than a deep one.
    if (!voidTag && !selfClosing && open_.size() >= kMaxDepth) return;
    // Body, html, main and article are exempt from the test by class and id only; a hidden
    // attribute or one of these roles still drops them.
    const bool skip = dropped(tag) || a.hidden || a.role == "navigation" || a.role == "banner" ||
                      a.role == "contentinfo" || a.role == "complementary" ||
                      (tag != Tag::Body && tag != Tag::Html && tag != Tag::Main && tag != Tag::Article &&
                       (furnitureName(a.klass) || furnitureName(a.id)));
    if (skip) {
      // An element without content has nothing to skip, and raising skipping_ without a stack
      // entry would leave no one to lower it.
      if (!voidTag && !selfClosing) {
        push(opened(name, tag, true));
        ++skipping_;
      }
      return;
    }
    if (skipping_) {
      // Still pushed, though without effect, so that an end tag in here finds its own element.
      // Otherwise the end of a div inside a nav would close a div around the nav, and the nav with
      // it.
      if (!voidTag && !selfClosing) push(opened(name, tag, false));
      return;
    }
    Open o = opened(name, tag, false);
    o.target = targets_.size() - 1;
    const bool md = opt_.markdown;
    switch (tag) {
      case Tag::Br:
        // A heading or a cell is one line, so the break becomes a blank there. Elsewhere two br in
        // a row still give one line end, since the larger request wins.
        if (t().inlineOnly) {
          t().pendingSpace = true;
        } else {
          t().pendingBreak = std::max(t().pendingBreak, 1);
          if (t().buf.empty()) t().pendingBreak = 0;
        }
        break;
      case Tag::Hr:
        block(2);
        if (md) raw("---");
        block(2);
        break;
      case Tag::Img: {
        // An image one pixel wide or high is left out together with its alt text.
        if (a.width == "1" || a.height == "1") break;
        std::string src = url(a.src);
        std::string alt(text::trimSpace(a.alt));
        if (md && !src.empty()) {
          std::string s = "![";
          appendDecoded(s, alt);
          raw(s + "](" + src + ")");
        } else if (!alt.empty()) {
          text(alt);
        }
        break;
      }
      case Tag::H1: case Tag::H2: case Tag::H3: case Tag::H4: case Tag::H5: case Tag::H6:
        // The heading is gathered apart because its level mark is written only if there is text,
        // which is known when it closes.
        block(2);
        pushTarget(true);
        break;
      case Tag::P: case Tag::Div: case Tag::Section: case Tag::Article: case Tag::Main: case Tag::Center:
      case Tag::Details: case Tag::Summary: case Tag::Fieldset: case Tag::Figure: case Tag::Figcaption:
      case Tag::Caption: case Tag::Dl:
        block(2);
        break;
      case Tag::Dt:
        block(1);
        break;
      case Tag::Dd:
        block(1);
        prefixParts_.push_back("  ");
        rebuildPrefix();
        break;
      case Tag::Blockquote:
        // Asked for before the new part is pushed: block counts the quotes open at this moment, so
        // the blank line above the quote does not get its marker.
        block(2);
        prefixParts_.push_back(md ? "> " : "  ");
        rebuildPrefix();
        break;
      case Tag::Ul: case Tag::Ol: case Tag::Menu: {
        // Only the outermost list is set off by blank lines; a nested one starts on the line below
        // its parent's text.
        block(lists_.empty() ? 2 : 1);
        List l;
        l.ordered = tag == Tag::Ol;
        if (!a.start.empty()) l.next = std::atol(a.start.c_str());
        lists_.push_back(l);
        break;
      }
      case Tag::Li: {
        block(1);
        justMarked_ = false;
        std::string marker = "- ";
        if (!lists_.empty() && lists_.back().ordered) marker = std::to_string(lists_.back().next++) + ". ";
        // Writes nothing itself but puts out the pending break and prefix, so that the marker
        // added next stands at the start of its line.
        raw("");
        t().buf += marker;
        t().noSpace = true;
        // Further lines of the item align under its text: the marker "10. " gives a prefix of four
        // blanks.
        prefixParts_.push_back(std::string(marker.size(), ' '));
        rebuildPrefix();
        justMarked_ = true;
        break;
      }
      case Tag::Pre:
        block(2);
        if (md) {
          raw("```");
          t().buf += '\n';
          t().buf += prefix_;
        }
        ++pre_;
        break;
      case Tag::Table:
        block(2);
        tables_.push_back(Table{});
        break;
      case Tag::Tr:
        if (!tables_.empty()) tables_.back().rows.emplace_back();
        break;
      case Tag::Td: case Tag::Th:
        if (!tables_.empty()) {
          // A cell without a tr before it gets its row here, since closeTop appends to the last
          // row and needs one.
          if (tables_.back().rows.empty()) tables_.back().rows.emplace_back();
          if (tag == Tag::Th && tables_.back().rows.size() == 1) tables_.back().headerCells = true;
          // The colspan travels in href, which a cell does not use for an address; closeTop reads
          // it as a number.
          o.href = a.colspan;
          pushTarget(true);
        }
        break;
      case Tag::Strong: case Tag::B: case Tag::Em: case Tag::I: case Tag::Del: case Tag::S: case Tag::Strike:
      case Tag::Code: case Tag::Kbd: case Tag::Tt: case Tag::Samp:
        if (md && !pre_) {
          std::string_view m = emphasis(tag);
          raw(m);
          // Drops blanks between the marker and the first word, as Markdown does not take
          // asterisks followed by a blank as the start of emphasis.
          t().noSpace = true;
          // A marker has just been written, so this is above 0. closeTop reads 0 as no marker,
          // which is the case in plain text and inside pre.
          o.mark = t().buf.size();
        }
        break;
      case Tag::A: {
        std::string href = url(a.href);
        bool linkOpen = false;
        // Markdown has no link within a link, so an a inside one already begun keeps only its
        // text.
        for (const Open& x : open_) linkOpen = linkOpen || (x.tag == Tag::A && !x.href.empty());
        if (md && !pre_ && !href.empty() && !href.starts_with("#") && !linkOpen) {
          raw("[");
          t().noSpace = true;
          o.mark = t().buf.size();
          // Set only when the bracket was written, which is how closeTop knows there is one to
          // finish.
          o.href = href;
        }
        break;
      }
      case Tag::Title:
        break;
      default:
        break;
    }
    if (!voidTag && !selfClosing) push(std::move(o));
  }

  static std::string_view emphasis(Tag tag) {
    switch (tag) {
      case Tag::Strong: case Tag::B: return "**";
      case Tag::Em: case Tag::I: return "*";
      case Tag::Del: case Tag::S: case Tag::Strike: return "~~";
      default: return "`";
    }
  }

  // Walks outwards from the innermost element and stops at the first that is in either list. If it
  // is one of ends, the elements opened inside it close too, innermost first, so the stack stays
  // properly nested.
  void closeImplied(std::initializer_list<Tag> ends, std::initializer_list<Tag> scope) {
    for (size_t k = open_.size(); k > 0; --k) {
      Tag tag = open_[k - 1].tag;
      if (std::find(scope.begin(), scope.end(), tag) != scope.end()) return;
      if (std::find(ends.begin(), ends.end(), tag) != ends.end()) {
        while (open_.size() >= k) closeTop();
        return;
      }
    }
  }

  void closeElement(std::string_view name) {
    // Stray end tags are common: answered without walking the stack.
    if (openCount_[static_cast<size_t>(tagOf(name))] == 0) return;
    for (size_t k = open_.size(); k > 0; --k) {
      if (open_[k - 1].name == name) {
        while (open_.size() >= k) closeTop();
        return;
      }
      // An end tag does not reach out of a table or a list it is not in.
      Tag inner = open_[k - 1].tag;
      // A stray end of div in a cell must not close a div around the table, as that would close
      // the table with it.
      if (inner == Tag::Table && name != "table") return;
    }
  }

  void push(Open o) {
    ++openCount_[static_cast<size_t>(o.tag)];
    open_.push_back(std::move(o));
  }

  void closeTop() {
    Open o = std::move(open_.back());
    open_.pop_back();
    --openCount_[static_cast<size_t>(o.tag)];
    // Comes before the test of skipping_, since the element is itself part of that count.
    if (o.skip) {
      --skipping_;
      return;
    }
    // An element inside a dropped one changed no target, prefix or list when it opened, so there
    // is nothing to undo.
    if (skipping_) return;
    const bool md = opt_.markdown;
    switch (o.tag) {
      case Tag::H1: case Tag::H2: case Tag::H3: case Tag::H4: case Tag::H5: case Tag::H6: {
        std::string s = cellText(popTarget(), false);
        const int level = static_cast<int>(o.tag) - static_cast<int>(Tag::H1) + 1;
        // The first h1 is left out if it repeats the title, which run puts at the top anyway.
        if (!s.empty() && !(level == 1 && s == text::trimSpace(title_) && !firstH1Seen_)) {
          raw(md ? std::string(size_t(level), '#') + " " + s : s);
        }
        if (level == 1) firstH1Seen_ = true;
        block(2);
        break;
      }
      case Tag::P: case Tag::Div: case Tag::Section: case Tag::Article: case Tag::Main: case Tag::Center:
      case Tag::Details: case Tag::Summary: case Tag::Fieldset: case Tag::Figure: case Tag::Figcaption:
      case Tag::Caption: case Tag::Dl:
        block(2);
        break;
      case Tag::Dt:
        block(1);
        break;
      case Tag::Dd: case Tag::Blockquote:
        // The part goes before block is called, so that block counts only the quotes that remain
        // open.
        prefixParts_.pop_back();
        rebuildPrefix();
        block(o.tag == Tag::Dd ? 1 : 2);
        break;
      case Tag::Ul: case Tag::Ol: case Tag::Menu:
        if (!lists_.empty()) lists_.pop_back();
        justMarked_ = false;
        block(lists_.empty() ? 2 : 1);
        break;
      case Tag::Li:
        prefixParts_.pop_back();
        rebuildPrefix();
        // An item without text still has the flag set. block would then ignore the request and the
        // next marker would land on the same line.
        justMarked_ = false;
        block(1);
        break;
      case Tag::Pre:
        --pre_;
        if (md) {
          Target& x = t();
          // The closing fence needs its own line; code that ends with a line end already provides
          // it.
          if (!x.buf.ends_with('\n' + prefix_)) x.buf += '\n' + prefix_;
          x.buf += "```";
        }
        block(2);
        break;
      case Tag::Td: case Tag::Th:
        // The size test keeps the page's own target from being popped.
        if (!tables_.empty() && targets_.size() > 1) {
          auto& row = tables_.back().rows.back();
          row.push_back(cellText(popTarget(), md));
          // A span of 3 adds two empty cells, so the columns after it stay aligned; at most 63 are
          // added. An absent colspan reads as 0 and adds none.
          long span = std::atol(o.href.c_str());
          for (long k = 1; k < span && k < 64; ++k) row.emplace_back();
        }
        break;
      case Tag::Table:
        if (!tables_.empty()) {
          Table tb = std::move(tables_.back());
          tables_.pop_back();
          emitTable(tb);
        }
        block(2);
        break;
      case Tag::Strong: case Tag::B: case Tag::Em: case Tag::I: case Tag::Del: case Tag::S: case Tag::Strike:
      case Tag::Code: case Tag::Kbd: case Tag::Tt: case Tag::Samp:
        if (md && o.mark && o.target == targets_.size() - 1) {
          std::string_view m = emphasis(o.tag);
          Target& x = t();
          // Nothing followed the opening marker, so it is taken back; an empty b would otherwise
          // leave four asterisks.
          if (x.buf.size() == o.mark) {
            x.buf.resize(o.mark - m.size());
          } else {
            // A blank before the end tag is still pending and so falls behind the marker: a b
            // holding "x " followed by y gives **x** y.
            x.buf.append(m);
          }
          x.noSpace = false;
        }
        break;
      case Tag::A:
        if (!o.href.empty() && o.target == targets_.size() - 1) {
          Target& x = t();
          // An a without text loses its opening bracket again, which is the one byte before mark.
          if (x.buf.size() == o.mark) {
            x.buf.resize(o.mark - 1);
          } else {
            x.buf += "](" + o.href + ")";
          }
          x.noSpace = false;
        }
        break;
      default:
        break;
    }
  }

  void emitTable(const Table& tb) {
    size_t cols = 0;
    for (const auto& r : tb.rows) cols = std::max(cols, r.size());
    std::vector<const std::vector<std::string>*> rows;
    // Rows without any text are left out. The pointers refer to tb, which stays unchanged while
    // they are in use.
    for (const auto& r : tb.rows) {
      bool any = false;
      for (const auto& c : r) any = any || !c.empty();
      if (any) rows.push_back(&r);
    }
    if (rows.empty() || cols == 0) return;
    // A table that only lays out one column is read as its paragraphs.
    if (cols == 1 || t().inlineOnly) {
      for (const auto* r : rows) {
        for (const auto& c : *r) {
          if (c.empty()) continue;
          text(c);
          block(t().inlineOnly ? 1 : 2);
        }
      }
      return;
    }
    const bool md = opt_.markdown;
    auto line = [&](const std::vector<std::string>& r) {
      std::string s = md ? "|" : "";
      // Short rows are filled up to cols: with two columns, a row holding just a becomes "| a |
      // |".
      for (size_t c = 0; c < cols; ++c) {
        const std::string cell = c < r.size() ? r[c] : "";
        if (md) {
          s += " " + cell + " |";
        } else {
          if (c) s += '\t';
          s += cell;
        }
      }
      return s;
    };
    block(2);
    // A Markdown table needs a header row, so the first row with text serves as one even if its
    // cells are td.
    raw(line(*rows[0]));
    if (md) {
      block(1);
      std::string sep = "|";
      for (size_t c = 0; c < cols; ++c) sep += " --- |";
      raw(sep);
    }
    for (size_t k = 1; k < rows.size(); ++k) {
      // One line end only, since a blank line would end the Markdown table.
      block(1);
      raw(line(*rows[k]));
    }
    block(2);
  }

  // The tokenizer -------------------------------------------------------

  static bool nameChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == ':' ||
           c == '_';
  }

  // Takes one token from pos_: a comment, a declaration or a tag, with the text before it. It must
  // move pos_ forward on every path, or the loop in run would not end.
  void step() {
    size_t lt = html_.find('<', pos_);
    if (lt == std::string_view::npos) {
      text(html_.substr(pos_));
      pos_ = html_.size();
      return;
    }
    if (lt > pos_) text(html_.substr(pos_, lt - pos_));
    pos_ = lt;
    std::string_view rest = html_.substr(lt);
    if (rest.starts_with("<!--")) {
      // A comment that is not closed takes the rest of the page.
      size_t end = html_.find("-->", lt + 4);
      pos_ = end == std::string_view::npos ? html_.size() : end + 3;
      return;
    }
    if (rest.starts_with("<!") || rest.starts_with("<?")) {
      size_t end = html_.find('>', lt);
      pos_ = end == std::string_view::npos ? html_.size() : end + 1;
      return;
    }
    const bool closing = rest.size() > 1 && rest[1] == '/';
    size_t n = lt + (closing ? 2 : 1);
    // Without a letter after it, the sign is ordinary text, as in "1 < 2". Scanning goes on right
    // behind it, so the following characters are read as text too.
    if (n >= html_.size() || !((html_[n] >= 'a' && html_[n] <= 'z') || (html_[n] >= 'A' && html_[n] <= 'Z'))) {
      text(closing ? "</" : "<");
      pos_ = n;
      return;
    }
    size_t nameEnd = n;
    while (nameEnd < html_.size() && nameChar(html_[nameEnd])) ++nameEnd;
    // Lowered once here, so tagOf, isVoid and closeElement can compare exactly.
    std::string name = text::toLower(html_.substr(n, nameEnd - n));
    Attributes a;
    bool selfClosing = false;
    // Done for end tags as well, to get behind their closing sign; their attributes are then
    // ignored.
    pos_ = parseAttributes(nameEnd, a, selfClosing);
    if (closing) {
      closeElement(name);
      return;
    }
    Tag tag = tagOf(name);
    // Markup inside these is not parsed, as a less-than sign in a script must not open a tag.
    // Their text is dropped, apart from the title, and they do not enter the stack.
    if (tag == Tag::Script || tag == Tag::Style || tag == Tag::Textarea || tag == Tag::Title ||
        tag == Tag::Noscript || name == "xmp" || name == "plaintext") {
      // Raw text up to the matching end tag.
      size_t end = findEndTag(name);
      // Only the first title with text counts, and one inside a dropped element, such as an svg,
      // does not. Runs of blanks become one and leading ones vanish.
      if (tag == Tag::Title && title_.empty() && !skipping_) {
        std::string decoded;
        appendDecoded(decoded, html_.substr(pos_, end - pos_));
        for (char c : decoded) {
          if (asciiSpace(c)) {
            if (!title_.empty() && title_.back() != ' ') title_ += ' ';
          } else {
            title_ += c;
          }
        }
      }
      size_t close = html_.find('>', end);
      pos_ = end >= html_.size() || close == std::string_view::npos ? html_.size() : close + 1;
      return;
    }
    openElement(name, tag, a, selfClosing);
  }

  // Returns where the end tag starts, or the page's size if there is none, so the element then
  // takes the rest of the page. The character after the name is checked too, or an end tag named
  // scripts would end a script.
  size_t findEndTag(std::string_view name) const {
    size_t at = pos_;
    while (true) {
      size_t lt = html_.find("</", at);
      if (lt == std::string_view::npos) return html_.size();
      std::string_view cand = html_.substr(lt + 2, name.size());
      if (cand.size() == name.size() && text::equalFold(cand, name)) {
        size_t after = lt + 2 + name.size();
        if (after >= html_.size() || !nameChar(html_[after])) return lt;
      }
      at = lt + 2;
    }
  }

  // Starts right behind the tag name and returns the position after the closing sign, or the
  // page's size if the tag is unfinished. A greater-than sign inside a quoted value does not end
  // the tag.
  size_t parseAttributes(size_t i, Attributes& a, bool& selfClosing) {
    const size_t n = html_.size();
    while (i < n) {
      while (i < n && (asciiSpace(html_[i]) || html_[i] == '/')) {
        if (html_[i] == '/' && i + 1 < n && html_[i + 1] == '>') selfClosing = true;
        ++i;
      }
      if (i >= n) return n;
      if (html_[i] == '>') return i + 1;
      size_t ks = i;
      // A slash belongs to the name unless the tag ends right after it. A round consumes at least
      // one character, of a name or an equals sign, so the outer loop ends.
      while (i < n && !asciiSpace(html_[i]) && html_[i] != '=' && html_[i] != '>' &&
             !(html_[i] == '/' && i + 1 < n && html_[i + 1] == '>')) {
        ++i;
      }
      std::string_view key = html_.substr(ks, i - ks);
      while (i < n && asciiSpace(html_[i])) ++i;
      std::string_view value;
      bool hasValue = false;
      if (i < n && html_[i] == '=') {
        ++i;
        while (i < n && asciiSpace(html_[i])) ++i;
        hasValue = true;
        if (i < n && (html_[i] == '"' || html_[i] == '\'')) {
          char q = html_[i++];
          size_t end = html_.find(q, i);
          // A quote left open makes the rest of the page the value.
          if (end == std::string_view::npos) end = n;
          value = html_.substr(i, end - i);
          i = end < n ? end + 1 : n;
        } else {
          // An unquoted value keeps its slashes: href=a/ at the end of a tag gives a/ and does not
          // make the tag self-closing.
          size_t vs = i;
          while (i < n && !asciiSpace(html_[i]) && html_[i] != '>') ++i;
          value = html_.substr(vs, i - vs);
        }
      }
      std::string* slot = nullptr;
      // The longest name wanted, aria-hidden, has 11 characters, so longer ones are passed over
      // without a lower-case copy. hidden counts whatever its value, aria-hidden only with true.
      if (key.size() <= 12) {
        std::string k = text::toLower(key);
        if (k == "href") slot = &a.href;
        else if (k == "src") slot = &a.src;
        else if (k == "alt") slot = &a.alt;
        else if (k == "class") slot = &a.klass;
        else if (k == "id") slot = &a.id;
        else if (k == "role") slot = &a.role;
        else if (k == "start") slot = &a.start;
        else if (k == "colspan") slot = &a.colspan;
        else if (k == "width") slot = &a.width;
        else if (k == "height") slot = &a.height;
        else if (k == "hidden") a.hidden = true;
        else if (k == "aria-hidden") a.hidden = a.hidden || (hasValue && text::equalFold(value, "true"));
      }
      if (slot) {
        slot->clear();
        appendDecoded(*slot, value);
        // openElement compares roles in lower case.
        if (slot == &a.role) *slot = text::toLower(*slot);
      }
    }
    return n;
  }

  // Set by the first h1 that closes, even if it is empty or differs from the title, so a later h1
  // is not left out.
  bool firstH1Seen_ = false;
};

}  // namespace

std::string htmlToMarkdown(std::string_view html, const HtmlConversion& options) {
  Converter c(options);
  return c.run(html);
}

}  // namespace zelvo::gateway

namespace zelvo::gateway {

// Tags are cut out before references are decoded, so an escaped less-than sign stays as text and
// is not taken for a tag.
std::string htmlInlineText(std::string_view fragment) {
  std::string stripped;
  stripped.reserve(fragment.size());
  size_t i = 0;
  while (i < fragment.size()) {
    size_t lt = fragment.find('<', i);
    stripped.append(fragment.substr(i, lt == std::string_view::npos ? std::string_view::npos : lt - i));
    if (lt == std::string_view::npos) break;
    size_t gt = fragment.find('>', lt);
    // A tag that is not finished drops the rest: "a <b" gives "a".
    if (gt == std::string_view::npos) break;
    i = gt + 1;
  }
  std::string decoded;
  appendDecoded(decoded, stripped);
  std::string out;
  bool space = false;
  for (char c : decoded) {
    if (asciiSpace(c)) {
      // Noted only once there is output and written only before the next character, so blanks at
      // both ends vanish and a run inside becomes one.
      space = !out.empty();
      continue;
    }
    if (space) out += ' ';
    space = false;
    out += c;
  }
  return out;
}

}  // namespace zelvo::gateway
