#pragma once
// Heuristics for legacy binary formats: scanning raw bytes for text runs and
// ranking competing decodings by how text-like they are.

#include <string>
#include <string_view>
#include <vector>

namespace zelvo::vedudodi {

inline constexpr int kScoreFloor = -1073741824;

struct TextCandidate {
  std::string source;
  std::string text;
};

int textQualityScore(std::string_view text);
// The best candidate with more than five characters after normalising;
// empty source and text when none qualifies.
TextCandidate pickBestTextCandidate(const std::vector<TextCandidate>& candidates);
std::string scanRawDOCText(std::string_view bytes);
std::vector<std::string> scanUTF16Segments(std::string_view bytes, size_t start);
std::vector<std::string> scanSingleByteSegments(std::string_view bytes);
bool isLikelyTextRune(char32_t u);
std::string decodeWindows1252(std::string_view bytes);

}  // namespace zelvo::vedudodi
