// DOCX, XLSX and PPTX readers on packages whose parts come from the input:
// the bytes up to the first NUL are word/document.xml, xl/worksheets/sheet1.xml
// and a slide, the next run xl/sharedStrings.xml, word/numbering.xml and
// word/styles.xml, the rest xl/styles.xml and word/_rels/document.xml.rels.
// Raw input is also tried as a whole package (ZIP damage). Packages stay in
// memory: no file is written per input.

#include <cstdint>
#include <string>
#include <vector>

#include "core/zip_writer.hpp"
#include "skills/vedudodi/containers/zip_archive.hpp"
#include "skills/vedudodi/readers.hpp"

namespace {

using zelvo::vedudodi::ZipArchive;

std::string zip(const std::vector<std::pair<std::string, std::string>>& parts) {
  zelvo::ZipWriter z(0);
  for (const auto& [n, c] : parts) (void)z.add(n, c);
  return *z.finish();
}

template <typename Read>
void withPackage(std::string bytes, Read read) {
  if (auto archive = ZipArchive::fromBytes(std::move(bytes))) (void)read(*archive);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string s(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> piece(3);
  size_t k = 0;
  for (char c : s) {
    if (c == '\0' && k < 2) {
      ++k;
      continue;
    }
    piece[k] += c;
  }
  using namespace zelvo::vedudodi;
  auto docx = [](ZipArchive& a) { return extractDOCX(a, "input.docx"); };
  withPackage(zip({{"word/document.xml", piece[0]},
                   {"word/numbering.xml", piece[1]},
                   {"word/_rels/document.xml.rels", piece[2]},
                   {"word/header1.xml", piece[0]}}),
              docx);
  // Numbering that comes from paragraph styles.
  withPackage(zip({{"word/document.xml", piece[0]}, {"word/numbering.xml", piece[1]}, {"word/styles.xml", piece[1]}}), docx);
  withPackage(zip({{"ppt/slides/slide1.xml", piece[0]}}), [](ZipArchive& a) { return extractPPTX(a, "input.pptx"); });
  auto xlsx = [](ZipArchive& a) { return extractXLSX(a, "input.xlsx"); };
  withPackage(zip({{"xl/workbook.xml", "<workbook><sheets><sheet name=\"s\" id=\"rId1\"/></sheets></workbook>"},
                   {"xl/_rels/workbook.xml.rels",
                    "<Relationships><Relationship Id=\"rId1\" Target=\"worksheets/sheet1.xml\"/>"
                    "<Relationship Id=\"rId2\" Target=\"sharedStrings.xml\"/>"
                    "<Relationship Id=\"rId3\" Target=\"styles.xml\"/></Relationships>"},
                   {"xl/worksheets/sheet1.xml", piece[0]},
                   {"xl/sharedStrings.xml", piece[1]},
                   {"xl/styles.xml", piece[2]}}),
              xlsx);
  withPackage(s, xlsx);
  return 0;
}
