/*
 * Replaces HTML character references by their UTF-8 text. appendDecoded() copies the runs between
 * ampersands and calls decodeAt() at each ampersand, which either appends the decoded text and
 * returns the bytes it used, or appends nothing and returns 0, in which case the ampersand is kept
 * as text. The output is not scanned again, so "&#38;lt;" becomes "&lt;" and no further.
 */
#include <algorithm>
#include <string>
#include <string_view>

#include "core/html_entities.hpp"

#include "core/unicode.hpp"

namespace zelvo::html {

namespace {

struct Entity {
  std::string_view name;
  std::string_view value;
};

// lookup() does a binary search here, so the entries must stay sorted by name in byte order.
constexpr Entity kEntities[] = {
#include "core/html_entities.inc"
};

// The longest name of a reference that may go without its semicolon.
constexpr size_t kLongestWithoutSemicolon = 6;

const Entity* lookup(std::string_view name) {
  auto it = std::lower_bound(std::begin(kEntities), std::end(kEntities), name,
                             [](const Entity& e, std::string_view n) { return e.name < n; });
  if (it != std::end(kEntities) && it->name == name) return &*it;
  return nullptr;
}

// Numeric references in the C1 range name Windows-1252 characters.
constexpr char32_t kC1Replacements[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

bool alnum(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Decodes the reference at s[i] == '&'; returns the bytes consumed (0: none).
size_t decodeAt(std::string_view s, size_t i, std::string& out) {
  size_t j = i + 1;
  if (j < s.size() && s[j] == '#') {
    ++j;
    bool hex = j < s.size() && (s[j] == 'x' || s[j] == 'X');
    if (hex) ++j;
    size_t start = j;
    uint64_t v = 0;
    while (j < s.size()) {
      char c = s[j];
      int d = (c >= '0' && c <= '9') ? c - '0'
              : hex && (c >= 'a' && c <= 'f') ? c - 'a' + 10
              : hex && (c >= 'A' && c <= 'F') ? c - 'A' + 10
                                              : -1;
      if (d < 0) break;
      // Stops growing once past the last code point, so a long run of digits cannot wrap around to
      // a valid value; the remaining digits are still consumed.
      if (v <= 0x10FFFF) v = v * (hex ? 16 : 10) + static_cast<uint64_t>(d);
      ++j;
    }
    // Without a digit, as in "&#;" or "&#x", this is not a reference.
    if (j == start) return 0;
    if (j < s.size() && s[j] == ';') ++j;
    char32_t r = static_cast<char32_t>(v);
    // For example, "&#128;" gives v = 0x80 and so entry 0, the euro sign U+20AC.
    if (v >= 0x80 && v <= 0x9F) {
      r = kC1Replacements[v - 0x80];
    } else if (v == 0 || (v >= 0xD800 && v <= 0xDFFF) || v > 0x10FFFF) {
      r = text::kReplacement;
    }
    text::appendRune(out, r);
    return j - i;
  }
  while (j < s.size() && alnum(s[j])) ++j;
  if (j == i + 1) return 0;
  std::string_view name = s.substr(i + 1, j - i - 1);
  if (j < s.size() && s[j] == ';') {
    // The length j - i takes in the semicolon, so the name is looked up together with it.
    if (const Entity* e = lookup(s.substr(i + 1, j - i))) {
      out += e->value;
      return j + 1 - i;
    }
  }
  // Legacy references without a semicolon: the longest known prefix.
  for (size_t n = std::min(name.size(), kLongestWithoutSemicolon); n > 1; --n) {
    if (const Entity* e = lookup(name.substr(0, n))) {
      out += e->value;
      // Counts the ampersand plus n letters; whatever follows the matched prefix is left for the
      // caller to copy as text.
      return n + 1;
    }
  }
  return 0;
}

}  // namespace

void appendDecoded(std::string& out, std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    const size_t amp = s.find('&', i);
    out.append(s.substr(i, amp == std::string_view::npos ? std::string_view::npos : amp - i));
    if (amp == std::string_view::npos) return;
    if (size_t n = decodeAt(s, amp, out)) {
      i = amp + n;
    } else {
      out += '&';
      i = amp + 1;
    }
  }
}

std::string decodeEntities(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  appendDecoded(out, s);
  return out;
}

}  // namespace zelvo::html
