/*
 * Escapes text for XML in one pass over the bytes. ASCII goes through a switch, longer sequences
 * are decoded and copied unchanged if XML allows the character, and the rest becomes U+FFFD.
 */
#include "core/xml_text.hpp"

#include "core/unicode.hpp"

namespace zelvo::xml {

namespace {
bool xmlChar(char32_t r) {
  return r == 0x9 || r == 0xA || r == 0xD || (r >= 0x20 && r <= 0xD7FF) || (r >= 0xE000 && r <= 0xFFFD) ||
         (r >= 0x10000 && r <= 0x10FFFF);
}
}  // namespace

void appendEscaped(std::string& out, std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&#34;"; break;
        case '\'': out += "&#39;"; break;
        // Written as references, tabs and line breaks survive the attribute value normalization of
        // XML parsers, which would turn raw ones into spaces.
        case '\t': out += "&#x9;"; break;
        case '\n': out += "&#xA;"; break;
        case '\r': out += "&#xD;"; break;
        default:
          if (xmlChar(c)) {
            out += static_cast<char>(c);
          } else {
            out += "\xEF\xBF\xBD";
          }
      }
      ++i;
      continue;
    }
    text::Rune r = text::decodeRune(s, i);
    // The width tells a bad byte from a genuine U+FFFD in the input, which is three bytes wide and
    // is copied.
    if ((r.width == 1 && r.r == text::kReplacement) || !xmlChar(r.r)) {
      out += "\xEF\xBF\xBD";
    } else {
      out.append(s.substr(i, r.width));
    }
    i += r.width;
  }
}

std::string escapeText(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 16);
  appendEscaped(out, s);
  return out;
}

}  // namespace zelvo::xml
