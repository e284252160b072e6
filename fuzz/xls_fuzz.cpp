// The legacy workbook reader on arbitrary bytes.

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "skills/vedudodi/readers.hpp"
#include "skills/vedudodi/spreadsheet/spreadsheet.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The directory is made on the first input only; later inputs reuse the path, and opening with
  // "wb" empties the file first.
  static std::string path = [] {
    char tmpl[] = "/tmp/zelvo-fuzz-XXXXXX";
    return std::string(mkdtemp(tmpl)) + "/input.xls";
  }();
  std::FILE* f = std::fopen(path.c_str(), "wb");
  // An empty input may come with a null pointer, so nothing is written and the file stays empty.
  if (size) std::fwrite(data, 1, size, f);
  std::fclose(f);
  (void)zelvo::vedudodi::extractXLSTables(path);
  (void)zelvo::vedudodi::extractXLS(path);
  return 0;
}
