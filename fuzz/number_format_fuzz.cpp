// Number formats: the first eight bytes are the value, the rest the code.

#include <cstdint>
#include <cstring>
#include <string_view>

#include "skills/vedudodi/spreadsheet/number_format.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 8) return 0;
  double v;
  std::memcpy(&v, data, 8);
  std::string_view code(reinterpret_cast<const char*>(data + 8), size - 8);
  (void)zelvo::vedudodi::formatNumber(v, code, false);
  (void)zelvo::vedudodi::formatNumber(v, code, true);
  return 0;
}
