// PDF text through poppler, in reading order.

#include <poppler-document.h>
#include <poppler-global.h>
#include <poppler-page.h>

#include <memory>

#include "skills/vedudodi/readers.hpp"

namespace zelvo::vedudodi {

namespace {
void quietPoppler(const std::string&, void*) {}
}  // namespace

Result<ReaderOutput> extractPDF(const std::string& filePath) {
  static const bool quiet = (poppler::set_debug_error_function(quietPoppler, nullptr), true);
  (void)quiet;
  std::unique_ptr<poppler::document> doc(poppler::document::load_from_file(filePath));
  if (!doc) return Error("open .pdf: cannot open or parse the document", ErrorKind::Invalid);
  if (doc->is_locked()) return Error("open .pdf: the document is encrypted and needs a password", ErrorKind::Invalid);
  std::string all;
  const int pages = doc->pages();
  for (int i = 0; i < pages; ++i) {
    std::unique_ptr<poppler::page> page(doc->create_page(i));
    if (!page) continue;
    poppler::byte_array utf8 = page->text(poppler::rectf(), poppler::page::non_raw_non_physical_layout).to_utf8();
    all.append(utf8.begin(), utf8.end());
    all += '\n';
  }
  std::string text = normalizePlainText(all);
  if (text.empty()) return ReaderOutput{"暂不支持图片型pdf文字提取", "pdf-image-unsupported", {}};
  return ReaderOutput{formatTitledMarkdown(documentTitleFromPath(filePath), text), "pdf-text", {}};
}

}  // namespace zelvo::vedudodi
