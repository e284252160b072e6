// PDF text through the PDF module, in reading order.

#include <cstdlib>

#include "platform/module.hpp"
#include "skills/vedudodi/readers.hpp"

namespace zelvo::vedudodi {

// The module is looked up at run time, so TextFn and FreeFn must match its exported signatures by
// hand; the casts check nothing.
Result<ReaderOutput> extractPDF(const std::string& filePath) {
  using TextFn = int (*)(const char*, char**, size_t*, char**);
  using FreeFn = void (*)(char*);
  auto textSym = module::symbol("libzelvo_pdf.so", "zelvo_pdf_text");
  if (!textSym) return wrap(textSym.error(), "open .pdf");
  auto freeSym = module::symbol("libzelvo_pdf.so", "zelvo_pdf_free");
  if (!freeSym) return wrap(freeSym.error(), "open .pdf");
  auto textOf = reinterpret_cast<TextFn>(*textSym);
  auto release = reinterpret_cast<FreeFn>(*freeSym);
  char* raw = nullptr;
  char* err = nullptr;
  size_t len = 0;
  if (textOf(filePath.c_str(), &raw, &len, &err) != 0) {
    // The message is copied before its buffer goes back to the module's own free function.
    std::string msg = err ? err : "unknown error";
    release(err);
    return Error("open .pdf: " + msg, ErrorKind::Invalid);
  }
  std::string all(raw ? raw : "", raw ? len : 0);
  release(raw);
  std::string text = normalizePlainText(all);
  // No text left after normalising is a success, not an error: the markdown carries a fixed
  // notice, and the source "pdf-image-unsupported" lets callers tell it from real text.
  if (text.empty()) return ReaderOutput{"暂不支持图片型pdf文字提取", "pdf-image-unsupported", {}};
  return ReaderOutput{formatTitledMarkdown(documentTitleFromPath(filePath), text), "pdf-text", {}};
}

}  // namespace zelvo::vedudodi
