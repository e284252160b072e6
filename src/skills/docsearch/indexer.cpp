// Bringing the index up to date with the folders, one document at a time.

#include <algorithm>
#include <chrono>
#include <map>
#include <set>

#include "core/path.hpp"
#include "core/unicode.hpp"
#include "platform/fs.hpp"
#include "skills/docsearch/docsearch.hpp"
#include "skills/vedudodi/vedudodi.hpp"

namespace zelvo::docsearch {

namespace {

// Text kept per document: enough for any report or contract; a workbook of
// millions of cells adds nothing findable past it and would swell the index.
constexpr size_t kMaxTextBytes = 4u << 20;
// Files past this size are recorded, not read.
constexpr uint64_t kMaxFileBytes = 512ull << 20;
constexpr int kMaxDepth = 64;

bool isImage(std::string_view ext) {
  return ext == "png" || ext == "jpg" || ext == "jpeg" || ext == "tif" || ext == "tiff" || ext == "bmp" ||
         ext == "webp";
}

bool isPlainText(std::string_view ext) { return ext == "md" || ext == "markdown" || ext == "txt" || ext == "csv"; }

std::string extensionOf(std::string_view name) {
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {};
  return text::toLower(name.substr(dot + 1));
}

std::string stemOf(std::string_view name) {
  const size_t dot = name.rfind('.');
  return std::string(dot == std::string_view::npos || dot == 0 ? name : name.substr(0, dot));
}


struct Found {
  std::string path;
  int64_t size, modifiedNs;
  std::string format;
};

struct Walk {
  std::vector<std::string> roots;  // real paths
  std::vector<std::string> skip;   // real paths
  std::vector<Found> found;
  std::set<std::string> visited;  // real directories, against a folder chosen twice
  const Context* ctx;

  bool skipped(const std::string& real) const {
    return std::any_of(skip.begin(), skip.end(), [&](const std::string& s) { return path::within(real, s); });
  }
  bool inRoots(const std::string& real) const {
    return std::any_of(roots.begin(), roots.end(), [&](const std::string& r) { return path::within(real, r); });
  }

  void dir(const std::string& d, int depth) {
    if (depth > kMaxDepth || ctx->done() || !visited.insert(d).second) return;
    auto names = fs::listDir(d);
    if (!names) return;
    for (const std::string& name : *names) {
      // Hidden files and folders, and the lock files Office leaves beside an
      // open document.
      if (name.starts_with('.') || name.starts_with("~$")) continue;
      const std::string p = path::join(d, name);
      fs::FileFacts facts = fs::linkFacts(p);
      std::string real = p;
      if (facts.type == fs::FileFacts::Type::Dir) {
        if (!skipped(p)) this->dir(p, depth + 1);
        continue;
      }
      if (facts.type == fs::FileFacts::Type::Link) {
        // A linked file counts when it stays inside the folders; linked
        // folders are not entered (they could lead anywhere, or round).
        auto target = fs::evalSymlinks(p);
        if (!target || !inRoots(*target)) continue;
        real = *target;
        facts = fs::linkFacts(real);
      }
      if (facts.type != fs::FileFacts::Type::File || skipped(real)) continue;
      std::string ext = extensionOf(name);
      if (!indexedFormat(ext)) continue;
      found.push_back({p, static_cast<int64_t>(facts.size), facts.modifiedNs, std::move(ext)});
    }
  }
};

std::string cutText(std::string s) {
  if (s.size() <= kMaxTextBytes) return s;
  size_t end = kMaxTextBytes;
  while (end > 0 && (static_cast<unsigned char>(s[end]) & 0xC0) == 0x80) --end;
  s.resize(end);
  return s;
}

// The document's text, or why it has none.
Result<std::string> readText(const Found& f, const Context& ctx) {
  if (static_cast<uint64_t>(f.size) > kMaxFileBytes) {
    return Error("larger than " + std::to_string(kMaxFileBytes >> 20) + " MiB: not indexed");
  }
  if (isPlainText(f.format)) {
    auto bytes = fs::readFile(f.path);
    if (!bytes) return bytes.error();
    if (text::validUTF8(*bytes)) return cutText(std::move(*bytes));
    // Older Chinese text files are GB18030 more often than not.
    auto decoded = text::decodeCodePage(*bytes, "GB18030", true);
    return cutText(decoded ? std::move(*decoded) : text::toValidUTF8(*bytes));
  }
  auto got = vedudodi::ExtractFile(f.path, ctx);
  if (!got) return got.error();
  return cutText(std::move(got->markdown));
}

int64_t nowMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

}  // namespace

bool indexedFormat(std::string_view ext) {
  static const std::set<std::string_view> kFormats{"docx", "doc", "xlsx", "xls", "pptx", "ppt", "pdf",
                                                   "md",   "markdown", "txt", "csv"};
  return kFormats.contains(ext) || isImage(ext);
}

Result<Progress> updateIndex(DocIndex& index, const IndexRunOptions& options, const Context& ctx) {
  Progress progress;
  auto report = [&] {
    if (options.onProgress) options.onProgress(progress);
  };
  report();
  Walk walk;
  walk.ctx = &ctx;
  std::vector<std::string> reachable;  // the roots as listed, for what they hold
  for (const std::string& folder : options.folders) {
    auto abs = fs::absPath(folder);
    if (!abs) continue;
    auto real = fs::evalSymlinks(*abs);
    if (!real || !fs::isDir(*real)) continue;
    walk.roots.push_back(*real);
    reachable.push_back(path::clean(*abs));
  }
  for (const std::string& s : options.skip) {
    auto abs = fs::absPath(s);
    if (!abs) continue;
    walk.skip.push_back(path::clean(*abs));
    if (auto real = fs::evalSymlinks(*abs)) walk.skip.push_back(*real);
  }
  for (size_t i = 0; i < reachable.size(); ++i) walk.dir(reachable[i], 0);
  if (ctx.done()) return Error("indexing was cancelled", ErrorKind::Cancelled);

  auto known = index.known();
  if (!known) return known.error();
  std::map<std::string, DocIndex::Known> before(std::make_move_iterator(known->begin()),
                                                std::make_move_iterator(known->end()));
  std::vector<Found> todo;
  for (Found& f : walk.found) {
    auto it = before.find(f.path);
    if (it != before.end()) {
      const bool same = it->second.size == f.size && it->second.modifiedNs == f.modifiedNs;
      before.erase(it);
      if (same) {
        ++progress.unchanged;
        continue;
      }
    }
    todo.push_back(std::move(f));
  }
  walk.found.clear();
  // What is left was not seen: gone, or in a folder no longer chosen. A
  // chosen folder that cannot be reached now (a drive unplugged) keeps its
  // documents until it is back.
  if (auto st = index.begin(); !st) return st.error();
  std::vector<std::string> unreachable;
  for (const std::string& folder : options.folders) {
    if (auto abs = fs::absPath(folder); abs && !fs::isDir(*abs)) unreachable.push_back(path::clean(*abs));
  }
  for (const auto& [p, k] : before) {
    if (std::any_of(unreachable.begin(), unreachable.end(), [&](const std::string& u) { return path::within(p, u); })) {
      continue;
    }
    if (auto st = index.remove(k.id); !st) return st.error();
    ++progress.removed;
  }
  if (auto st = index.commit(); !st) return st.error();
  // Scans need OCR, by far the slowest reader: everything else first.
  std::stable_partition(todo.begin(), todo.end(), [](const Found& f) { return !isImage(f.format); });
  progress.total = static_cast<int64_t>(todo.size());
  progress.scanning = false;
  report();

  using Clock = std::chrono::steady_clock;
  bool open = false;
  Clock::time_point openedAt;
  auto flush = [&]() -> Status {
    if (!open) return {};
    open = false;
    return index.commit();
  };
  for (const Found& f : todo) {
    if (options.waitWhilePaused) options.waitWhilePaused();
    if (ctx.done()) break;
    progress.current = f.path;
    report();
    auto body = readText(f, ctx);
    if (ctx.done()) break;  // a cancelled read is not the document's fault
    std::string error;
    if (!body) {
      error = body.error().message();
      ++progress.failed;
    }
    // Each batch is short, so a search in another process never waits long.
    if (!open) {
      if (auto st = index.begin(); !st) return st.error();
      open = true;
      openedAt = Clock::now();
    }
    const std::string name = path::base(f.path);
    if (auto st = index.put(f.path, f.size, f.modifiedNs, f.format, stemOf(name), body ? *body : std::string(), error);
        !st) {
      return st.error();
    }
    if (Clock::now() - openedAt > std::chrono::milliseconds(500)) {
      if (auto st = flush(); !st) return st.error();
    }
    ++progress.done;
  }
  if (auto st = flush(); !st) return st.error();
  progress.current.clear();
  if (ctx.done()) {
    report();
    return Error("indexing was cancelled", ErrorKind::Cancelled);
  }
  if (auto st = index.setLastRun(nowMs()); !st) return st.error();
  report();
  return progress;
}

}  // namespace zelvo::docsearch
