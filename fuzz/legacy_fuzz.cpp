// Compound files and what is read from them: the directory and streams, the
// Word piece table, PowerPoint records, and the raw text scan.

#include <cstdint>
#include <string>

#include "skills/vedudodi/containers/cfb_reader.hpp"
#include "skills/vedudodi/containers/encryption.hpp"
#include "skills/vedudodi/raw_text.hpp"
#include "skills/vedudodi/readers.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string bytes(reinterpret_cast<const char*>(data), size);
  if (auto cfb = zelvo::vedudodi::CFBReader::open(bytes)) {
    for (const char* name : {"WordDocument", "0Table", "1Table", "PowerPoint Document", "Workbook"}) {
      (void)cfb->readStream(name);
    }
    (void)zelvo::vedudodi::isEncryptedPackage(*cfb);
    auto doc = cfb->readStream("PowerPoint Document");
    (void)zelvo::vedudodi::isEncryptedPowerPoint(*cfb, doc ? std::string_view(*doc) : "");
  }
  zelvo::vedudodi::Warnings w;
  (void)zelvo::vedudodi::extractDOCFromWordBinary(bytes, w);
  (void)zelvo::vedudodi::extractPPTFromBinary(bytes, "/fuzz/input.ppt");
  if (size < 65536) (void)zelvo::vedudodi::textQualityScore(zelvo::vedudodi::scanRawDOCText(bytes));
  return 0;
}
