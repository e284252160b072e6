#pragma once
// Unicode helpers. Text is UTF-8 inside; character classes and case mapping
// follow Unicode (ICU), not the C locale.

#include <cstdint>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace zelvo::text {

inline constexpr char32_t kReplacement = 0xFFFD;

struct Rune {
  char32_t r;  // kReplacement for an invalid byte
  int width;   // bytes consumed: 1 for an invalid byte, 0 only at the end
};

// Decodes the rune at s[i]. Overlong forms, surrogates and values above
// U+10FFFF are invalid and consume one byte.
Rune decodeRune(std::string_view s, size_t i = 0);
// Decodes the rune that ends at s[end-1] (for scanning backwards).
Rune decodeLastRune(std::string_view s, size_t end);
void appendRune(std::string& out, char32_t r);
bool validUTF8(std::string_view s);
// Every invalid byte becomes U+FFFD.
std::string toValidUTF8(std::string_view s);
// UTF-16LE to UTF-8; unpaired surrogates become U+FFFD, an odd final byte is
// dropped.
std::string decodeUTF16LE(std::string_view bytes);
void appendUTF16LE(std::string& out, std::string_view bytes);
// Bytes of a code page ("GB18030", "BIG5", ...) to UTF-8; invalid input
// fails, or with lenient becomes U+FFFD.
Result<std::string> decodeCodePage(std::string_view bytes, const std::string& encoding, bool lenient = false);

bool isSpace(char32_t r);   // Unicode White_Space
bool isLetter(char32_t r);  // general category L
bool isDigit(char32_t r);   // Nd
bool isNumber(char32_t r);  // N
bool isPunct(char32_t r);   // P
bool isSymbol(char32_t r);  // S
// Letters, marks, numbers, punctuation, symbols and the ASCII space.
bool isPrint(char32_t r);
char32_t toLower(char32_t r);  // simple case mapping
char32_t toUpper(char32_t r);

// Removes leading and trailing white space (Unicode White_Space).
std::string_view trimSpace(std::string_view s);
bool isBlank(std::string_view s);
// Lower-cases rune by rune (simple mapping); invalid bytes become U+FFFD.
std::string toLower(std::string_view s);
void appendLower(std::string& out, std::string_view s);
// A keyword for case-insensitive substring search: lower(text) contains it.
struct LowerNeedle {
  std::string text;  // the lower-cased keyword
  bool direct;       // no character of it has another upper-case source:
                     // the raw text can be searched without lower-casing
  bool ascii;        // only ASCII: folding ASCII letters is enough, unless
  bool hasK, hasI;   // the text holds U+212A (for k) or U+0130 (for i)
};
LowerNeedle makeLowerNeedle(std::string_view keyword);
// Whether lower(haystack) contains the needle; scratch is a reusable buffer.
bool containsLower(std::string_view haystack, const LowerNeedle& needle, std::string& scratch);

// Line grammars written as "\s+(.+?)\s*$" (\s: space, tab, CR, LF, form
// feed): a required run of white space, then the text without its trailing
// white space; at least one character must remain for the text, so a run of
// white space alone yields its last character. False when rest does not start
// with white space or is too short.
bool textAfterSpaces(std::string_view rest, std::string_view& out);

// Number of code points (an invalid byte counts as one).
size_t runeCount(std::string_view s);
// s with every occurrence of from replaced by to, left to right.
std::string replaceAll(std::string s, std::string_view from, std::string_view to);

// Case-insensitive comparison by simple case folding.
bool equalFold(std::string_view a, std::string_view b);

}  // namespace zelvo::text
