/*
 * Answers character property queries and decodes GB18030 or GBK from constant tables. The property
 * functions all go through record(), which finds a shared record in two steps; case mappings are
 * stored there as offsets to add to the code point. decodeGb18030 picks a sequence length from the
 * lead byte and uses the two-byte table or, for four bytes, a linear index that fourByte resolves.
 * A negative code point marks failure on all these paths.
 */
#include "core/unicode_tables.hpp"

#include <algorithm>

#include "core/unicode.hpp"
#include "core/unicode_props.hpp"

namespace zelvo::text::tables {

const Record& record(char32_t r) {
  // The clamp keeps r >> 8 at 0x10FF or below, the last entry of kStage1.
  if (r > 0x10FFFF) r = 0xFFFD;
  return kRecords[kStage2[static_cast<size_t>(kStage1[r >> 8]) * 256 + (r & 0xFF)]];
}
unsigned classes(char32_t r) { return record(r).classes & ~static_cast<unsigned>(props::kSpace); }
bool whiteSpace(char32_t r) { return record(r).classes & props::kSpace; }
// Offsets can be negative while char32_t is unsigned, so the sum is made in signed 64 bits.
char32_t lower(char32_t r) { return static_cast<char32_t>(static_cast<int64_t>(r) + record(r).lower); }
char32_t upper(char32_t r) { return static_cast<char32_t>(static_cast<int64_t>(r) + record(r).upper); }
char32_t fold(char32_t r) { return static_cast<char32_t>(static_cast<int64_t>(r) + record(r).fold); }

namespace {

// The code point of a four-byte sequence's linear index, or -1.
long fourByte(long index) {
  if (index >= 0 && index < 39420) {
    const GbRun* end = kGbFourByte + kGbFourByteRuns;
    // upper_bound finds the first run that starts after index, so the run before it is the one
    // that can hold index.
    const GbRun* run = std::upper_bound(kGbFourByte, end, index, [](long i, const GbRun& g) { return i < g.index; });
    if (run == kGbFourByte) return -1;
    --run;
    const long next = run + 1 < end ? (run + 1)->index : 39420;
    // A run ends where the next begins or where the code points stop.
    if (index >= next || run->codePoint < 0) return -1;
    // Code points rise in step with the index inside a run: three past its start is codePoint + 3.
    return run->codePoint + (index - run->index);
  }
  const long supplementary = index - 189000;  // 0x90308130
  if (supplementary >= 0 && supplementary <= 0xFFFFF) return 0x10000 + supplementary;
  return -1;
}

}  // namespace

Result<std::string> decodeGb18030(std::string_view bytes, bool gbk, bool lenient) {
  std::string out;
  out.reserve(bytes.size() * 3 / 2);
  auto b = [&](size_t k) { return static_cast<unsigned char>(bytes[k]); };
  size_t i = 0;
  while (i < bytes.size()) {
    const unsigned c = b(i);
    long cp = -1;
    size_t width = 1;  // bytes used, or (on failure) where decoding stopped, as ICU reports it
    const size_t left = bytes.size() - i;
    if (c < 0x80) {
      cp = c;
    } else if (c == 0x80 && gbk) {
      cp = 0x20AC;
    } else if (c >= 0x81 && c <= 0xFE) {
      const unsigned t = left > 1 ? b(i + 1) : 0;
      if (left < 2) {
        width = left;
      } else if (t >= 0x40 && t <= 0xFE && t != 0x7F) {
        // A row has 191 trails, the unused 0x7F included. B0 A1 is row 47, column 97, so entry 47
        // * 191 + 97 = 9074.
        cp = kGbTwoByte[(c - 0x81) * 191 + (t - 0x40)];
        width = 2;
      } else if (!gbk && t >= 0x30 && t <= 0x39) {
        if (left < 4) {
          width = left;
        } else if (b(i + 2) >= 0x81 && b(i + 2) <= 0xFE && b(i + 3) >= 0x30 && b(i + 3) <= 0x39) {
          // The bytes are digits of a mixed-radix number with 10, 126 and 10 values after the
          // lead. 90 30 81 30 gives 15 * 10 * 126 * 10 = 189000, which fourByte maps to U+10000.
          const long index = (((static_cast<long>(c) - 0x81) * 10 + (t - 0x30)) * 126 + (b(i + 2) - 0x81)) * 10 +
                             (b(i + 3) - 0x30);
          cp = fourByte(index);
          width = 4;
        }
      }
    }
    // Unmapped table entries and malformed bytes both arrive here. A lone bad byte still has width
    // 1, so lenient decoding resumes at the byte after it.
    if (cp < 0) {
      if (!lenient) {
        return Error("cannot convert: illegal input sequence at position " + std::to_string(i + width),
                     ErrorKind::Invalid);
      }
      cp = 0xFFFD;
    }
    appendRune(out, static_cast<char32_t>(cp));
    i += std::max<size_t>(width, 1);
  }
  return out;
}

}  // namespace zelvo::text::tables
