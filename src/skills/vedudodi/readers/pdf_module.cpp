// The PDF text module: poppler and its many libraries are loaded only when a
// PDF is read. A plain C interface keeps the module boundary simple.

#include <poppler-document.h>
#include <poppler-global.h>
#include <poppler-page.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "platform/module_files.hpp"

namespace {

void quiet(const std::string&, void*) {}

char* copyOut(const std::string& s) {
  char* p = static_cast<char*>(std::malloc(s.size() + 1));
  if (p) std::memcpy(p, s.data(), s.size() + 1);
  return p;
}

}  // namespace

// Text of all pages in reading order, each page ended by a form feed. Returns
// 0 with *text set, or non-zero with *error set; the caller frees both with
// zelvo_pdf_free.
extern "C" int zelvo_pdf_text(const char* path, char** text, size_t* length, char** error) {
  poppler::set_debug_error_function(quiet, nullptr);
  // CJK encodings of fonts that are not embedded need poppler's data.
  static const std::string data = zelvo::module_files::dataDir("poppler");
  if (!data.empty()) poppler::set_data_dir(data);
  std::unique_ptr<poppler::document> doc(poppler::document::load_from_file(path));
  if (!doc) {
    *error = copyOut("cannot open or parse the document");
    return 1;
  }
  if (doc->is_locked()) {
    *error = copyOut("the document is encrypted and needs a password");
    return 1;
  }
  std::string all;
  for (int i = 0; i < doc->pages(); ++i) {
    std::unique_ptr<poppler::page> page(doc->create_page(i));
    if (!page) continue;
    poppler::byte_array utf8 = page->text(poppler::rectf(), poppler::page::non_raw_non_physical_layout).to_utf8();
    // poppler may end a page with its own form feed; ours alone marks pages.
    for (char c : utf8) all += c == '\f' ? '\n' : c;
    all += '\f';  // the reader tells pages without text (scans) apart
  }
  *text = copyOut(all);
  *length = all.size();
  return 0;
}

extern "C" void zelvo_pdf_free(char* p) { std::free(p); }
