// The OCR module: Tesseract, Leptonica and poppler's renderer are loaded only
// when a scanned page or an image is read. A plain C interface keeps the
// module boundary simple, as the PDF module's does.

#include <leptonica/allheaders.h>
#include <poppler-document.h>
#include <poppler-global.h>
#include <poppler-image.h>
#include <poppler-page-renderer.h>

#include <algorithm>
#include <cmath>
#include <poppler-page.h>
#include <tesseract/baseapi.h>
#include <tesseract/ocrclass.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/module_files.hpp"

namespace {

constexpr int kDpi = 300;
// 36 megapixels (an A2 page at 300 dpi; A3 has 17), 36 MB in grey.
constexpr double kMaxPagePixels = 36e6;

void quiet(const std::string&, void*) {}

char* copyOut(const std::string& s) {
  char* p = static_cast<char*>(std::malloc(s.size() + 1));
  if (p) std::memcpy(p, s.data(), s.size() + 1);
  return p;
}

// One code point from s at i (UTF-8), advancing i.
char32_t next(const std::string& s, size_t& i) {
  const unsigned char c = static_cast<unsigned char>(s[i]);
  int n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
  char32_t cp = n == 1 ? c : n == 2 ? (c & 0x1F) : n == 3 ? (c & 0x0F) : (c & 0x07);
  for (int k = 1; k < n && i + k < s.size(); ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  i += n;
  return cp;
}

// Han characters, kana, hangul and the full-width punctuation around them.
bool isCJK(char32_t c) {
  return (c >= 0x2E80 && c <= 0x9FFF) || (c >= 0xAC00 && c <= 0xD7AF) || (c >= 0xF900 && c <= 0xFAFF) ||
         (c >= 0xFE30 && c <= 0xFE4F) || (c >= 0xFF00 && c <= 0xFFEF) || (c >= 0x20000 && c <= 0x2FA1F) ||
         (c >= 0x3000 && c <= 0x303F);
}

// Tesseract puts a space between Chinese characters; a space stays only
// where a side is not CJK.
std::string closeCJKGaps(const std::string& s) {
  std::string out;
  char32_t prev = 0;
  size_t i = 0;
  while (i < s.size()) {
    const size_t start = i;
    const char32_t c = next(s, i);
    if (c == ' ') {
      size_t j = i;
      while (j < s.size() && s[j] == ' ') ++j;
      size_t k = j;
      const char32_t after = k < s.size() ? next(s, k) : 0;
      if (isCJK(prev) && isCJK(after)) {
        i = j;
        continue;
      }
      out += ' ';
      i = j;
      prev = ' ';
      continue;
    }
    out.append(s, start, i - start);
    prev = c;
  }
  return out;
}

char32_t lastCodePoint(const std::string& s) {
  if (s.empty()) return 0;
  size_t i = s.size() - 1;
  while (i > 0 && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) --i;
  return next(s, i);
}
char32_t firstCodePoint(const std::string& s) {
  size_t i = 0;
  return s.empty() ? 0 : next(s, i);
}

// The page's paragraphs as Tesseract finds them: lines of a paragraph joined
// (directly between Chinese text, with a space otherwise), paragraphs apart.
std::string pageText(tesseract::TessBaseAPI& api) {
  std::string out;
  std::unique_ptr<tesseract::ResultIterator> it(api.GetIterator());
  if (!it) return out;
  std::string paragraph;
  auto flush = [&] {
    if (!paragraph.empty()) out += paragraph + "\n\n";
    paragraph.clear();
  };
  do {
    if (it->IsAtBeginningOf(tesseract::RIL_PARA)) flush();
    std::unique_ptr<char[]> line(it->GetUTF8Text(tesseract::RIL_TEXTLINE));
    if (!line) continue;
    std::string text = closeCJKGaps(line.get());
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    while (!text.empty() && text.front() == ' ') text.erase(0, 1);
    if (text.empty()) continue;
    if (!paragraph.empty() && !(isCJK(lastCodePoint(paragraph)) && isCJK(firstCodePoint(text)))) paragraph += ' ';
    paragraph += text;
  } while (it->Next(tesseract::RIL_TEXTLINE));
  flush();
  return out;
}

// One page's pixels, whatever they came from.
struct PageImage {
  Pix* pix = nullptr;                 // an image file's page
  std::unique_ptr<poppler::image> raster;  // a rendered PDF page
  int dpi = kDpi;                           // its resolution
};

struct Job {
  std::string path;
  bool pdf = false;
  std::vector<int> pages;
  std::string langs;
  const char* tessdata = nullptr;
  const volatile int* cancel = nullptr;
  std::vector<std::string> results;
  std::atomic<size_t> nextPage{0};
  std::mutex mu;
  std::string error;
  std::unique_ptr<poppler::document> doc;  // poppler pages are made one at a time
  std::mutex docMu;
};

bool load(Job& job, size_t k, PageImage& img) {
  const int page = job.pages[k];
  if (job.pdf) {
    std::lock_guard lock(job.docMu);
    std::unique_ptr<poppler::page> p(job.doc->create_page(page));
    if (!p) return false;
    poppler::page_renderer renderer;
    renderer.set_render_hints(poppler::page_renderer::text_antialiasing);
    renderer.set_image_format(poppler::image::format_gray8);
    // A page of any size renders to at most kMaxPagePixels: a huge page is
    // read at a lower resolution rather than exhausting memory.
    const poppler::rectf box = p->page_rect(poppler::media_box);
    const double inches = std::max(1e-6, std::abs(box.width()) / 72.0) * std::max(1e-6, std::abs(box.height()) / 72.0);
    const double dpi = std::min<double>(kDpi, std::sqrt(kMaxPagePixels / inches));
    img.dpi = std::max(1, static_cast<int>(dpi));
    img.raster = std::make_unique<poppler::image>(renderer.render_page(p.get(), dpi, dpi));
    return img.raster->is_valid();
  }
  std::FILE* f = zelvo::module_files::openForReading(job.path.c_str());
  if (!f) return false;
  img.pix = pixReadStreamTiff(f, page);
  if (!img.pix && page == 0) {
    std::rewind(f);
    img.pix = pixReadStream(f, 0);
  }
  std::fclose(f);
  return img.pix != nullptr;
}

// A grey copy of a rendered page that Leptonica can work on.
Pix* pixFromRaster(const poppler::image& r) {
  Pix* pix = pixCreate(r.width(), r.height(), 8);
  if (!pix) return nullptr;
  l_uint32* data = pixGetData(pix);
  const int wpl = pixGetWpl(pix);
  for (int y = 0; y < r.height(); ++y) {
    std::memcpy(data + static_cast<size_t>(y) * wpl, r.const_data() + static_cast<size_t>(y) * r.bytes_per_row(),
                static_cast<size_t>(r.width()));
  }
  pixEndianByteSwap(pix);  // Leptonica keeps pixels in 32-bit words, most significant byte first
  return pix;
}

// Tesseract reads text best when its lines are about this many pixels high
// (measured on scans of 8 to 28 pt at 150 to 600 dpi): much larger Chinese
// glyphs fall apart into their strokes, much smaller ones into noise.
constexpr int kBestLineHeight = 36;
constexpr int kFineLineLow = 20, kFineLineHigh = 50;
// A page whose background brightness varies more than this (a phone photo,
// a book's gutter) is levelled first; a global threshold loses its dark side.
constexpr int kUnevenBackground = 60;

// The median height of the text lines Tesseract's layout analysis finds on
// the image it was given, or 0 when it finds none.
int medianLineHeight(tesseract::TessBaseAPI& api) {
  std::unique_ptr<tesseract::PageIterator> it(api.AnalyseLayout());
  if (!it) return 0;
  std::vector<int> heights;
  do {
    int l = 0, t = 0, r = 0, b = 0;
    if (!it->BoundingBox(tesseract::RIL_TEXTLINE, &l, &t, &r, &b)) continue;
    int h = b - t;
    // A tilted line's box is taller than its text by the tilt across its width.
    int x1 = 0, y1 = 0, x2 = 0, y2 = 0;
    if (it->Baseline(tesseract::RIL_TEXTLINE, &x1, &y1, &x2, &y2) && x2 != x1) {
      h -= static_cast<int>(std::lround(std::abs(static_cast<double>(y2 - y1) / (x2 - x1)) * (r - l)));
    }
    // A line is wider than it is high; specks and rules are not lines.
    if (h >= 4 && r - l >= 2 * h) heights.push_back(h);
  } while (it->Next(tesseract::RIL_TEXTLINE));
  if (heights.empty()) return 0;
  std::nth_element(heights.begin(), heights.begin() + heights.size() / 2, heights.end());
  return heights[heights.size() / 2];
}

struct PixDeleter {
  void operator()(Pix* p) const { pixDestroy(&p); }
};
using PixPtr = std::unique_ptr<Pix, PixDeleter>;

// Levels an unevenly lit background, or null when the light is even.
Pix* levelBackground(Pix* gray) {
  Pix* map = nullptr;
  if (pixGetBackgroundGrayMap(gray, nullptr, 50, 50, 60, 40, &map) != 0 || !map) return nullptr;
  l_int32 darkest = 0, brightest = 0;
  pixGetExtremeValue(map, 1, L_SELECT_MIN, nullptr, nullptr, nullptr, &darkest);
  pixGetExtremeValue(map, 1, L_SELECT_MAX, nullptr, nullptr, nullptr, &brightest);
  pixDestroy(&map);
  return brightest - darkest > kUnevenBackground ? pixBackgroundNormSimple(gray, nullptr, nullptr) : nullptr;
}

// Stretches a page of grey ink on grey paper to black on white (the
// recognizer sees the grey levels, not only the threshold), or null when the
// contrast is already full.
Pix* stretchContrast(Pix* gray) {
  Numa* hist = pixGetGrayHistogram(gray, 2);
  if (!hist) return nullptr;
  l_float32 total = 0;
  numaGetSum(hist, &total);
  l_float32 seen = 0;
  int ink = -1, paper = -1;  // the darkest half percent; the median, which on a page of text is paper
  for (int v = 0; v < 256 && paper < 0; ++v) {
    l_float32 count = 0;
    numaGetFValue(hist, v, &count);
    seen += count;
    if (ink < 0 && seen >= total * 0.005f) ink = v;
    if (seen >= total * 0.5f) paper = v;
  }
  numaDestroy(&hist);
  if (ink < 0 || paper < 0 || paper - ink <= 40 || (paper >= 220 && ink <= 40)) return nullptr;
  return pixGammaTRC(nullptr, gray, 1.0f, ink, paper);
}

// Prepares a page for the recognizer and recognises it: the light levelled
// and the contrast stretched where the page needs it, then the page scaled
// so that its text lines are of the height the recognizer reads best.
// Straightening a tilted page is left to Tesseract: rotating the pixels
// blurred the glyphs more than the tilt hurt.
void recognise(tesseract::TessBaseAPI& api, Pix* gray, int dpi, tesseract::ETEXT_DESC& monitor, std::string& out) {
  PixPtr levelled{levelBackground(gray)};
  if (levelled) gray = levelled.get();
  PixPtr stretched{stretchContrast(gray)};
  if (stretched) gray = stretched.get();
  api.SetImage(gray);
  api.SetSourceResolution(dpi);
  // The layout found here is kept for the recognition when no scaling is needed.
  const int height = medianLineHeight(api);
  if (height > 0 && (height < kFineLineLow || height > kFineLineHigh)) {
    double scale = std::clamp(static_cast<double>(kBestLineHeight) / height, 0.1, 4.0);
    const double area = static_cast<double>(pixGetWidth(gray)) * pixGetHeight(gray);
    scale = std::min(scale, std::sqrt(kMaxPagePixels / area));
    PixPtr scaled{pixScale(gray, static_cast<l_float32>(scale), static_cast<l_float32>(scale))};
    if (scaled) {
      api.SetImage(scaled.get());
      // Text of that height is ordinary print at 300 dpi; the true figure
      // (a 600 dpi page scaled down reads as 100 dpi) misleads the layout
      // analysis into splitting lines into columns.
      api.SetSourceResolution(kDpi);
      if (api.Recognize(&monitor) == 0) out = pageText(api);
      return;
    }
  }
  if (api.Recognize(&monitor) == 0) out = pageText(api);
}

void work(Job& job) {
  tesseract::TessBaseAPI api;
  if (api.Init(job.tessdata, job.langs.c_str(), tesseract::OEM_LSTM_ONLY) != 0) {
    std::lock_guard lock(job.mu);
    if (job.error.empty()) job.error = "no-language-data";
    return;
  }
  api.SetPageSegMode(tesseract::PSM_AUTO);
  api.SetVariable("debug_file", "/dev/null");  // its notes are not the skill's output
  api.SetVariable("preserve_interword_spaces", "0");
  // Asked between words too, so a page in progress stops when the caller's
  // deadline passes.
  tesseract::ETEXT_DESC monitor;
  monitor.cancel = [](void* flag, int) { return flag && *static_cast<const volatile int*>(flag) != 0; };
  monitor.cancel_this = const_cast<int*>(job.cancel);
  for (;;) {
    const size_t k = job.nextPage.fetch_add(1);
    if (k >= job.pages.size() || (job.cancel && *job.cancel)) return;
    PageImage img;
    if (!load(job, k, img)) {
      std::lock_guard lock(job.mu);
      if (job.error.empty()) job.error = "cannot read page " + std::to_string(job.pages[k] + 1);
      return;
    }
    PixPtr gray;
    int dpi = img.dpi;
    if (img.pix) {
      gray.reset(pixConvertTo8(img.pix, 0));
      const l_int32 res = pixGetXRes(img.pix);
      dpi = res > 0 ? res : kDpi;
      pixDestroy(&img.pix);
    } else {
      gray.reset(pixFromRaster(*img.raster));
      img.raster.reset();
    }
    if (!gray) {
      std::lock_guard lock(job.mu);
      if (job.error.empty()) job.error = "out of memory for page " + std::to_string(job.pages[k] + 1);
      return;
    }
    recognise(api, gray.get(), dpi, monitor, job.results[k]);
    api.Clear();
  }
}

}  // namespace

// Recognises the text of a PDF's pages (0-based; rendered at 300 dpi) or of
// an image file's pages (pages null: every page of a TIFF, the one page of
// another image). langs: "chi_sim+eng"; tessdata: a directory, or null for
// Tesseract's own (TESSDATA_PREFIX). The pages' texts are joined by form
// feeds, in order. Returns 0 with *text set, 2 when the language data is
// missing, 3 when *cancel was set, 1 otherwise with *error set; the caller
// frees with zelvo_ocr_free.
extern "C" int zelvo_ocr(const char* path, int pdf, const int* pages, int npages, const char* langs,
                         const char* tessdata, int threads, const volatile int* cancel, char** text, size_t* length,
                         char** error) {
  Job job;
  job.path = path;
  job.pdf = pdf != 0;
  job.langs = langs && *langs ? langs : "chi_sim+eng";
  // Language data: the caller's folder, else TESSDATA_PREFIX, else the data
  // installed beside the module, else Tesseract's own place.
  static const std::string besideData = zelvo::module_files::dataDir("tessdata");
  job.tessdata = tessdata && *tessdata           ? tessdata
                 : std::getenv("TESSDATA_PREFIX") ? nullptr
                 : !besideData.empty()           ? besideData.c_str()
                                                 : nullptr;
  job.cancel = cancel;
  setMsgSeverity(L_SEVERITY_NONE);
  if (job.pdf) {
    poppler::set_debug_error_function(quiet, nullptr);
    static const std::string data = zelvo::module_files::dataDir("poppler");
    if (!data.empty()) poppler::set_data_dir(data);
    job.doc.reset(poppler::document::load_from_file(path));
    if (!job.doc || job.doc->is_locked()) {
      *error = copyOut("cannot open the PDF to render its pages");
      return 1;
    }
  }
  if (pages && npages > 0) {
    job.pages.assign(pages, pages + npages);
  } else if (!job.pdf) {
    // Every page of a TIFF; any other image has one.
    l_int32 n = 1;
    if (FILE* f = zelvo::module_files::openForReading(path)) {
      l_int32 format = IFF_UNKNOWN;
      findFileFormatStream(f, &format);
      if (format == IFF_TIFF || format == IFF_TIFF_G4 || format == IFF_TIFF_G3 || format == IFF_TIFF_LZW ||
          format == IFF_TIFF_ZIP || format == IFF_TIFF_PACKBITS || format == IFF_TIFF_RLE || format == IFF_TIFF_JPEG) {
        std::rewind(f);
        if (tiffGetCount(f, &n) != 0 || n < 1) n = 1;
      } else if (format == IFF_UNKNOWN) {
        std::fclose(f);
        *error = copyOut("not an image this build reads");
        return 1;
      }
      std::fclose(f);
    }
    for (int i = 0; i < n; ++i) job.pages.push_back(i);
  }
  job.results.assign(job.pages.size(), std::string());
  const int workers = std::max(1, std::min<int>(threads > 0 ? threads : 1, static_cast<int>(job.pages.size())));
  std::vector<std::thread> pool;
  for (int i = 1; i < workers; ++i) pool.emplace_back([&job] { work(job); });
  work(job);
  for (auto& t : pool) t.join();
  if (job.error == "no-language-data") return 2;
  if (job.cancel && *job.cancel) return 3;
  if (!job.error.empty()) {
    *error = copyOut(job.error);
    return 1;
  }
  std::string all;
  for (size_t i = 0; i < job.results.size(); ++i) {
    if (i) all += '\f';
    all += job.results[i];
  }
  *text = copyOut(all);
  *length = all.size();
  return 0;
}

extern "C" void zelvo_ocr_free(char* p) { std::free(p); }
