#pragma once
// Character properties and GB18030 from tables generated out of ICU
// (tools/unicode_tables_gen.cpp), for builds where the system has no ICU.
// Code points in blocks of 256 share property records; GB18030 is its
// two-byte table and the runs of its four-byte sequences.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace zelvo::text::tables {

struct Record {
  uint8_t classes;             // the bits of unicode_props.hpp, kSpace included
  int32_t lower, upper, fold;  // deltas from the code point
};
struct GbRun {
  int32_t index;  // linear index of a four-byte sequence from 0x81308130
  int32_t codePoint;
};

// The generated data.
extern const uint16_t kStage1[0x1100];
extern const uint16_t kStage2[];
extern const Record kRecords[];
extern const int32_t kGbTwoByte[126 * 191];  // lead 0x81..0xFE by trail 0x40..0xFE; -1: unmapped
extern const GbRun kGbFourByte[];
extern const size_t kGbFourByteRuns;

const Record& record(char32_t r);
unsigned classes(char32_t r);  // without kSpace
bool whiteSpace(char32_t r);
char32_t lower(char32_t r);
char32_t upper(char32_t r);
char32_t fold(char32_t r);

// GB18030 bytes to UTF-8 (gbk: the two-byte subset, 0x80 as the euro sign).
// Strictly, invalid input fails as the code-page decoder does; leniently it
// becomes U+FFFD.
Result<std::string> decodeGb18030(std::string_view bytes, bool gbk, bool lenient);

}  // namespace zelvo::text::tables
