// The PDF and image paths: the input as a PDF (the PDF module's text, the
// pages found blank and handed to the OCR module) and as an image (the OCR
// module's reading of image headers and TIFF page counts). Recognition itself
// is Tesseract's: the language asked for does not exist, so each call ends
// once the module has chosen its pages.

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "skills/vedudodi/readers.hpp"

namespace {

std::string tempPath(const char* name) {
  static const std::string dir = [] {
    char tmpl[] = "/tmp/zelvo-fuzz-XXXXXX";
    return std::string(mkdtemp(tmpl));
  }();
  return dir + "/" + name;
}

void writeFile(const std::string& path, const uint8_t* data, size_t size) {
  if (std::FILE* f = std::fopen(path.c_str(), "wb")) {
    if (size) std::fwrite(data, 1, size, f);
    std::fclose(f);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool quiet = [] {
    setenv("ZELVO_OCR_LANGS", "zelvo_fuzz_none", 1);
    setenv("ZELVO_OCR_THREADS", "1", 1);
    return true;
  }();
  (void)quiet;
  const std::string pdf = tempPath("input.pdf"), image = tempPath("input.tif");
  writeFile(pdf, data, size);
  (void)zelvo::vedudodi::extractPDF(pdf);
  writeFile(image, data, size);
  (void)zelvo::vedudodi::extractImage(image);
  return 0;
}
