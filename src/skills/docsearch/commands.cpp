// The docsearch command: index, search, status and init.

#include <chrono>
#include <condition_variable>
#include <ctime>
#include <mutex>
#include <optional>
#include <thread>

#include "core/flags.hpp"
#include "core/json_record.hpp"
#include "core/path.hpp"
#include "core/time_text.hpp"
#include "core/unicode.hpp"
#include "platform/fs.hpp"
#include "core/os.hpp"
#include "platform/process.hpp"
#include "skills/docsearch/docsearch.hpp"
#include "skills/kit/skill_commands.hpp"

namespace zelvo::docsearch {

namespace {

// The shape of folders.json, read by loadFolders and written by saveFolders. The key "folders" is
// part of files already on disk, so renaming it would part them from this code.
struct FolderList {
  std::vector<std::string> folders;
  static constexpr std::string_view kJsonName = "FolderList";
  static constexpr auto jsonFields() { return std::make_tuple(json::field("folders", &FolderList::folders)); }
};

// One result as it is printed: modified is already text cut to the minute, and snippet already
// carries its asterisks. renderHits fills it by position, so swapping two of the strings here
// would still compile and print the wrong values.
struct HitRecord {
  std::string path, title, format, modified;
  int64_t size = 0;
  std::string snippet;
  static constexpr std::string_view kJsonName = "HitRecord";
  static constexpr auto jsonFields() {
    using json::field;
    return std::make_tuple(field("path", &HitRecord::path), field("title", &HitRecord::title),
                           field("format", &HitRecord::format), field("modified", &HitRecord::modified),
                           field("size", &HitRecord::size), field("snippet", &HitRecord::snippet));
  }
};

// The whole JSON answer of a search. count is the number of results returned, which the limit
// caps, and not the number of documents that match.
struct SearchRecord {
  std::string query;
  int64_t count = 0;
  std::vector<HitRecord> results;
  static constexpr std::string_view kJsonName = "SearchRecord";
  static constexpr auto jsonFields() {
    using json::field;
    return std::make_tuple(field("query", &SearchRecord::query), field("count", &SearchRecord::count),
                           field("results", &SearchRecord::results));
  }
};

// Filled by position in cmdStatus, path before error.
struct FailureRecord {
  std::string path, error;
  static constexpr std::string_view kJsonName = "FailureRecord";
  static constexpr auto jsonFields() {
    return std::make_tuple(json::field("path", &FailureRecord::path), json::field("error", &FailureRecord::error));
  }
};

// Both forms of the status output are made from this record. The defaults are what is shown while
// no index file exists: zero documents and an empty lastIndexed, which the plain text turns into
// "never". An empty failures list is left out of the JSON altogether.
struct StatusRecord {
  std::string index;
  std::vector<std::string> folders;
  int64_t documents = 0, failed = 0, bytes = 0;
  std::string lastIndexed;
  std::vector<FailureRecord> failures;
  static constexpr std::string_view kJsonName = "StatusRecord";
  static constexpr auto jsonFields() {
    using json::field;
    return std::make_tuple(field("index", &StatusRecord::index), field("folders", &StatusRecord::folders),
                           field("documents", &StatusRecord::documents), field("failed", &StatusRecord::failed),
                           field("bytes", &StatusRecord::bytes), field("last_indexed", &StatusRecord::lastIndexed),
                           field("failures", &StatusRecord::failures, json::Omit::Empty));
  }
};

// Built by position from the final progress in cmdIndex. All four are the same type, so their
// order here must match the order there.
struct RunRecord {
  int64_t read = 0, unchanged = 0, removed = 0, failed = 0;
  static constexpr std::string_view kJsonName = "RunRecord";
  static constexpr auto jsonFields() {
    using json::field;
    return std::make_tuple(field("read", &RunRecord::read), field("unchanged", &RunRecord::unchanged),
                           field("removed", &RunRecord::removed), field("failed", &RunRecord::failed));
  }
};

// Trims the argument and makes it absolute, so that a saved folder does not depend on the
// directory a later command starts in. If no absolute path can be had, the argument is cleaned as
// it was given.
std::string cleanFolder(const std::string& folder) {
  auto abs = fs::absPath(std::string(text::trimSpace(folder)));
  return path::clean(abs ? *abs : folder);
}

// What stood before the subcommand. The also folders join a run or a status listing but are never
// saved to folders.json. indexDir can be empty for init alone; Run turns the other subcommands
// away first.
struct Globals {
  std::string indexDir;
  std::vector<std::string> also, skip;
};

// `index --control`: standard input says "pause" (for a few minutes at most:
// whoever asked may be gone) and "resume"; its end cancels the run, so that
// an index run never outlives the application that started it.
class RunControl {
 public:
  explicit RunControl(Context ctx) : ctx_(std::move(ctx)) {}
  void listen() {
    // Blocked in a read until the input ends; the process ends with the run,
    // so nothing waits for this thread.
    std::thread([this] {
      char line[256];
      while (std::fgets(line, sizeof line, stdin)) {
        // Trimming drops the newline that fgets keeps. Words other than the two below change
        // nothing.
        const std::string_view word = text::trimSpace(line);
        std::lock_guard lock(mu_);
        // Each further "pause" counts the time anew from now, so repeating it holds the run for
        // longer than one period.
        if (word == "pause") pausedUntil_ = Clock::now() + kPauseAtMost;
        if (word == "resume") pausedUntil_.reset();
        wake_.notify_all();
      }
      // fgets gives null at the end of the input and on a read error, so either one cancels the
      // run. The loop in waitWhilePaused tests for this too.
      ctx_.cancel();
      wake_.notify_all();
    }).detach();
  }
  // Sets the same deadline as the word "pause", for use before the reading thread exists.
  void pause() {
    std::lock_guard lock(mu_);
    pausedUntil_ = Clock::now() + kPauseAtMost;
  }
  // Called from the indexing run between pieces of work. It returns at once, without a report,
  // when no pause is in force; otherwise it reports true, blocks, and reports false, so the two
  // reports come in pairs.
  void waitWhilePaused(const std::function<void(bool)>& report) {
    std::unique_lock lock(mu_);
    if (!pausedUntil_ || Clock::now() >= *pausedUntil_) return;
    // The report writes to standard output, which can block, so the mutex is not held meanwhile
    // and the reading thread can still take a "resume". Should one arrive in this gap, the loop
    // below finds no deadline and ends at once.
    lock.unlock();
    report(true);
    lock.lock();
    while (pausedUntil_ && Clock::now() < *pausedUntil_ && !ctx_.done()) wake_.wait_until(lock, *pausedUntil_);
    // Clears a deadline that has merely run out, so that the state afterwards is the same as after
    // a "resume".
    pausedUntil_.reset();
    lock.unlock();
    report(false);
  }

 private:
  using Clock = std::chrono::steady_clock;
  static constexpr auto kPauseAtMost = std::chrono::minutes(3);
  Context ctx_;
  std::mutex mu_;
  std::condition_variable wake_;
  std::optional<Clock::time_point> pausedUntil_;
};

// Settles the folder list first, then takes the lock, opens the index and runs the update. Nothing
// is written to the index before the lock is held.
Result<std::string> cmdIndex(const Globals& g, const Args& args) {
  FlagSet flags("index");
  auto* add = flags.StringList("folder", "A folder to index from now on, repeatable");
  bool* asJson = flags.Bool("json", false, "Output JSON");
  bool* progressLines = flags.Bool("progress", false, "Print the progress as JSON lines while indexing");
  bool* startPaused = flags.Bool("start-paused", false, "With --control: wait as if \"pause\" came first");
  bool* control = flags.Bool("control", false,
                             "Read \"pause\" and \"resume\" from standard input; its end cancels the run");
  // The values behind the pointers above count only once Parse has succeeded.
  if (auto st = flags.Parse(args); !st) return st.error();
  auto folders = loadFolders(g.indexDir);
  if (!folders) return folders.error();
  for (const std::string& f : *add) {
    // Every new folder is checked before anything is saved: if the second of three is not a
    // folder, folders.json stays as it was. A folder already on the list is not added again.
    const std::string dir = cleanFolder(f);
    if (!fs::isDir(dir)) return Error("not a folder: " + dir, ErrorKind::Invalid);
    if (std::find(folders->begin(), folders->end(), dir) == folders->end()) folders->push_back(dir);
  }
  // The saved list is rewritten only when --folder was given, so a plain run leaves the file
  // alone.
  if (!add->empty()) {
    if (auto st = saveFolders(g.indexDir, *folders); !st) return st.error();
  }
  IndexRunOptions run;
  run.folders = *folders;
  // These go into this run's copy only, after the list was saved, so they have to be given again
  // on each run.
  for (const std::string& a : g.also) run.folders.push_back(cleanFolder(a));
  run.skip = g.skip;
  // The index must not take in its own directory, which can lie below a chosen folder.
  run.skip.push_back(g.indexDir);
  if (run.folders.empty()) {
    return Error("no folders to index: name one with --folder DIR", ErrorKind::Invalid);
  }
  // One run at a time writes the index (the desktop's or a command's).
  auto lock = fs::FileLock::tryAcquire(path::join(g.indexDir, "index.db"));
  // Two different outcomes: an error means the lock could not be tried, an empty result that
  // someone else holds it. The lock is declared before the index, so on return the database is
  // closed first and the lock goes last.
  if (!lock) return lock.error();
  if (!*lock) return Error("another indexing run is under way; try again when it has finished");
  // The full check is asked for here because this run is about to write.
  auto index = DocIndex::open(g.indexDir, true);
  if (!index) return index.error();
  // Goes to standard error, so that JSON on standard output can still be parsed.
  if ((*index)->rebuiltBecause().size()) {
    std::fprintf(stderr, "docsearch: the index was started afresh: %s\n", (*index)->rebuiltBecause().c_str());
  }
  // The control and updateIndex are given the same context, which is how the end of standard input
  // reaches the run.
  const Context ctx = Context::withCancel(Context::background());
  RunControl ctl(ctx);
  Progress lastShown;
  std::chrono::steady_clock::time_point lastLine;
  if (*control) {
    // A background run: the user's work comes first.
    proc::lowerThreadPriority();
    // Must come before listen: were the thread started first, it could take a waiting "resume"
    // that this pause would then override, and the run would stand still until the time ran out.
    if (*startPaused) ctl.pause();
    ctl.listen();
    run.waitWhilePaused = [&] {
      ctl.waitWhilePaused([&](bool paused) {
        if (!*progressLines) return;
        // Changes a copy, so that the paused mark does not stay in lastShown. The line repeats the
        // latest counts, because a pause makes no progress of its own.
        Progress shown = lastShown;
        shown.paused = paused;
        std::fputs((json::marshal(shown, "") + "\n").c_str(), stdout);
        std::fflush(stdout);
      });
    };
  }
  if (*progressLines) {
    run.onProgress = [&](const Progress& p) {
      // Kept before the throttle below, so a pause reports the newest counts even when their own
      // line was held back. With 3 of 500 done and 50 ms since the last line, nothing is printed
      // but the 3 is remembered.
      lastShown = p;
      const auto now = std::chrono::steady_clock::now();
      // A few lines a second at most; the first and the last always.
      if (p.total && p.done < p.total && p.done && now - lastLine < std::chrono::milliseconds(200)) return;
      lastLine = now;
      std::fputs((json::marshal(p, "") + "\n").c_str(), stdout);
      // Output to a pipe is buffered in blocks; without the flush the reader would get the lines
      // late and in bulk.
      std::fflush(stdout);
    };
  }
  auto p = updateIndex(**index, run, ctx);
  if (!p) return p.error();
  RunRecord r{p->done, p->unchanged, p->removed, p->failed};
  if (*asJson) return json::marshal(r) + "\n";
  return "indexed: " + std::to_string(r.read) + " read, " + std::to_string(r.unchanged) + " unchanged, " +
         std::to_string(r.removed) + " removed, " + std::to_string(r.failed) + " could not be read\n";
}

// Turns the flags into SearchOptions, runs the search and renders it. All arguments are checked
// before the index is touched.
Result<std::string> cmdSearch(const Globals& g, const Args& args) {
  FlagSet flags("search");
  std::string* query = flags.String("query", "", "Words to find; \"an exact phrase\"; -word to exclude");
  auto* formats = flags.StringList("format", "Only this format (pdf, docx, xlsx, ...), repeatable");
  std::string* after = flags.String("after", "", "Only documents changed on or after this day (2026-01-31)");
  std::string* before = flags.String("before", "", "Only documents changed before this day (2026-01-31)");
  std::string* folder = flags.String("folder", "", "Only documents in this folder");
  int64_t* limit = flags.Int("limit", 20, "At most this many results (1-200)");
  bool* asJson = flags.Bool("json", false, "Output JSON");
  if (auto st = flags.Parse(args); !st) return st.error();
  std::string q = *query;
  // Loose words join the query, so --query a followed by b c searches for "a b c", and the flag
  // can be left out entirely.
  for (const std::string& word : flags.Args()) q += (q.empty() ? "" : " ") + word;
  if (text::isBlank(q)) return Error("search requires --query", ErrorKind::Invalid);
  // Checked while still 64 bits wide, so the narrowing to int further down cannot lose anything.
  if (*limit < 1 || *limit > 200) return Error("--limit must be between 1 and 200", ErrorKind::Invalid);
  SearchOptions o;
  o.query = q;
  for (const std::string& f : *formats) {
    for (std::string_view one : {std::string_view(f)}) {
      std::string e = text::toLower(text::trimSpace(one));
      // Brings the format to the form the index is asked for: " .PDF" becomes ".pdf" and then
      // "pdf".
      if (e.starts_with('.')) e.erase(0, 1);
      o.formats.push_back(std::move(e));
    }
  }
  // The first day is included and the last is not: --after 2026-01-01 with --before 2026-02-01
  // covers exactly January. Left unset, a bound adds no condition to the search.
  if (!after->empty()) {
    auto ns = dayStart(*after);
    if (!ns) return wrap(ns.error(), "--after");
    o.afterNs = *ns;
  }
  if (!before->empty()) {
    auto ns = dayStart(*before);
    if (!ns) return wrap(ns.error(), "--before");
    o.beforeNs = *ns;
  }
  if (!folder->empty()) o.folder = cleanFolder(*folder);
  o.limit = static_cast<int>(*limit);
  // DocIndex::open creates what it does not find. Without this test a search before the first run
  // would leave an empty index behind and report no matches instead of saying what to do.
  if (!fs::exists(path::join(g.indexDir, "index.db"))) {
    return Error("no document index yet: choose folders on the 文档搜索 page, or run \"docsearch index --folder DIR\"",
                 ErrorKind::NotFound);
  }
  auto index = DocIndex::open(g.indexDir);
  if (!index) return index.error();
  auto hits = (*index)->search(o);
  if (!hits) return hits.error();
  return renderHits(q, *hits, *asJson);
}

// Works before any index exists: the folders are still listed and the counts stay at zero. The
// test for the file also keeps a mere status call from creating one.
Result<std::string> cmdStatus(const Globals& g, const Args& args) {
  FlagSet flags("status");
  bool* asJson = flags.Bool("json", false, "Output JSON");
  if (auto st = flags.Parse(args); !st) return st.error();
  auto folders = loadFolders(g.indexDir);
  if (!folders) return folders.error();
  StatusRecord rec;
  rec.folders = *folders;
  for (const std::string& a : g.also) rec.folders.push_back(cleanFolder(a));
  rec.index = path::join(g.indexDir, "index.db");
  if (fs::exists(rec.index)) {
    auto index = DocIndex::open(g.indexDir);
    if (!index) return index.error();
    auto st = (*index)->status();
    if (!st) return st.error();
    rec.documents = st->documents;
    rec.failed = st->failed;
    rec.bytes = st->bytes;
    // Zero stands for no finished run and leaves the text empty. The stored milliseconds become
    // nanoseconds, and 19 characters reach as far as the seconds, as in "2026-01-31 09:05:07".
    if (st->lastRunMs) rec.lastIndexed = localTimeText(st->lastRunMs * 1'000'000, 19);
    for (auto& f : st->failures) rec.failures.push_back({f.path, f.error});
  }
  if (*asJson) return json::marshal(rec) + "\n";
  std::string out = "index: " + rec.index + "\n";
  out += "folders: " + std::to_string(rec.folders.size()) + "\n";
  for (const auto& f : rec.folders) out += "  " + f + "\n";
  out += "documents: " + std::to_string(rec.documents) + " (" + std::to_string(rec.failed) + " could not be read)\n";
  out += "size: " + std::to_string(rec.bytes) + " bytes\n";
  out += "last indexed: " + (rec.lastIndexed.empty() ? std::string("never") : rec.lastIndexed) + "\n";
  return out;
}

}  // namespace

// Builds the instructions an assistant reads to use this command. The flags named in the text and
// in the examples are those cmdSearch declares, so a change there has to be made here as well.
std::string skillMarkdown(const std::string& exe, const std::string& platform) {
  const auto lines = kit::ZelvoSkillCommandLines(
      platform, "CURRENT_ZELVO_BIN", exe, "docsearch",
      {"search --query \"预算 通知\" --json", "search --query \"\\\"采购合同\\\"\" --format docx --after 2026-01-01 --json",
       "status --json"});
  std::vector<std::string> md{
      "---",
      "name: docsearch",
      "description: Finds the user's documents (Word, Excel, PowerPoint, PDF, scans, Markdown, text) by the words "
      "in them, across the folders the user chose for the document index. Use it whenever the user asks for a "
      "document, a notice, a contract or a report without giving its path.",
      "---",
      "",
      "# docsearch",
      "",
      "Search the local full-text index of the user's document folders. Results give the path, format, date and a "
      "snippet with the matching words in **bold**.",
      "",
      "- Use two or three key words, separated by spaces: `预算 通知`, not a whole sentence. Chinese words of two "
      "characters work best; a single character also works.",
      "- Put words that must stand together in double quotes: `\"采购合同\"`. Exclude a word with a minus: `-草稿`.",
      "- Narrow with `--format pdf` (repeatable), `--after 2026-01-01` and `--before 2026-07-01` (the file's date), "
      "`--folder DIR`, `--limit N`.",
      "- \"去年\" means the previous calendar year: turn it into `--after` and `--before` dates.",
      "- To read a hit, run the vedudodi skill on its path (`skill vedudodi --path \"<path>\"`); do not guess the "
      "contents from the snippet.",
      "- If nothing is found, try fewer or other words before telling the user; `status` shows which folders are "
      "indexed.",
      "",
      "```" + std::string(platform == "windows" ? "powershell" : "sh"),
  };
  // The list so far ends with the opening code fence, so the example commands must follow directly
  // and the closing fence after them.
  md.insert(md.end(), lines.begin(), lines.end());
  md.push_back("```");
  return kit::JoinLines(md);
}

namespace {

// Hands the kit a callback that makes the text once it knows the path of the executable. This is
// the one subcommand that runs without an index directory.
Result<std::string> cmdInit(const Globals& g, const Args& args) {
  kit::InitSpec spec{"", "", g.indexDir, [](const std::string& exe, const std::string&) {
                       return skillMarkdown(exe, std::string(platform::kOsName));
                     }};
  return kit::RunInitText(args, spec);
}

}  // namespace

// Cuts an RFC 3339 time to the wanted length: 10 characters give the day, 16 the minutes, 19 the
// seconds.
std::string localTimeText(int64_t ns, size_t chars) {
  using namespace std::chrono;
  // The system clock's tick differs between platforms, so the nanoseconds are converted
  // explicitly; a coarser clock drops the rest.
  const WallTime t{duration_cast<system_clock::duration>(nanoseconds(ns))};
  std::string s = formatRFC3339Nano(t).substr(0, chars);
  // Position 10 holds the T between date and time. A text cut to the date alone has no such
  // position, hence the test.
  if (s.size() > 10) s[10] = ' ';
  return s;
}

// Gives the first moment of the day in local time, in nanoseconds, the unit the index keeps file
// times in.
Result<int64_t> dayStart(std::string_view day) {
  int y = 0, m = 0, d = 0;
  char tail = 0;
  const std::string t(text::trimSpace(day));
  // Exactly three conversions must succeed. "2026-01" yields two, and "2026-01-311" yields four
  // because the spare digit lands in tail; both are refused.
  if (std::sscanf(t.c_str(), "%4d-%2d-%2d%c", &y, &m, &d, &tail) != 3 || m < 1 || m > 12 || d < 1 || d > 31) {
    return Error("want a date like 2026-01-31, not \"" + t + "\"", ErrorKind::Invalid);
  }
  std::tm tm{};
  // tm counts years from 1900 and months from zero, so 2026-01 becomes 126 and 0.
  tm.tm_year = y - 1900;
  tm.tm_mon = m - 1;
  tm.tm_mday = d;
  // Lets mktime find out whether summer time applies on that day; a fixed 0 would put the start an
  // hour off in summer.
  tm.tm_isdst = -1;
  const std::time_t time = std::mktime(&tm);
  if (time == static_cast<std::time_t>(-1)) return Error("no such day: " + t, ErrorKind::Invalid);
  // Widened before multiplying, so the product is computed in 64 bits whatever the size of time_t.
  return static_cast<int64_t>(time) * 1'000'000'000;
}

// Fills one record and prints it as JSON or as a numbered list, so both forms show the same hits
// in the order search ranked them.
std::string renderHits(const std::string& query, const std::vector<Hit>& hits, bool asJson) {
  SearchRecord rec{query, static_cast<int64_t>(hits.size()), {}};
  for (const Hit& h : hits) {
    std::string snippet;
    for (const auto& part : h.snippet) snippet += part.hit ? "**" + part.text + "**" : part.text;
    rec.results.push_back({h.path, h.title, h.format, localTimeText(h.modifiedNs, 16), h.size, std::move(snippet)});
  }
  // Comes before the test for no results, so that JSON readers get a count of 0 and not a
  // sentence.
  if (asJson) return json::marshal(rec) + "\n";
  if (rec.results.empty()) return "no documents match: " + query + "\n";
  std::string out;
  int n = 0;
  for (const HitRecord& h : rec.results) {
    // modified begins with the day, so its first 10 characters are the date, as in "1. a.docx
    // (docx, 2026-01-31)".
    out += std::to_string(++n) + ". " + path::base(h.path) + " (" + h.format + ", " + h.modified.substr(0, 10) +
           ")\n   " + h.path + "\n";
    if (!h.snippet.empty()) out += "   " + h.snippet + "\n";
  }
  return out;
}

Result<std::vector<std::string>> loadFolders(const std::string& indexDir) {
  auto data = fs::readFile(path::join(indexDir, "folders.json"));
  if (!data) {
    // No file yet means no folders chosen, which is not an error. Any other failure is passed on,
    // and cmdIndex then stops before saving; otherwise adding one folder would replace an
    // unreadable list with that folder alone.
    if (data.error().is(ErrorKind::NotFound)) return std::vector<std::string>{};
    return data.error();
  }
  FolderList list;
  if (auto st = json::unmarshal(*data, list); !st) return wrap(st.error(), "read folders.json");
  return list.folders;
}

Status saveFolders(const std::string& indexDir, const std::vector<std::string>& folders) {
  // Before the first run the directory may not exist. It and the file are open to the user only,
  // as the list tells where their documents are.
  if (auto st = fs::mkdirAll(indexDir, 0700); !st) return st;
  // Written atomically, so an interrupted save leaves the old list and not half of the new one.
  return fs::writeFileAtomic(path::join(indexDir, "folders.json"), json::marshal(FolderList{folders}) + "\n",
                             0600);
}

// Parses the flags common to all subcommands, then hands the remaining arguments to one of them.
// The subcommands return their text and it is printed here; only the progress lines of an index
// run go straight to standard output.
Status Run(const Args& args, std::FILE* out) {
  FlagSet global("docsearch");
  std::string* indexDir = global.String("indexdir", "", "Where the index is kept");
  auto* also = global.StringList("include", "A folder indexed besides the chosen ones, repeatable");
  auto* skip = global.StringList("exclude", "A folder never indexed, repeatable");
  if (auto st = global.Parse(args); !st) return st;
  const Args& rest = global.Args();
  if (rest.empty()) return Error("missing subcommand (index, search, status, init)", ErrorKind::Invalid);
  if (text::isBlank(*indexDir) && rest[0] != "init") {
    return Error("no index directory: pass -indexdir", ErrorKind::Invalid);
  }
  Globals g{text::isBlank(*indexDir) ? std::string() : path::clean(*indexDir), *also, *skip};
  const Args sub(rest.begin() + 1, rest.end());
  // Starts as the error, so a name that matches none of the branches below is reported without a
  // branch of its own.
  Result<std::string> text = Error("unknown subcommand: " + rest[0], ErrorKind::Invalid);
  if (rest[0] == "index") text = cmdIndex(g, sub);
  else if (rest[0] == "search") text = cmdSearch(g, sub);
  else if (rest[0] == "status") text = cmdStatus(g, sub);
  else if (rest[0] == "init") text = cmdInit(g, sub);
  if (!text) return text.error();
  kit::PrintResult(out, *text);
  return {};
}

}  // namespace zelvo::docsearch
