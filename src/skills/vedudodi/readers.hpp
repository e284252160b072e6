#pragma once
// The format readers behind the extraction command, one per file format.

#include <string>
#include <vector>

#include "core/context.hpp"
#include "core/error.hpp"
#include "skills/vedudodi/text_functions.hpp"

namespace zelvo::vedudodi {

class ZipArchive;

struct ReaderOutput {
  std::string markdown;
  std::string source;
  Warnings warnings;
};

Result<ReaderOutput> extractDOCX(const std::string& path);
// The package readers over an archive already open (in memory, for the
// fuzzers); `path` gives the fallback title.
Result<ReaderOutput> extractDOCX(ZipArchive& archive, const std::string& path);
Result<ReaderOutput> extractXLSX(ZipArchive& archive, const std::string& path);
Result<ReaderOutput> extractPPTX(ZipArchive& archive, const std::string& path);
Result<ReaderOutput> extractXLSX(const std::string& path);
Result<ReaderOutput> extractXLS(const std::string& path);
// Images (.png .jpg .tif .bmp .webp): every page recognised by the OCR module.
// Recognition stops when `ctx` ends (its error is returned).
Result<ReaderOutput> extractImage(const std::string& path, const Context& ctx = Context::background());
Result<ReaderOutput> extractDOC(const std::string& path);
Result<ReaderOutput> extractPPTX(const std::string& path);
Result<ReaderOutput> extractPPT(const std::string& path);
// What a build without a PDF module answers for every PDF.
inline constexpr std::string_view kPdfUnavailable =
    "PDF text extraction is not available in this build (PDF 文本提取在此版本中不可用)";
Result<ReaderOutput> extractPDF(const std::string& path, const Context& ctx = Context::background());

// The built-in readers of compound files, without the fallbacks around them.
Result<std::string> extractDOCFromWordBinary(std::string_view bytes, Warnings& warnings);
Result<ReaderOutput> extractPPTFromBinary(std::string_view bytes, const std::string& path);

// The title in docProps/core.xml of a ZIP package; empty when there is none.
Result<std::string> extractCoreTitleFromArchive(ZipArchive& archive);

}  // namespace zelvo::vedudodi
