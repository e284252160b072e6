#pragma once
// A small XML tree for the Office readers. Lenient like real-world Office
// files need: unclosed elements are closed at the end, unknown entities stay as
// written, attribute values may be unquoted. Names keep their local part only.
// No DTD is read and no entity is ever resolved beyond the predefined and
// numeric ones.

#include <deque>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"

namespace zelvo::vedudodi {

struct XmlAttr {
  std::string name;  // local name
  std::string value;
};

struct XmlNode {
  std::string name;  // local name
  std::vector<XmlAttr> attrs;
  std::string text;  // character data directly inside, in order
  std::vector<XmlNode> children;

  std::string_view attrValue(std::string_view local) const;
  const XmlNode* child(std::string_view local) const;
  std::vector<const XmlNode*> childrenByName(std::string_view local) const;
};

inline constexpr int kMaxXmlDepth = 512;
// A tree is for the small parts (styles, numbering, relationships, slides):
// past this many elements a part is refused rather than held, so that a
// tiny package cannot inflate into gigabytes of nodes.
inline constexpr size_t kMaxXmlNodes = 1'000'000;

// Element and attribute names are a few letters: compared inline rather
// than through a library call, since readers compare every token's name.
inline bool sameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i] != b[i]) return false;
  }
  return true;
}

// A pull tokenizer with the same leniency, for parts too large for a tree
// (worksheets). Text and attribute values come with references decoded.
class XmlScanner {
 public:
  enum class Kind { Start, End, Text, Eof };
  struct Token {
    Kind kind = Kind::Eof;
    std::string_view name;  // local name (Start, End)
    std::vector<std::pair<std::string_view, std::string_view>> attrs;  // Start, values decoded
    std::deque<std::string> decoded;  // storage of values that held references
    size_t decodedCount = 0;
    bool selfClosing = false;                                      // Start
    size_t closes = 0;  // End: how many open elements it closes (0: a stray end tag)
    std::string text;                                              // Text
    std::string_view attr(std::string_view local) const;
  };

  explicit XmlScanner(std::string_view data) : s_(data) {}
  // Reads its input piece by piece from source (bytes into the buffer, 0 at
  // the end), holding only the current piece and an unfinished token.
  using Source = std::function<Result<size_t>(char*, size_t)>;
  explicit XmlScanner(Source source, size_t chunk = 256 << 10);
  // The next token into tok (its buffers are reused; its views last until
  // the next call).
  Status next(Token& tok);

  // For one piece of a larger document read piece by piece: the elements
  // open where the piece begins, and no complaint about those still open
  // where it ends (openElements() tells which).
  void resumeInside(const std::vector<std::string>& open);
  void endInside() { endsInside_ = true; }
  std::vector<std::string> openElements() const;

 private:
  Status lex(Token& tok);
  Status more(std::string_view what);  // input ends inside a token

  std::string_view s_;
  size_t i_ = 0;
  Source source_;
  std::string buf_;
  size_t chunk_ = 0;
  size_t want_ = 0;  // the size of the next read
  bool final_ = true, needMore_ = false, endsInside_ = false;
  std::string openNames_;            // names of the elements open, one after another
  std::vector<size_t> openStarts_;  // where each begins
};

// "empty XML document" when no element; "XML syntax error: ..." for input
// that cannot be read even leniently; nesting deeper than kMaxXmlDepth or
// more than maxNodes elements fails.
Result<XmlNode> parseXMLTree(std::string_view data, size_t maxNodes = kMaxXmlNodes);

// Markup-compatibility blocks (mc:AlternateContent) hold the same content
// twice: replaces each by the first mc:Choice whose required namespaces we
// read, else by its mc:Fallback, so that text is never taken from both.
void resolveAlternateContent(XmlNode& node);

// Pre-order walk; visit returns false to skip a node's descendants.
void walkNodes(const XmlNode* node, const std::function<bool(const XmlNode&)>& visit);

// Decodes the predefined and numeric character references; others stay.
void appendXMLText(std::string& out, std::string_view raw);

}  // namespace zelvo::vedudodi
