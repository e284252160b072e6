// Character properties from the tables generated out of ICU, and code pages
// from the system (GB18030 and GBK from those tables: Windows may lack 54936).

#include <windows.h>

#include "core/unicode.hpp"
#include "core/unicode_props.hpp"
#include "core/unicode_tables.hpp"

namespace zelvo::text {

namespace props {

unsigned classes(char32_t r) { return tables::classes(r); }
bool whiteSpace(char32_t r) { return tables::whiteSpace(r); }
char32_t lower(char32_t r) { return tables::lower(r); }
char32_t upper(char32_t r) { return tables::upper(r); }
char32_t fold(char32_t r) { return tables::fold(r); }

}  // namespace props

namespace {

// Expects upper case. "WINDOWS-1252" gives 1252 after skipping 8 characters and "CP1251" gives
// 1251 after skipping 2; an unknown name gives 0, which decodeCodePage reports as unsupported.
UINT codePageNumber(const std::string& name) {
  if (name.starts_with("WINDOWS-")) return static_cast<UINT>(std::strtoul(name.c_str() + 8, nullptr, 10));
  if (name.starts_with("CP") && name.size() > 2 && name[2] >= '0' && name[2] <= '9') {
    return static_cast<UINT>(std::strtoul(name.c_str() + 2, nullptr, 10));
  }
  if (name == "EUC-KR") return 949;
  if (name == "BIG5") return 950;
  if (name == "SHIFT_JIS") return 932;
  return 0;
}

std::string utf8Of(const wchar_t* w, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) {
    char32_t c = static_cast<char16_t>(w[i]);
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < n && w[i + 1] >= 0xDC00 && w[i + 1] <= 0xDFFF) {
      // Joins a surrogate pair, each half carrying 10 bits: D83D DE00 gives 0x10000 + (0x3D << 10)
      // + 0x200 = 0x1F600. A half without its partner skips this and goes to appendRune as it is.
      c = 0x10000 + ((c - 0xD800) << 10) + (static_cast<char16_t>(w[i + 1]) - 0xDC00);
      ++i;
    }
    appendRune(out, c);
  }
  return out;
}

}  // namespace

Result<std::string> decodeCodePage(std::string_view bytes, const std::string& encoding, bool lenient) {
  std::string name;
  // Upper-cases ASCII letters only, for the comparisons below; the error text keeps the caller's
  // spelling.
  for (char c : encoding) name += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
  if (name == "GB18030") return tables::decodeGb18030(bytes, false, lenient);
  if (name == "GBK" || name == "GB2312" || name == "CP936" || name == "WINDOWS-936") {
    return tables::decodeGb18030(bytes, true, lenient);
  }
  const UINT cp = codePageNumber(name);
  CPINFO info{};
  // GetCPInfo also refuses a number that this system has no code page for.
  if (!cp || !::GetCPInfo(cp, &info)) return Error("conversion from " + encoding + " unsupported", ErrorKind::Invalid);
  // MultiByteToWideChar treats a length of 0 as an error, so empty input ends here.
  if (bytes.empty()) return std::string();
  if (!lenient) {
    // Character by character, to say where the input stops being valid.
    wchar_t unit[4];
    for (size_t i = 0; i < bytes.size();) {
      const size_t width = (info.MaxCharSize > 1 && ::IsDBCSLeadByteEx(cp, static_cast<BYTE>(bytes[i]))) ? 2 : 1;
      // A lead byte at the very end leaves n = 1 below width = 2, which counts as invalid. The
      // reported position includes the bad character: after "ab", a cut-off lead byte gives 3, and
      // a lead byte with a bad second byte gives 4.
      const size_t n = std::min(width, bytes.size() - i);
      if (n < width ||
          ::MultiByteToWideChar(cp, MB_ERR_INVALID_CHARS, bytes.data() + i, static_cast<int>(n), unit, 4) == 0) {
        return Error("cannot convert: illegal input sequence at position " + std::to_string(i + n), ErrorKind::Invalid);
      }
      i += n;
    }
  }
  // The first call only measures, the second fills. Without MB_ERR_INVALID_CHARS bad bytes do not
  // stop the conversion, which is what lenient callers get.
  const int n = ::MultiByteToWideChar(cp, 0, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
  std::wstring w(static_cast<size_t>(n), L'\0');
  ::MultiByteToWideChar(cp, 0, bytes.data(), static_cast<int>(bytes.size()), w.data(), n);
  return utf8Of(w.data(), n);
}

}  // namespace zelvo::text
