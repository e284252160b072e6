// Character properties and code pages from the system's ICU.

#include <unicode/uchar.h>
#include <unicode/ucnv.h>

#include "core/unicode.hpp"
#include "core/unicode_props.hpp"

namespace zelvo::text {

namespace props {

unsigned classes(char32_t r) {
  const UChar32 c = static_cast<UChar32>(r);
  // One category lookup answers every test below. The bits overlap: '5' is category Nd, so it gets
  // kDigit, kNumber and kPrintable together. kSpace is left unset here; white space has its own
  // query in whiteSpace.
  const uint32_t m = U_GET_GC_MASK(c);
  unsigned k = 0;
  if (m & U_GC_L_MASK) k |= kLetter;
  if (m & U_GC_ND_MASK) k |= kDigit;
  if (m & U_GC_N_MASK) k |= kNumber;
  if (m & U_GC_P_MASK) k |= kPunct;
  if (m & U_GC_S_MASK) k |= kSymbol;
  if (m & (U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK | U_GC_P_MASK | U_GC_S_MASK)) k |= kPrintable;
  return k;
}
bool whiteSpace(char32_t r) { return u_isUWhiteSpace(static_cast<UChar32>(r)); }
char32_t lower(char32_t r) { return static_cast<char32_t>(u_tolower(static_cast<UChar32>(r))); }
char32_t upper(char32_t r) { return static_cast<char32_t>(u_toupper(static_cast<UChar32>(r))); }
char32_t fold(char32_t r) { return static_cast<char32_t>(u_foldCase(static_cast<UChar32>(r), U_FOLD_CASE_DEFAULT)); }

}  // namespace props

// Code-page decoding in process; invalid input fails like the iconv program.
Result<std::string> decodeCodePage(std::string_view bytes, const std::string& encoding, bool lenient) {
  UErrorCode status = U_ZERO_ERROR;
  std::string name = encoding == "CP949" ? "windows-949" : encoding;
  UConverter* conv = ucnv_open(name.c_str(), &status);
  if (U_FAILURE(status)) return Error("conversion from " + encoding + " unsupported", ErrorKind::Invalid);
  // ICU's default callback replaces bad input with U+FFFD, which is what lenient wants. The stop
  // callback ends the conversion with a failure status instead.
  if (!lenient) ucnv_setToUCallBack(conv, UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
  std::u16string u(bytes.size() * 2 + 2, u'\0');
  UChar* target = reinterpret_cast<UChar*>(u.data());
  const char* source = bytes.data();
  ucnv_toUnicode(conv, &target, target + u.size(), &source, bytes.data() + bytes.size(), nullptr, true, &status);
  // ICU has moved source past the bytes it consumed, which gives the position for the message. The
  // converter is closed before the status is tested, so both outcomes release it.
  size_t pos = static_cast<size_t>(source - bytes.data());
  ucnv_close(conv);
  if (U_FAILURE(status)) {
    return Error("cannot convert: illegal input sequence at position " + std::to_string(pos), ErrorKind::Invalid);
  }
  // target now points past the last unit written; the rest of the buffer is unused room.
  u.resize(static_cast<size_t>(target - reinterpret_cast<UChar*>(u.data())));
  std::string out;
  for (size_t i = 0; i < u.size(); ++i) {
    char32_t c = u[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < u.size() && u[i + 1] >= 0xDC00 && u[i + 1] <= 0xDFFF) {
      // Ten bits come from each half: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600. The
      // extra step of i skips the low half.
      c = 0x10000 + ((c - 0xD800) << 10) + (u[i + 1] - 0xDC00);
      ++i;
    }
    text::appendRune(out, c);
  }
  return out;
}

}  // namespace zelvo::text
