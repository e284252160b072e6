/*
 * Recovers text from bytes whose layout is not understood. The scanners cut out runs of text-like
 * units, and scanRawDOCText merges their results into one string without repeats. Separately,
 * pickBestTextCandidate normalises rival decodings and keeps the one textQualityScore rates
 * highest. No state is kept between calls.
 */
#include "skills/vedudodi/raw_text.hpp"

#include <algorithm>
#include <unordered_set>

#include "core/unicode.hpp"
#include "skills/vedudodi/text_functions.hpp"

namespace zelvo::vedudodi {

namespace {

bool asciiAlnum(char32_t r) { return (r >= '0' && r <= '9') || (r >= 'A' && r <= 'Z') || (r >= 'a' && r <= 'z'); }

}  // namespace

// Sums a weight per character, so longer text scores higher at equal quality. "ab 1" gives 5 + 5 +
// 2 + 5, plus 1 for its four characters: 18. One replacement character cancels two Chinese ones.
int textQualityScore(std::string_view t0) {
  std::string_view t = text::trimSpace(t0);
  if (t.empty()) return kScoreFloor;
  long score = 0;
  size_t count = 0;
  for (size_t i = 0; i < t.size(); ++count) {
    text::Rune r = text::decodeRune(t, i);
    // A width of at least one byte guarantees progress on malformed input.
    i += static_cast<size_t>(std::max(1, r.width));
    char32_t c = r.r;
    if (c == text::kReplacement) {
      score -= 12;
    } else if (c >= 0x4E00 && c <= 0x9FFF) {
      score += 6;
    } else if (asciiAlnum(c)) {
      score += 5;
    } else if (text::isLetter(c) || text::isDigit(c)) {
      score += 3;
    } else if (text::isSpace(c)) {
      score += 2;
    } else if (text::isPunct(c)) {
      score += 1;
    } else if (text::isSymbol(c)) {
      score -= 3;
    } else {
      score -= 5;
    }
  }
  score += static_cast<long>(count / 4);
  // Staying above kScoreFloor lets even very poor text beat the starting score in
  // pickBestTextCandidate.
  return static_cast<int>(std::clamp<long>(score, kScoreFloor + 1, 1L << 30));
}

TextCandidate pickBestTextCandidate(const std::vector<TextCandidate>& candidates) {
  TextCandidate best;
  int bestScore = kScoreFloor;
  for (const auto& c : candidates) {
    std::string norm = normalizePlainText(c.text);
    if (text::runeCount(norm) <= 5) continue;
    int score = textQualityScore(norm);
    // Strictly greater, so on a tie the earlier candidate wins and the caller's order matters.
    if (score > bestScore) {
      bestScore = score;
      best = TextCandidate{c.source, std::move(norm)};
    }
  }
  return best;
}

bool isLikelyTextRune(char32_t u) {
  if (u == ' ' || u == '\n' || u == '\r' || u == '\t') return true;
  if (u >= 0x4E00 && u <= 0x9FFF) return true;
  // Units are judged singly, so a surrogate half ends the run and characters outside the basic
  // plane split the text.
  if (u >= 0xD800 && u <= 0xDFFF) return false;
  return text::isLetter(u) || text::isDigit(u) || text::isPunct(u) || text::isSymbol(u);
}

// Reads little-endian pairs from start; a run needs six units, that is 12 bytes, to be kept. A
// lone last byte is ignored.
std::vector<std::string> scanUTF16Segments(std::string_view b, size_t start) {
  std::vector<std::string> out;
  size_t runStart = start, runUnits = 0;
  auto flush = [&](size_t end) {
    if (runUnits > 5) out.push_back(text::decodeUTF16LE(b.substr(runStart, end - runStart)));
    runUnits = 0;
  };
  size_t i = start;
  for (; i + 1 < b.size(); i += 2) {
    char32_t u = static_cast<unsigned char>(b[i]) | (static_cast<unsigned char>(b[i + 1]) << 8);
    if (isLikelyTextRune(u)) {
      if (runUnits == 0) runStart = i;
      ++runUnits;
    } else {
      flush(i);
    }
  }
  flush(i);
  return out;
}

std::vector<std::string> scanSingleByteSegments(std::string_view b) {
  std::vector<std::string> out;
  size_t runStart = 0, runLen = 0;
  // Goes one step past the end, where textByte is false, so that a run reaching the last byte is
  // also emitted.
  for (size_t i = 0; i <= b.size(); ++i) {
    unsigned char c = i < b.size() ? static_cast<unsigned char>(b[i]) : 0;
    bool textByte = i < b.size() && (c == '\n' || c == '\r' || c == '\t' || (c >= 0x20 && c <= 0x7E));
    if (textByte) {
      if (runLen == 0) runStart = i;
      ++runLen;
      continue;
    }
    if (runLen >= 12) out.emplace_back(b.substr(runStart, runLen));
    runLen = 0;
  }
  return out;
}

std::string scanRawDOCText(std::string_view bytes) {
  std::vector<std::string> segments = scanUTF16Segments(bytes, 0);
  // UTF-16 text may begin at an odd offset, which the first pass would read as misaligned pairs.
  // Output is therefore grouped by pass, not by position in the file.
  for (auto& s : scanUTF16Segments(bytes, 1)) segments.push_back(std::move(s));
  for (auto& s : scanSingleByteSegments(bytes)) segments.push_back(std::move(s));
  std::unordered_set<std::string> seen;
  std::string out;
  for (const auto& seg : segments) {
    std::string norm = normalizePlainText(seg);
    // Compared after normalising, so runs that differ only in what it removes count as repeats;
    // the first stays.
    if (text::runeCount(norm) <= 5 || !seen.insert(norm).second) continue;
    if (!out.empty()) out += '\n';
    out += norm;
  }
  return out;
}

std::string decodeWindows1252(std::string_view bytes) {
  static constexpr char16_t kHigh[32] = {0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                         0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
                                         0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                         0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};
  std::string out;
  out.reserve(bytes.size());
  for (char ch : bytes) {
    unsigned char c = static_cast<unsigned char>(ch);
    // Only 0x80 to 0x9F need the table: 0x93 takes entry 19, U+201C. Other bytes equal their code
    // points, so every byte yields a character.
    text::appendRune(out, (c >= 0x80 && c <= 0x9F) ? kHigh[c - 0x80] : c);
  }
  return out;
}

}  // namespace zelvo::vedudodi
