// PDF text through the PDF module, in reading order; pages without a text
// layer (scans) and image files through the OCR module.

#include <atomic>
#include <cstdlib>
#include <thread>

#include "platform/console.hpp"
#include "platform/module.hpp"
#include "skills/vedudodi/readers.hpp"

namespace zelvo::vedudodi {

namespace {

constexpr const char* kNoLanguageData =
    "scanned pages need the Tesseract language data tesseract-ocr-chi-sim and tesseract-ocr-eng "
    "(识别扫描件需要安装 tesseract-ocr-chi-sim)";

bool blank(std::string_view s) {
  for (unsigned char c : s) {
    if (!(c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v')) return false;
  }
  return true;
}

// "第 2 页", "第 2–5 页", "第 1、3–4 页" (pages 0-based in, 1-based out).
std::string pageList(const std::vector<int>& pages) {
  std::string out;
  for (size_t i = 0; i < pages.size();) {
    size_t j = i;
    while (j + 1 < pages.size() && pages[j + 1] == pages[j] + 1) ++j;
    if (!out.empty()) out += "、";
    out += std::to_string(pages[i] + 1);
    if (j > i) out += "–" + std::to_string(pages[j] + 1);
    i = j + 1;
  }
  return "第 " + out + " 页";
}

// Texts the modules join with form feeds, one per page.
std::vector<std::string> splitPages(const std::string& all) {
  std::vector<std::string> out;
  for (size_t at = 0;;) {
    const size_t ff = all.find('\f', at);
    out.push_back(all.substr(at, ff == std::string::npos ? std::string::npos : ff - at));
    if (ff == std::string::npos) return out;
    at = ff + 1;
  }
}

}  // namespace

// The OCR module's text of the pages (pdf) or of every page of an image.
Result<std::vector<std::string>> recognize(const std::string& path, bool pdf, const std::vector<int>& pages,
                                           const Context& ctx) {
  using OcrFn = int (*)(const char*, int, const int*, int, const char*, const char*, int, const volatile int*, char**,
                        size_t*, char**);
  using FreeFn = void (*)(char*);
  auto ocrSym = module::symbol(module::fileName("zelvo_ocr"), "zelvo_ocr");
  if (!ocrSym) return wrap(ocrSym.error(), std::string("read scanned pages: the OCR module is missing (识别扫描件需要 OCR 模块)"));
  auto freeSym = module::symbol(module::fileName("zelvo_ocr"), "zelvo_ocr_free");
  if (!freeSym) return freeSym.error();
  auto ocr = reinterpret_cast<OcrFn>(*ocrSym);
  auto release = reinterpret_cast<FreeFn>(*freeSym);
  const std::string langs = platform::environmentValue("ZELVO_OCR_LANGS");
  // Pages in parallel on every core (ZELVO_OCR_THREADS sets how many).
  int threads = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  if (const int wanted = std::atoi(platform::environmentValue("ZELVO_OCR_THREADS").c_str()); wanted > 0) threads = wanted;
  char* raw = nullptr;
  char* err = nullptr;
  size_t len = 0;
  // The module polls the flag between words; a watcher sets it when the
  // context ends.
  volatile int cancelled = 0;
  std::atomic<bool> finished{false};
  std::thread watcher([&] {
    while (!finished.load()) {
      if (ctx.waitFor(std::chrono::milliseconds(20))) {
        cancelled = 1;
        return;
      }
    }
  });
  const int rc = ocr(path.c_str(), pdf ? 1 : 0, pages.empty() ? nullptr : pages.data(), static_cast<int>(pages.size()),
                     langs.empty() ? "chi_sim+eng" : langs.c_str(), nullptr, threads, &cancelled, &raw, &len, &err);
  finished = true;
  watcher.join();
  if (rc == 3 || (rc == 0 && ctx.done())) {
    release(raw);
    return wrap(ctx.err().value_or(Error("cancelled", ErrorKind::Cancelled)), "recognize " + path);
  }
  if (rc == 2) return Error(kNoLanguageData, ErrorKind::Invalid);
  if (rc != 0) {
    std::string msg = err ? err : "unknown error";
    release(err);
    return Error("recognize " + path + ": " + msg, ErrorKind::Invalid);
  }
  std::string all(raw ? raw : "", raw ? len : 0);
  release(raw);
  return splitPages(all);
}

Result<ReaderOutput> extractPDF(const std::string& filePath, const Context& ctx) {
  using TextFn = int (*)(const char*, char**, size_t*, char**);
  using FreeFn = void (*)(char*);
  auto textSym = module::symbol(module::fileName("zelvo_pdf"), "zelvo_pdf_text");
  if (!textSym) return wrap(textSym.error(), "open .pdf");
  auto freeSym = module::symbol(module::fileName("zelvo_pdf"), "zelvo_pdf_free");
  if (!freeSym) return wrap(freeSym.error(), "open .pdf");
  auto textOf = reinterpret_cast<TextFn>(*textSym);
  auto release = reinterpret_cast<FreeFn>(*freeSym);
  char* raw = nullptr;
  char* err = nullptr;
  size_t len = 0;
  if (textOf(filePath.c_str(), &raw, &len, &err) != 0) {
    std::string msg = err ? err : "unknown error";
    release(err);
    return Error("open .pdf: " + msg, ErrorKind::Invalid);
  }
  std::string all(raw ? raw : "", raw ? len : 0);
  release(raw);
  // The module ends each page with a form feed.
  std::vector<std::string> pages = splitPages(all);
  if (pages.size() > 1 && pages.back().empty()) pages.pop_back();
  std::vector<int> scanned;
  for (size_t i = 0; i < pages.size(); ++i) {
    if (blank(pages[i])) scanned.push_back(static_cast<int>(i));
  }
  Warnings warnings;
  std::string source = "pdf-text";
  if (!scanned.empty()) {
    auto texts = recognize(filePath, true, scanned, ctx);
    if (!texts) return texts.error();
    for (size_t k = 0; k < scanned.size() && k < texts->size(); ++k) pages[scanned[k]] = (*texts)[k];
    warnings.push_back(pageList(scanned) + "为扫描图像，已识别文字");
    source = scanned.size() == pages.size() ? "pdf-ocr" : "pdf-text-ocr";
  }
  std::string joined;
  for (const auto& p : pages) joined += p + "\n";
  std::string text = normalizePlainText(joined);
  return ReaderOutput{text.empty() ? std::string() : formatTitledMarkdown(documentTitleFromPath(filePath), text), source,
                      std::move(warnings)};
}

Result<ReaderOutput> extractImage(const std::string& filePath, const Context& ctx) {
  auto texts = recognize(filePath, false, {}, ctx);
  if (!texts) return texts.error();
  std::string joined;
  for (const auto& t : *texts) joined += t + "\n";
  std::string text = normalizePlainText(joined);
  Warnings warnings;
  if (texts->size() > 1) warnings.push_back("共 " + std::to_string(texts->size()) + " 页图像，已识别文字");
  return ReaderOutput{text.empty() ? std::string() : formatTitledMarkdown(documentTitleFromPath(filePath), text),
                      "image-ocr", std::move(warnings)};
}

}  // namespace zelvo::vedudodi
