// The PDF text module: poppler and its many libraries are loaded only when a
// PDF is read. A plain C interface keeps the module boundary simple.

#include <poppler-document.h>
#include <poppler-global.h>
#include <poppler-page.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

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
  // Pages on up to four cores, each worker with a document of its own (a
  // poppler document is not shared between threads; separate ones are
  // independent). Poppler parses a page's fonts anew for every page, so a long
  // document is worth the second parse of its cross-reference table.
  const int pages = doc->pages();
  std::vector<std::string> texts(static_cast<size_t>(std::max(0, pages)));
  std::atomic<int> next{0};
  auto work = [&](poppler::document& d) {
    for (int i = next++; i < pages; i = next++) {
      std::unique_ptr<poppler::page> page(d.create_page(i));
      if (!page) continue;
      poppler::byte_array utf8 = page->text(poppler::rectf(), poppler::page::non_raw_non_physical_layout).to_utf8();
      // poppler may end a page with its own form feed; ours alone marks pages.
      std::replace(utf8.begin(), utf8.end(), '\f', '\n');
      texts[static_cast<size_t>(i)].assign(utf8.begin(), utf8.end());
    }
  };
  const int workers = pages < 16 ? 1 : std::clamp(static_cast<int>(std::thread::hardware_concurrency()), 1, 4);
  std::vector<std::thread> pool;
  for (int w = 1; w < workers; ++w) {
    pool.emplace_back([&] {
      std::unique_ptr<poppler::document> own(poppler::document::load_from_file(path));
      if (own && !own->is_locked()) work(*own);
    });
  }
  work(*doc);
  for (auto& t : pool) t.join();
  size_t total = 0;
  for (const auto& t : texts) total += t.size() + 1;
  std::string all;
  all.reserve(total);
  for (const auto& t : texts) {
    all += t;
    all += '\f';  // the reader tells pages without text (scans) apart
  }
  *text = copyOut(all);
  *length = all.size();
  return 0;
}

extern "C" void zelvo_pdf_free(char* p) { std::free(p); }
