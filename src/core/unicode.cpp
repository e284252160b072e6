#include "core/unicode.hpp"

#include <algorithm>
#include <cstring>
#include <vector>

#include "core/unicode_props.hpp"
#include "core/libc.hpp"

namespace zelvo::text {

Rune decodeRune(std::string_view s, size_t i) {
  if (i >= s.size()) return {kReplacement, 0};
  auto b = [&](size_t k) { return static_cast<unsigned char>(s[i + k]); };
  const unsigned char c0 = b(0);
  if (c0 < 0x80) return {c0, 1};
  const size_t left = s.size() - i;
  auto cont = [&](size_t k) { return k < left && (b(k) & 0xC0) == 0x80; };
  if (c0 >= 0xC2 && c0 <= 0xDF) {
    if (cont(1)) return {static_cast<char32_t>(((c0 & 0x1F) << 6) | (b(1) & 0x3F)), 2};
  } else if (c0 >= 0xE0 && c0 <= 0xEF) {
    if (cont(1) && cont(2)) {
      char32_t r = ((c0 & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F);
      if (r >= 0x800 && (r < 0xD800 || r > 0xDFFF)) return {r, 3};
    }
  } else if (c0 >= 0xF0 && c0 <= 0xF4) {
    if (cont(1) && cont(2) && cont(3)) {
      char32_t r = ((c0 & 0x07) << 18) | ((b(1) & 0x3F) << 12) | ((b(2) & 0x3F) << 6) | (b(3) & 0x3F);
      if (r >= 0x10000 && r <= 0x10FFFF) return {r, 4};
    }
  }
  return {kReplacement, 1};
}

Rune decodeLastRune(std::string_view s, size_t end) {
  if (end == 0) return {kReplacement, 0};
  size_t start = end - 1;
  // A rune is at most four bytes: look back over continuation bytes.
  size_t lim = end >= 4 ? end - 4 : 0;
  while (start > lim && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
  Rune r = decodeRune(s.substr(0, end), start);
  if (start + static_cast<size_t>(r.width) != end) return {kReplacement, 1};
  return r;
}

void appendRune(std::string& out, char32_t r) {
  if (r > 0x10FFFF || (r >= 0xD800 && r <= 0xDFFF)) r = kReplacement;
  if (r < 0x80) {
    out += static_cast<char>(r);
  } else if (r < 0x800) {
    out += static_cast<char>(0xC0 | (r >> 6));
    out += static_cast<char>(0x80 | (r & 0x3F));
  } else if (r < 0x10000) {
    out += static_cast<char>(0xE0 | (r >> 12));
    out += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (r & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (r >> 18));
    out += static_cast<char>(0x80 | ((r >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (r & 0x3F));
  }
}

bool validUTF8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
      continue;
    }
    Rune r = decodeRune(s, i);
    if (r.width == 1) return false;
    i += r.width;
  }
  return true;
}

std::string toValidUTF8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    Rune r = decodeRune(s, i);
    if (r.width == 1 && r.r == kReplacement) {
      appendRune(out, kReplacement);
    } else {
      out.append(s.substr(i, r.width));
    }
    i += r.width;
  }
  return out;
}

void appendUTF16LE(std::string& out, std::string_view bytes) {
  const size_t n = bytes.size() / 2;
  const auto* u8 = reinterpret_cast<const unsigned char*>(bytes.data());
  // At most three bytes per unit (a surrogate pair, two units, makes four),
  // written in place without clearing the room first.
  out.resize_and_overwrite(out.size() + 3 * n, [&](char* p, size_t) {
    char* d = p + out.size();
    for (size_t k = 0; k < n; ++k) {
      char32_t u = static_cast<char32_t>(u8[2 * k] | (u8[2 * k + 1] << 8));
      if (u < 0x80) {
        *d++ = static_cast<char>(u);
        continue;
      }
      if (u >= 0xD800 && u <= 0xDFFF) {
        const char32_t v = k + 1 < n ? static_cast<char32_t>(u8[2 * k + 2] | (u8[2 * k + 3] << 8)) : 0;
        if (u <= 0xDBFF && v >= 0xDC00 && v <= 0xDFFF) {
          const char32_t r = 0x10000 + ((u - 0xD800) << 10) + (v - 0xDC00);
          *d++ = static_cast<char>(0xF0 | (r >> 18));
          *d++ = static_cast<char>(0x80 | ((r >> 12) & 0x3F));
          *d++ = static_cast<char>(0x80 | ((r >> 6) & 0x3F));
          *d++ = static_cast<char>(0x80 | (r & 0x3F));
          ++k;
          continue;
        }
        u = kReplacement;
      }
      if (u < 0x800) {
        *d++ = static_cast<char>(0xC0 | (u >> 6));
        *d++ = static_cast<char>(0x80 | (u & 0x3F));
      } else {
        *d++ = static_cast<char>(0xE0 | (u >> 12));
        *d++ = static_cast<char>(0x80 | ((u >> 6) & 0x3F));
        *d++ = static_cast<char>(0x80 | (u & 0x3F));
      }
    }
    return static_cast<size_t>(d - p);
  });
}

std::string decodeUTF16LE(std::string_view bytes) {
  std::string out;
  appendUTF16LE(out, bytes);
  return out;
}

bool isSpace(char32_t r) {
  if (r < 0x80) return r == ' ' || (r >= '\t' && r <= '\r');
  return props::whiteSpace(r);
}
bool isLetter(char32_t r) { return props::classes(r) & props::kLetter; }
bool isDigit(char32_t r) {
  if (r < 0x80) return r >= '0' && r <= '9';
  return props::classes(r) & props::kDigit;
}
bool isNumber(char32_t r) { return props::classes(r) & props::kNumber; }
bool isPunct(char32_t r) { return props::classes(r) & props::kPunct; }
bool isSymbol(char32_t r) { return props::classes(r) & props::kSymbol; }
bool isPrint(char32_t r) {
  if (r == ' ') return true;
  if (r < 0x20 || r == 0x7F) return false;
  return props::classes(r) & props::kPrintable;
}
char32_t toLower(char32_t r) {
  if (r < 0x80) return (r >= 'A' && r <= 'Z') ? r + 32 : r;
  return props::lower(r);
}
char32_t toUpper(char32_t r) {
  if (r < 0x80) return (r >= 'a' && r <= 'z') ? r - 32 : r;
  return props::upper(r);
}

std::string_view trimSpace(std::string_view s) {
  size_t b = 0;
  while (b < s.size()) {
    Rune r = decodeRune(s, b);
    if (!isSpace(r.r)) break;
    b += r.width;
  }
  size_t e = s.size();
  while (e > b) {
    Rune r = decodeLastRune(s, e);
    if (!isSpace(r.r)) break;
    e -= r.width;
  }
  return s.substr(b, e - b);
}

bool isBlank(std::string_view s) { return trimSpace(s).empty(); }

namespace {
// Lower-case mapping of the Basic Multilingual Plane, built once: the search
// commands lower-case every item they read.
const char16_t* bmpLowerTable() {
  static const char16_t* table = [] {
    auto* t = new char16_t[0x10000];
    for (char32_t c = 0; c < 0x10000; ++c) t[c] = static_cast<char16_t>(props::lower(c));
    return t;
  }();
  return table;
}
}  // namespace

void appendLower(std::string& out, std::string_view s) {
  const char16_t* table = nullptr;
  const size_t base = out.size();
  // A lower-case form is at most half again as long (2-byte to 3-byte).
  out.resize(base + s.size() + s.size() / 2 + 4);
  char* w = out.data() + base;
  const unsigned char* p = reinterpret_cast<const unsigned char*>(s.data());
  const unsigned char* end = p + s.size();
  while (p < end) {
    unsigned char c = *p;
    if (c < 0x80) {
      *w++ = static_cast<char>((c >= 'A' && c <= 'Z') ? c + 32 : c);
      ++p;
      continue;
    }
    // Two- and three-byte forms (all of Chinese) decoded inline.
    if (c >= 0xC2 && c < 0xF0 && end - p >= (c < 0xE0 ? 2 : 3) && (p[1] & 0xC0) == 0x80) {
      const bool two = c < 0xE0;
      char32_t v = two ? ((c & 0x1Fu) << 6) | (p[1] & 0x3Fu)
                       : ((c & 0x0Fu) << 12) | ((p[1] & 0x3Fu) << 6) | (p[2] & 0x3Fu);
      if (two || ((p[2] & 0xC0) == 0x80 && v >= 0x800 && (v < 0xD800 || v > 0xDFFF))) {
        if (!table) table = bmpLowerTable();
        const int width = two ? 2 : 3;
        const char32_t lower = table[v];
        if (lower == v) {
          for (int k = 0; k < width; ++k) *w++ = static_cast<char>(p[k]);
        } else {
          std::string enc;
          appendRune(enc, lower);
          for (char e : enc) *w++ = e;
        }
        p += width;
        continue;
      }
    }
    Rune r = decodeRune(std::string_view(reinterpret_cast<const char*>(p), static_cast<size_t>(end - p)));
    char32_t lower;
    if (r.r < 0x10000) {
      if (!table) table = bmpLowerTable();
      lower = table[r.r];
    } else {
      lower = props::lower(r.r);
    }
    if (lower == r.r && !(r.width == 1 && r.r == kReplacement)) {
      for (int k = 0; k < r.width; ++k) *w++ = static_cast<char>(p[k]);
    } else {
      std::string enc;
      appendRune(enc, lower);
      // An invalid byte becomes three (U+FFFD): more than the budget above.
      if (static_cast<size_t>(out.data() + out.size() - w) < enc.size() + 4) {
        const size_t at = static_cast<size_t>(w - out.data());
        out.resize(out.size() + 3 * static_cast<size_t>(end - p) + 8);
        w = out.data() + at;
      }
      for (char e : enc) *w++ = e;
    }
    p += r.width;
  }
  out.resize(static_cast<size_t>(w - out.data()));
}

LowerNeedle makeLowerNeedle(std::string_view keyword) {
  LowerNeedle n{toLower(keyword), true, false, false, false};
  // The raw text can be searched directly when no character of the needle
  // is the lower-case form of another character.
  static const std::vector<bool>* targets = [] {
    const char16_t* table = bmpLowerTable();
    auto* t = new std::vector<bool>(0x10000, false);
    for (uint32_t c = 0; c < 0x10000; ++c) {
      if (table[c] != c) (*t)[table[c]] = true;
    }
    return t;
  }();
  n.ascii = true;
  for (unsigned char c : n.text) n.ascii = n.ascii && c < 0x80;
  // Outside ASCII only KELVIN SIGN and LATIN CAPITAL I WITH DOT lower to ASCII.
  n.hasK = n.text.find('k') != std::string::npos;
  n.hasI = n.text.find('i') != std::string::npos;
  for (size_t i = 0; i < n.text.size();) {
    Rune r = decodeRune(n.text, i);
    if (r.r >= 0x10000 || r.r == kReplacement || (*targets)[r.r]) {
      n.direct = false;
      break;
    }
    i += r.width;
  }
  return n;
}

bool containsLower(std::string_view haystack, const LowerNeedle& needle, std::string& scratch) {
  if (needle.text.empty()) return true;
  std::string_view hay = haystack;
  if (!needle.direct) {
    if (needle.ascii && !(needle.hasK && haystack.find("\u212a") != std::string_view::npos) &&
        !(needle.hasI && haystack.find("\u0130") != std::string_view::npos)) {
      // Only ASCII letters can lower to an ASCII needle here: fold them alone.
      scratch.resize(haystack.size());
      for (size_t i = 0; i < haystack.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(haystack[i]);
        scratch[i] = static_cast<char>(c + ((static_cast<unsigned char>(c - 'A') < 26u) << 5));
      }
    } else {
      scratch.clear();
      appendLower(scratch, haystack);
    }
    hay = scratch;
  }
  return platform::containsBytes(hay, needle.text);
}

std::string toLower(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  appendLower(out, s);
  return out;
}

bool textAfterSpaces(std::string_view rest, std::string_view& out) {
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f'; };
  size_t lead = 0;
  while (lead < rest.size() && space(rest[lead])) ++lead;
  if (lead == 0) return false;
  if (lead == rest.size()) {
    if (lead < 2) return false;
    out = rest.substr(lead - 1, 1);
    return true;
  }
  size_t end = rest.size();
  while (end > lead && space(rest[end - 1])) --end;
  out = rest.substr(lead, end - lead);
  return true;
}

size_t runeCount(std::string_view s) {
  size_t n = 0;
  for (size_t i = 0; i < s.size(); ++n) i += static_cast<size_t>(std::max(1, decodeRune(s, i).width));
  return n;
}

std::string replaceAll(std::string s, std::string_view from, std::string_view to) {
  if (from.empty()) return s;
  for (size_t p = 0; (p = s.find(from, p)) != std::string::npos; p += to.size()) s.replace(p, from.size(), to);
  return s;
}

bool equalFold(std::string_view a, std::string_view b) {
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    Rune ra = decodeRune(a, i), rb = decodeRune(b, j);
    if (ra.r != rb.r && props::fold(ra.r) != props::fold(rb.r)) {
      return false;
    }
    i += ra.width;
    j += rb.width;
  }
  return i == a.size() && j == b.size();
}

}  // namespace zelvo::text
