// Real documents: every DOCX/XLSX/XLS file beside the project extracts without
// failure of the process, and the generated ones reach their ground truth.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "core/unicode.hpp"
#include "skills/vedudodi/spreadsheet/spreadsheet.hpp"
#include "skills/vedudodi/vedudodi.hpp"
#include "support/temp_dir.hpp"

#include "skills/vedudodi/readers.hpp"

namespace zelvo::vedudodi {
namespace {

namespace sfs = std::filesystem;

// A path as the program takes it: UTF-8 (string() is the ANSI code page on Windows).
std::string utf8(const sfs::path& p) {
  const auto u = p.generic_u8string();
  return std::string(u.begin(), u.end());
}
const sfs::path kShared = ZELVO_SHARED_DIR;

std::vector<sfs::path> files(const sfs::path& dir) {
  std::vector<sfs::path> out;
  for (const char* sub : {"docx", "xlsx", "xls", "doc", "ppt", "pptx", "pdf"}) {
    if (!sfs::is_directory(dir / sub)) continue;
    for (const auto& e : sfs::directory_iterator(dir / sub)) out.push_back(e.path());
  }
  std::sort(out.begin(), out.end());
  return out;
}

// Markdown without its escapes, cell breaks and link targets (the truth holds
// a link's visible text only), for plain text comparison.
std::string plain(const std::string& md) {
  std::string out;
  for (size_t i = 0; i < md.size(); ++i) {
    if (md.compare(i, 2, " (") == 0) {
      size_t close = md.find(')', i);
      std::string_view target = std::string_view(md).substr(i + 2, close == std::string::npos ? 0 : close - i - 2);
      if (!target.empty() && target.find(' ') == std::string_view::npos &&
          (target.find("://") != std::string_view::npos || target[0] == '#')) {
        i = close;
        continue;
      }
    }
    if (md[i] == '\\' && i + 1 < md.size()) {
      out += md[++i];
    } else if (md.compare(i, 4, "<br>") == 0) {
      out += ' ';
      i += 3;
    } else {
      out += md[i];
    }
  }
  return out;
}

TEST(Corpus, RealDocumentsExtract) {
  if (!sfs::is_directory(kShared / "corpus")) GTEST_SKIP() << "no corpus beside the project";
  for (const auto& f : files(kShared / "corpus")) {
    auto r = extractDocument(utf8(f));
    // Damaged or encrypted files may fail, but only with a message.
    if (!r) {
      EXPECT_FALSE(r.error().message().empty()) << f;
    }
  }
  const sfs::path c = kShared / "corpus";
  auto encrypted = extractDocument(utf8(c / "docx/encrypted_pass.docx"));
  ASSERT_FALSE(encrypted);
  EXPECT_EQ(encrypted.error().message(), "open .docx: the document is encrypted and needs a password");
  // Word 6 and a WPS file whose last sector is cut short read natively.
  for (const char* name : {"doc/word6.doc", "doc/行标编制说明_第12部分.doc"}) {
    auto r = extractDocument(utf8(c) + "/" + name);  // name is UTF-8, not the ANSI code page
    ASSERT_TRUE(r) << name << ": " << r.error().message();
    EXPECT_EQ(r->source, "doc-word-binary") << name;
    EXPECT_EQ(r->warnings.size(), 1u) << name << ": " << r->warnings.front();
  }
  auto word6 = extractDocument(utf8(c / "doc/word6.doc"));
  EXPECT_EQ(word6->markdown, "The quick brown fox jumps over the lazy dog");
  auto excel95 = ExtractSpreadsheetTables(utf8(c / "xls/excel95.xls"));
  ASSERT_TRUE(excel95) << excel95.error().message();
  ASSERT_EQ(excel95->tables.size(), 3u);
  EXPECT_EQ(excel95->tables[0].rows[0][0], "Sample Excel Worksheet - Numbers and their Squares");
  EXPECT_EQ(excel95->tables[0].rows[3][4], "155.00%");
}

TEST(Corpus, GeneratedDocumentsReachTheirTruth) {
  const sfs::path gen = kShared / "corpus-gen";
  if (!sfs::is_directory(gen / "truth")) GTEST_SKIP() << "no generated corpus beside the project";
  for (const auto& f : files(gen)) {
    auto r = extractDocument(utf8(f));
    if (!r && f.extension() == ".pdf" && r.error().message() == "open .pdf: " + std::string(kPdfUnavailable)) continue;
    ASSERT_TRUE(r) << f << ": " << r.error().message();
    // White space is left out on both sides: PDF text wraps where the page did.
    auto squeeze = [](std::string_view t) {
      std::string o;
      for (size_t i = 0; i < t.size();) {
        text::Rune rr = text::decodeRune(t, i);
        if (!text::isSpace(rr.r)) o.append(t.substr(i, static_cast<size_t>(std::max(1, rr.width))));
        i += static_cast<size_t>(std::max(1, rr.width));
      }
      return o;
    };
    const std::string out = squeeze(plain(r->markdown));
    std::ifstream truth(gen / "truth" / (f.filename().string() + ".txt"));
    std::string line;
    size_t cells = 0, found = 0;
    while (std::getline(truth, line)) {
      size_t start = 0;
      while (start <= line.size()) {
        size_t tab = line.find('\t', start);
        std::string cell(text::trimSpace(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start)));
        if (!cell.empty()) {
          ++cells;
          if (out.find(squeeze(cell)) != std::string::npos) ++found;
        }
        if (tab == std::string::npos) break;
        start = tab + 1;
      }
    }
    ASSERT_GT(cells, 0u) << f;
    double recall = static_cast<double>(found) / static_cast<double>(cells);
    // An image-only PDF has no text to find. Some XLS formulas were saved
    // without their results (the truth shows them recalculated).
    if (f.filename().string().find("image") != std::string::npos) continue;
    double want = f.extension() == ".xls" ? 0.9 : f.extension() == ".pdf" ? 0.95 : 0.97;
    EXPECT_GE(recall, want) << f << " recall " << recall;
    RecordProperty(f.filename().string(), std::to_string(recall));
  }
}

}  // namespace
}  // namespace zelvo::vedudodi
