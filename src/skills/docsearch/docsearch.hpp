#pragma once
// The document index: `zelvo skill docsearch [-indexdir DIR] <index|search|status|init> ...`.
// One SQLite file (FTS5, our own tokenizer for Chinese) with a row per
// document of the folders the user chose.

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/context.hpp"
#include "core/error.hpp"
#include "core/json_record.hpp"

struct sqlite3;

namespace zelvo::docsearch {

using Args = std::vector<std::string>;

Status Run(const Args& args, std::FILE* out = stdout);
// The SKILL.md text; platform "windows" (PowerShell) or another (POSIX shell).
std::string skillMarkdown(const std::string& exe, const std::string& platform);

// The folders the user chose, kept in folders.json beside the index.
Result<std::vector<std::string>> loadFolders(const std::string& indexDir);
Status saveFolders(const std::string& indexDir, const std::vector<std::string>& folders);

struct SnippetPart {
  std::string text;
  bool hit = false;
};

struct Hit {
  std::string path, title, format;
  int64_t size = 0, modifiedNs = 0;
  bool inTitle = false;
  std::vector<SnippetPart> snippet;
};

struct SearchOptions {
  std::string query;                 // words, "exact phrases", -excluded
  std::vector<std::string> formats;  // extensions without the dot; empty: all
  std::optional<int64_t> afterNs, beforeNs;
  std::string folder;  // only documents below it, when set
  int limit = 20;
};

struct Failure {
  std::string path, error;
};

struct IndexStatus {
  std::string file;
  int64_t documents = 0, failed = 0, bytes = 0;
  int64_t lastRunMs = 0;  // end of the last complete run, 0 for none
  std::vector<Failure> failures;  // the first few
};

// A time as "2026-01-31 09:05:01" in local time, its first chars characters
// (16: to the minute).
std::string localTimeText(int64_t ns, size_t chars);

// "2026-01-31": the first moment of that day in local time, in nanoseconds.
Result<int64_t> dayStart(std::string_view day);

// Hits as the search command prints them: numbered lines, or with asJson
// {"query","count","results":[{path,title,format,modified,size,snippet}]}
// (matches in the snippet between "**").
std::string renderHits(const std::string& query, const std::vector<Hit>& hits, bool asJson);

// The FTS5 expression for a query; "a search needs at least one word" and
// other errors for what cannot be searched.
Result<std::string> matchExpression(std::string_view query);
// The same in its two halves: what must occur, and (maybe empty) what must not.
struct MatchParts {
  std::string wanted, unwanted;
};
Result<MatchParts> matchParts(std::string_view query);

class DocIndex {
 public:
  // Opens (creating) dir/index.db; a file that is damaged or of another
  // version is set aside and a new one started. verify reads the whole
  // index for damage first (before a run that writes it).
  static Result<std::unique_ptr<DocIndex>> open(const std::string& dir, bool verify = false);
  ~DocIndex();
  DocIndex(const DocIndex&) = delete;
  DocIndex& operator=(const DocIndex&) = delete;

  Result<std::vector<Hit>> search(const SearchOptions& options);
  Result<IndexStatus> status();
  const std::string& file() const { return file_; }
  // Set when open found the old file unusable and started over.
  const std::string& rebuiltBecause() const { return rebuilt_; }

  struct Known {
    int64_t id = 0, size = 0, modifiedNs = 0;
  };
  Result<std::vector<std::pair<std::string, Known>>> known();
  // One document's row and text (replacing any former one); error recorded
  // when it could not be read.
  Status put(const std::string& path, int64_t size, int64_t modifiedNs, const std::string& format,
             const std::string& title, std::string_view text, const std::string& error);
  Status remove(int64_t id);
  Status begin();
  Status commit();
  Status setLastRun(int64_t ms);

 private:
  DocIndex(sqlite3* db, std::string file) : db_(db), file_(std::move(file)) {}
  sqlite3* db_;
  std::string file_, rebuilt_;
};

struct Progress {
  int64_t done = 0, total = 0;  // documents read this run / to read
  std::string current;          // the one being read
  int64_t unchanged = 0, removed = 0, failed = 0;
  bool scanning = true;  // still listing the folders
  bool paused = false;   // (set by the command that reports it)
  // One line of `index --progress`.
  static constexpr std::string_view kJsonName = "Progress";
  static constexpr auto jsonFields() {
    using json::field;
    return std::make_tuple(field("done", &Progress::done), field("total", &Progress::total),
                           field("current", &Progress::current), field("unchanged", &Progress::unchanged),
                           field("removed", &Progress::removed), field("failed", &Progress::failed),
                           field("scanning", &Progress::scanning), field("paused", &Progress::paused));
  }
};

struct IndexRunOptions {
  std::vector<std::string> folders;  // walked, links not followed out of them
  std::vector<std::string> skip;     // never indexed (the gateway's own files)
  std::function<void(const Progress&)> onProgress;
  // Called between documents; returns when work may go on (it may wait).
  std::function<void()> waitWhilePaused;
};

// Brings the index up to date with the folders: new and changed files read,
// vanished ones dropped, unchanged ones left alone (a file that failed keeps
// its error until it changes). Images are read last (their OCR is slow).
Result<Progress> updateIndex(DocIndex& index, const IndexRunOptions& options, const Context& ctx);

// The formats the index reads (extensions without the dot).
bool indexedFormat(std::string_view extension);

}  // namespace zelvo::docsearch
