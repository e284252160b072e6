// DOCX, XLSX and PPTX readers on packages whose parts come from the input:
// the bytes up to the first NUL are word/document.xml, xl/worksheets/sheet1.xml
// and a slide, the next run xl/sharedStrings.xml, word/numbering.xml and
// word/styles.xml, the rest xl/styles.xml and word/_rels/document.xml.rels.
// Raw input is also tried as a whole file (ZIP damage).

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "core/zip_writer.hpp"
#include "skills/vedudodi/readers.hpp"
#include "skills/vedudodi/spreadsheet/spreadsheet.hpp"

namespace {

std::string tempPath(const char* ext) {
  static std::string dir = [] {
    char tmpl[] = "/tmp/zelvo-fuzz-XXXXXX";
    return std::string(mkdtemp(tmpl));
  }();
  return dir + "/input" + ext;
}

void writeFile(const std::string& path, const std::string& bytes) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
}

std::string zip(const std::vector<std::pair<std::string, std::string>>& parts) {
  zelvo::ZipWriter z(0);
  for (const auto& [n, c] : parts) (void)z.add(n, c);
  return *z.finish();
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
  const std::string docx = tempPath(".docx"), xlsx = tempPath(".xlsx"), raw = tempPath(".xlsx");
  writeFile(docx, zip({{"word/document.xml", piece[0]},
                       {"word/numbering.xml", piece[1]},
                       {"word/_rels/document.xml.rels", piece[2]},
                       {"word/header1.xml", piece[0]}}));
  (void)zelvo::vedudodi::extractDOCX(docx);
  // Numbering that comes from paragraph styles.
  writeFile(docx, zip({{"word/document.xml", piece[0]}, {"word/numbering.xml", piece[1]}, {"word/styles.xml", piece[1]}}));
  (void)zelvo::vedudodi::extractDOCX(docx);
  const std::string pptx = tempPath(".pptx");
  writeFile(pptx, zip({{"ppt/slides/slide1.xml", piece[0]}}));
  (void)zelvo::vedudodi::extractPPTX(pptx);
  writeFile(xlsx, zip({{"xl/workbook.xml", "<workbook><sheets><sheet name=\"s\" id=\"rId1\"/></sheets></workbook>"},
                       {"xl/_rels/workbook.xml.rels",
                        "<Relationships><Relationship Id=\"rId1\" Target=\"worksheets/sheet1.xml\"/>"
                        "<Relationship Id=\"rId2\" Target=\"sharedStrings.xml\"/>"
                        "<Relationship Id=\"rId3\" Target=\"styles.xml\"/></Relationships>"},
                       {"xl/worksheets/sheet1.xml", piece[0]},
                       {"xl/sharedStrings.xml", piece[1]},
                       {"xl/styles.xml", piece[2]}}));
  (void)zelvo::vedudodi::extractXLSX(xlsx);
  writeFile(raw, s);
  (void)zelvo::vedudodi::extractXLSX(raw);
  return 0;
}
