/*
 * Renders strings and string lists for messages. quote() walks the text rune by rune, copies what
 * is printable and picks an escape for the rest by code point; formatList() joins the items
 * unescaped, so an item containing a blank looks like two.
 */
#include "core/format.hpp"

#include "core/unicode.hpp"

namespace zelvo {

namespace {
constexpr char kHex[] = "0123456789abcdef";

// Writes a fixed number of digits, highest first: 0x1B with 4 digits gives 001b.
void appendHex(std::string& out, uint32_t v, int digits) {
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out += kHex[(v >> shift) & 0xF];
}
}  // namespace

std::string quote(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  out += '"';
  for (size_t i = 0; i < s.size();) {
    text::Rune r = text::decodeRune(s, i);
    // A replacement rune of width 1 is an undecodable byte; a genuine U+FFFD takes three bytes in
    // UTF-8 and goes on below.
    if (r.width == 1 && r.r == text::kReplacement) {
      out += "\\x";
      appendHex(out, static_cast<unsigned char>(s[i]), 2);
      i += 1;
      continue;
    }
    i += r.width;
    if (r.r == '"' || r.r == '\\') {
      out += '\\';
      out += static_cast<char>(r.r);
      continue;
    }
    if (text::isPrint(r.r)) {
      text::appendRune(out, r.r);
      continue;
    }
    switch (r.r) {
      case '\a': out += "\\a"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\v': out += "\\v"; break;
      default:
        if (r.r < ' ' || r.r == 0x7F) {
          out += "\\x";
          appendHex(out, r.r, 2);
        } else if (r.r < 0x10000) {
          out += "\\u";
          appendHex(out, r.r, 4);
        } else {
          out += "\\U";
          appendHex(out, r.r, 8);
        }
    }
  }
  out += '"';
  return out;
}

std::string formatList(const std::vector<std::string>& items) {
  std::string out = "[";
  for (size_t i = 0; i < items.size(); ++i) {
    if (i) out += ' ';
    out += items[i];
  }
  out += ']';
  return out;
}

}  // namespace zelvo
