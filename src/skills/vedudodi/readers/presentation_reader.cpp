// Presentations: PPTX slide parts and PPT binary text atoms.

#include <algorithm>
#include <cstdlib>
#include <map>
#include <optional>

#include "skills/vedudodi/containers/bytes.hpp"
#include "core/path.hpp"
#include "core/unicode.hpp"
#include "platform/fs.hpp"
#include "skills/vedudodi/containers/cfb_reader.hpp"
#include "skills/vedudodi/readers/docx_numbering.hpp"
#include "skills/vedudodi/containers/encryption.hpp"
#include "skills/vedudodi/raw_text.hpp"
#include "skills/vedudodi/readers.hpp"
#include "skills/vedudodi/containers/xml_tree.hpp"
#include "skills/vedudodi/containers/zip_archive.hpp"

namespace zelvo::vedudodi {

namespace {

// The trailing number of "ppt/slides/slide12.xml"; -1 when there is none.
long numberedArchivePart(std::string_view name) {
  std::string digits = trailingPartDigits(name);
  if (digits.empty() || digits.size() > 9) return -1;
  return std::stol(digits);
}

void paragraphText(const XmlNode& n, std::string& out) {
  for (const auto& c : n.children) {
    if (c.name == "t") {
      out += c.text;
    } else if (c.name == "br") {
      out += '\n';
    } else {
      paragraphText(c, out);
    }
  }
}

// The label PowerPoint shows for an automatically numbered paragraph
// (a:buAutoNum type), e.g. "arabicPeriod" 3 → "3.", "alphaLcParenR" 2 → "b)".
std::string autoNumberLabel(std::string_view type, int n) {
  std::string_view t = type;
  auto cut = [&](std::string_view tail) {
    if (!t.ends_with(tail)) return false;
    t.remove_suffix(tail.size());
    return true;
  };
  std::string_view before, after;
  if (cut("ParenBoth")) before = "(", after = ")";
  else if (cut("ParenR")) after = ")";
  else if (cut("Period")) after = ".";
  else if (cut("Plain")) after = "";
  std::string format = "decimal";
  if (t.starts_with("alphaLc")) format = "lowerLetter";
  else if (t.starts_with("alphaUc")) format = "upperLetter";
  else if (t.starts_with("romanLc")) format = "lowerRoman";
  else if (t.starts_with("romanUc")) format = "upperRoman";
  else if (t.starts_with("ea1Chs") || t.starts_with("ea1Cht")) format = "chineseCounting";
  else if (t.starts_with("circleNum")) format = "decimalEnclosedCircle";
  // East Asian numbers end with a full-width stop.
  if (format == "chineseCounting" && after == ".") after = "．";
  return std::string(before) + listNumberText(n, format) + std::string(after);
}

// The paragraphs of one text body, numbered ones with their labels: the
// count runs per level while paragraphs of that level follow one another.
void bodyParagraphs(const XmlNode& body, std::vector<std::string>& paras) {
  std::map<int, std::pair<std::string, int>> counters;  // level → (type, last number)
  for (const auto& p : body.children) {
    if (p.name != "p") continue;
    int level = 0;
    std::string label;
    if (const XmlNode* pPr = p.child("pPr")) {
      level = std::atoi(std::string(pPr->attrValue("lvl")).c_str());
      if (const XmlNode* num = pPr->child("buAutoNum")) {
        const std::string type(num->attrValue("type"));
        const std::string_view start = num->attrValue("startAt");
        auto& [lastType, last] = counters[level];
        last = lastType == type && last > 0 ? last + 1 : (start.empty() ? 1 : std::max(1, std::atoi(std::string(start).c_str())));
        lastType = type;
        label = autoNumberLabel(type, last);
      }
    }
    // Deeper levels start again under a new paragraph; a plain paragraph ends its level's count.
    for (auto it = counters.upper_bound(level); it != counters.end();) it = counters.erase(it);
    if (label.empty()) counters.erase(level);
    std::string t;
    paragraphText(p, t);
    t = normalizePlainText(t);
    if (t.empty()) continue;
    paras.push_back(label.empty() ? std::move(t) : label + " " + t);
  }
}

Result<std::string> slideText(ZipArchive& zip, const std::string& name) {
  auto data = zip.read(name, ZipArchive::kMaxTreePartBytes);
  if (!data) return data.error();
  auto tree = parseXMLTree(*data);
  if (!tree) return tree.error();
  resolveAlternateContent(*tree);
  std::vector<std::string> paras;
  walkNodes(&*tree, [&](const XmlNode& n) {
    if (n.name == "txBody") {
      bodyParagraphs(n, paras);
      return false;
    }
    if (n.name == "p") {
      std::string t;
      paragraphText(n, t);
      t = normalizePlainText(t);
      if (!t.empty()) paras.push_back(std::move(t));
    }
    return true;
  });
  std::string out;
  for (size_t i = 0; i < paras.size(); ++i) {
    if (i) out += "\n\n";
    out += paras[i];
  }
  return out;
}

// PPT records.
constexpr uint16_t kSlideListWithText = 4080, kSlidePersistAtom = 1011, kTextCharsAtom = 4000,
                   kTextBytesAtom = 4008;
constexpr int kMaxRecordDepth = 64;

struct Record {
  bool container;
  uint16_t type;
  std::string_view body;
};


// Walks the records of data in order. A record whose body would overrun the
// data stops the walk and is reported by overrun(); fewer than 8 trailing
// bytes end it quietly.
class RecordWalker {
 public:
  explicit RecordWalker(std::string_view d) : d_(d) {}
  bool next(Record& r) {
    if (d_.size() - i_ < 8) return false;
    const uint16_t type = le16(d_, i_ + 2);
    const uint32_t len = le32(d_, i_ + 4);
    if (len > d_.size() - i_ - 8) {
      overrun_ = type;
      return false;
    }
    r = Record{(le16(d_, i_) & 0xF) == 0xF, type, d_.substr(i_ + 8, len)};
    i_ += 8 + len;
    return true;
  }
  std::optional<uint16_t> overrun() const { return overrun_; }

 private:
  std::string_view d_;
  size_t i_ = 0;
  std::optional<uint16_t> overrun_;
};

// All records of data; an overrunning one fails with "<what> %d exceeds stream bounds".
Result<std::vector<Record>> records(std::string_view d, std::string_view what) {
  std::vector<Record> out;
  RecordWalker walk(d);
  Record r;
  while (walk.next(r)) out.push_back(r);
  if (walk.overrun()) {
    return Error(std::string(what) + " " + std::to_string(*walk.overrun()) + " exceeds stream bounds", ErrorKind::Invalid);
  }
  return out;
}

// Text atoms anywhere below body; a truncated record stops the walk quietly,
// keeping what was found.
void textSegments(std::string_view body, std::vector<std::string>& out, int depth) {
  if (depth > kMaxRecordDepth) return;
  RecordWalker walk(body);
  Record r;
  while (walk.next(r)) {
    if (r.type == kTextCharsAtom) {
      out.push_back(text::decodeUTF16LE(r.body));
    } else if (r.type == kTextBytesAtom) {
      out.push_back(decodeWindows1252(r.body));
    } else if (r.container) {
      textSegments(r.body, out, depth + 1);
    }
  }
}

std::string normalizePPTSlideText(const std::vector<std::string>& segments) {
  std::string out, last;
  bool any = false;
  for (const auto& s : segments) {
    std::string n = normalizePlainText(s);
    if (n.empty() || (any && n == last)) continue;
    if (any) out += "\n\n";
    out += n;
    last = n;
    any = true;
  }
  return out;
}

Result<std::vector<std::string>> parseSlideList(std::string_view body, std::string_view what) {
  auto recs = records(body, what);
  if (!recs) return recs.error();
  std::vector<std::string> slides;
  std::optional<std::vector<std::string>> open;
  for (const auto& r : *recs) {
    if (r.type == kSlidePersistAtom) {
      if (open) slides.push_back(normalizePPTSlideText(*open));
      open.emplace();
    } else if (open) {
      if (r.type == kTextCharsAtom) {
        open->push_back(text::decodeUTF16LE(r.body));
      } else if (r.type == kTextBytesAtom) {
        open->push_back(decodeWindows1252(r.body));
      } else if (r.container) {
        textSegments(r.body, *open, 1);
      }
    }
  }
  if (open) slides.push_back(normalizePPTSlideText(*open));
  return slides;
}

Status collectSlideLists(std::string_view d, std::vector<std::vector<std::string>>& lists, int depth) {
  if (depth > kMaxRecordDepth) return {};
  auto recs = records(d, "ppt record");
  if (!recs) return recs.error();
  for (const auto& r : *recs) {
    if (r.type == kSlideListWithText) {
      auto slides = parseSlideList(r.body, "ppt slide-list record");
      if (slides && !slides->empty()) lists.push_back(std::move(*slides));
    } else if (r.container) {
      if (auto st = collectSlideLists(r.body, lists, depth + 1); !st) return st;
    }
  }
  return {};
}

std::vector<std::string> pickBestPPTSlideList(const std::vector<std::vector<std::string>>& lists) {
  long best = -1;
  const std::vector<std::string>* winner = nullptr;
  for (const auto& l : lists) {
    long score = 0;
    for (const auto& s : l) {
      std::string n = normalizePlainText(s);
      score += static_cast<long>(text::runeCount(n)) + (n.empty() ? 0 : 1000);
    }
    if (score > best) {
      best = score;
      winner = &l;
    }
  }
  return winner ? *winner : std::vector<std::string>{};
}

constexpr uint16_t kSlide = 1006;

// One page per top-level Slide record, in stream order, with all its text.
std::vector<std::string> slidesFromSlideRecords(std::string_view stream) {
  std::vector<std::string> pages;
  RecordWalker walk(stream);
  Record r;
  while (walk.next(r)) {
    if (r.type != kSlide) continue;
    std::vector<std::string> segments;
    textSegments(r.body, segments, 1);
    pages.push_back(normalizePPTSlideText(segments));
  }
  return pages;
}

}  // namespace

namespace {

// The slides of an opened compound file's PowerPoint Document stream.
Result<ReaderOutput> pptBinary(const Result<std::string>& stream, const std::string& filePath) {
  if (!stream) return wrap(stream.error(), "read PowerPoint Document stream");
  ReaderOutput out{"", "ppt-binary", {}};
  std::vector<std::vector<std::string>> lists;
  if (auto st = collectSlideLists(*stream, lists, 0); !st) return st.error();
  std::vector<std::string> slides = pickBestPPTSlideList(lists);
  // Some writers keep only the persist atoms in the slide lists and the text
  // in the slide records themselves; reading only the lists would lose it all.
  const bool allEmpty = std::all_of(slides.begin(), slides.end(), [](const std::string& t) { return t.empty(); });
  if (allEmpty) {
    std::vector<std::string> fromSlides = slidesFromSlideRecords(*stream);
    if (std::any_of(fromSlides.begin(), fromSlides.end(), [](const std::string& t) { return !t.empty(); })) {
      slides = std::move(fromSlides);
      appendUniqueWarning(out.warnings, "slide text was read from the slide records of the PowerPoint binary stream");
    }
  }
  if (slides.empty()) {
    auto heuristic = parseSlideList(*stream, "ppt record");
    if (!heuristic) return heuristic.error();
    slides = std::move(*heuristic);
    if (!slides.empty()) {
      appendUniqueWarning(out.warnings, "slide boundaries were recovered heuristically from the PowerPoint binary stream");
    }
  }
  if (slides.empty()) return Error("no readable slide text found in PowerPoint Document stream", ErrorKind::Invalid);
  out.markdown = formatPagedMarkdown(documentTitleFromPath(filePath), slides);
  return out;
}

}  // namespace

Result<ReaderOutput> extractPPTFromBinary(std::string_view bytes, const std::string& filePath) {
  auto cfb = CFBReader::open(bytes);
  if (!cfb) return cfb.error();
  return pptBinary(cfb->readStream("PowerPoint Document"), filePath);
}

namespace {

std::vector<std::string> splitPPTPages(std::string_view t) {
  std::string s;
  for (size_t i = 0; i < t.size(); ++i) {
    if (t[i] == '\r') {
      s += '\n';
      if (i + 1 < t.size() && t[i + 1] == '\n') ++i;
    } else {
      s += t[i];
    }
  }
  std::vector<std::string> parts;
  size_t start = 0;
  while (true) {
    size_t ff = s.find('\f', start);
    parts.push_back(s.substr(start, ff == std::string::npos ? std::string::npos : ff - start));
    if (ff == std::string::npos) break;
    start = ff + 1;
  }
  if (parts.size() == 1) {
    std::string one = normalizePlainText(parts[0]);
    if (one.empty()) return {};
    return {one};
  }
  return parts;
}

}  // namespace

Result<ReaderOutput> extractPPTX(const std::string& filePath) {
  if (auto st = refuseEncryptedPackage(filePath, "open .pptx"); !st) return st.error();
  auto archive = ZipArchive::open(filePath);
  if (!archive) return wrap(archive.error(), "open .pptx zip");
  return extractPPTX(*archive, filePath);
}

Result<ReaderOutput> extractPPTX(ZipArchive& package, const std::string& filePath) {
  ZipArchive* zip = &package;
  ReaderOutput out{"", "pptx-markdown", {}};
  std::string title = documentTitleFromPath(filePath);
  if (auto core = extractCoreTitleFromArchive(*zip); !core) {
    appendUniqueWarning(out.warnings, "read .pptx title: " + core.error().message());
  } else if (!text::isBlank(*core)) {
    title = *core;
  }
  std::vector<std::string> slides;
  for (const auto& n : zip->names()) {
    if (n.starts_with("ppt/slides/slide") && n.ends_with(".xml")) slides.push_back(n);
  }
  std::stable_sort(slides.begin(), slides.end(), [](const std::string& a, const std::string& b) {
    long na = numberedArchivePart(a), nb = numberedArchivePart(b);
    if (na >= 0 && nb >= 0 && na != nb) return na < nb;
    if ((na >= 0) != (nb >= 0)) return na >= 0;
    return a < b;
  });
  if (slides.empty()) return Error("no readable slide XML parts found in .pptx file", ErrorKind::Invalid);
  out.markdown = markdownHeading(1, title);
  for (size_t i = 0; i < slides.size(); ++i) {
    auto t = slideText(*zip, slides[i]);
    if (!t) appendUniqueWarning(out.warnings, "read " + slides[i] + ": " + t.error().message());
    out.markdown += "\n\n" + formatOrdinalSection("page", static_cast<int>(i + 1), t ? *t : "");
  }
  return out;
}

Result<ReaderOutput> extractPPT(const std::string& filePath) {
  auto bytes = fs::readFile(filePath);
  if (!bytes) return wrap(bytes.error(), "read .ppt");
  Warnings warnings;
  const std::string title = documentTitleFromPath(filePath);
  if (std::string_view(*bytes).starts_with(kCFBSignature)) {
    auto cfb = CFBReader::open(*bytes);
    Result<ReaderOutput> r = cfb ? Result<ReaderOutput>(ReaderOutput{}) : Result<ReaderOutput>(cfb.error());
    if (cfb) {
      auto stream = cfb->readStream("PowerPoint Document");
      if (isEncryptedPackage(*cfb) || isEncryptedPowerPoint(*cfb, stream ? std::string_view(*stream) : "")) {
        return encryptedDocumentError("open .ppt");
      }
      r = pptBinary(stream, filePath);
    }
    if (r && !text::isBlank(r->markdown)) {
      appendUniqueWarnings(warnings, r->warnings);
      r->warnings = warnings;
      return r;
    }
    if (!r) appendUniqueWarning(warnings, "built-in .ppt parser failed: " + r.error().message());
  }
  OptionalRun cat = runOptionalExtractor("catppt", {filePath});
  if (cat.error) appendUniqueWarning(warnings, "catppt failed: " + cat.error->message());
  if (!text::isBlank(cat.text)) return ReaderOutput{formatPagedMarkdown(title, splitPPTPages(cat.text)), "ppt-catppt", warnings};
  std::string raw = scanRawDOCText(*bytes);
  if (!text::isBlank(raw)) {
    appendUniqueWarning(warnings, "binary .ppt formatting could not be reconstructed exactly; output keeps text only");
    return ReaderOutput{formatPagedMarkdown(title, {raw}), "ppt-raw-scan", warnings};
  }
  return Error("no readable text found in .ppt file", ErrorKind::Invalid);
}

}  // namespace zelvo::vedudodi
