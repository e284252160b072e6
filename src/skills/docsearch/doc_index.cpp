// The index file: schema, rows, search and status.

#include <sqlite3.h>

#include <map>

#include "core/path.hpp"
#include "core/unicode.hpp"
#include "platform/fs.hpp"
#include "skills/docsearch/docsearch.hpp"
#include "skills/docsearch/tokenizer.hpp"

namespace zelvo::docsearch {

namespace {

// Bumped whenever the schema or the tokenizer changes: an older file is
// rebuilt from the documents rather than read wrongly.
constexpr const char* kVersion = "1";

// docs holds the facts and text the searchable words; a document's docs.id is also its rowid in
// text, and put, remove and search all rely on that. An empty error means the document was read.
// The tokenizer is named here but lives in the program, so each connection has to register it
// first.
constexpr const char* kSchema = R"sql(
CREATE TABLE meta(key TEXT PRIMARY KEY, value TEXT NOT NULL);
CREATE TABLE docs(id INTEGER PRIMARY KEY, path TEXT NOT NULL UNIQUE, size INTEGER NOT NULL,
                  mtime INTEGER NOT NULL, format TEXT NOT NULL, title TEXT NOT NULL, error TEXT NOT NULL);
CREATE VIRTUAL TABLE text USING fts5(title, body, tokenize='zelvo');
)sql";

// sqlite3_errmsg tells of the latest call on the connection, so this must run before any other
// call on it. The handle is null when SQLite could not even allocate one.
Error sqlError(sqlite3* db, std::string_view what) {
  return Error(std::string(what) + ": " + (db ? sqlite3_errmsg(db) : "out of memory"));
}

// A prepared statement, finalized with its scope.
class Stmt {
 public:
  // A failed prepare is kept in rc_ rather than reported, and step returns it. Callers can
  // therefore prepare, bind and check just once, at the step.
  Stmt(sqlite3* db, const char* sql) : db_(db) { rc_ = sqlite3_prepare_v2(db, sql, -1, &s_, nullptr); }
  ~Stmt() { sqlite3_finalize(s_); }
  Stmt(const Stmt&) = delete;
  Stmt& operator=(const Stmt&) = delete;
  bool ok() const { return rc_ == SQLITE_OK; }
  Stmt& bind(int i, std::string_view v) {
    // SQLITE_TRANSIENT makes SQLite copy the text, so temporaries may be bound, as setLastRun does
    // with a number it has just turned into text.
    sqlite3_bind_text(s_, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
    return *this;
  }
  Stmt& bind(int i, int64_t v) {
    sqlite3_bind_int64(s_, i, v);
    return *this;
  }
  // SQLITE_ROW, SQLITE_DONE or an error code.
  int step() { return rc_ == SQLITE_OK ? sqlite3_step(s_) : rc_; }
  std::string text(int i) const {
    // The text is fetched before its length, since fetching may convert the value and the length
    // has to be that of the result. NULL reads as an empty string.
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(s_, i));
    return p ? std::string(p, static_cast<size_t>(sqlite3_column_bytes(s_, i))) : std::string();
  }
  int64_t integer(int i) const { return sqlite3_column_int64(s_, i); }
  sqlite3* db() const { return db_; }
  // Needed before binding again to a statement that has been stepped; SQLite refuses the new
  // values otherwise. Old values stay until they are replaced.
  void reset() { sqlite3_reset(s_); }

 private:
  sqlite3* db_;
  sqlite3_stmt* s_ = nullptr;
  int rc_;
};

Status exec(sqlite3* db, const char* sql, std::string_view what) {
  char* message = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &message) == SQLITE_OK) return {};
  // The message belongs to SQLite and has to be freed, so it is copied into the error first.
  Error e(std::string(what) + ": " + (message ? message : sqlite3_errmsg(db)));
  sqlite3_free(message);
  return e;
}

// For statements that need a single step. A returned row counts as success too.
Status done(Stmt& s, std::string_view what) {
  const int rc = s.step();
  if (rc == SQLITE_DONE || rc == SQLITE_ROW) return {};
  return sqlError(s.db(), what);
}

// Opens the file as an index of this version; the reason it cannot be one.
Result<sqlite3*> openAsIndex(const std::string& file, bool verify, std::string& unusable) {
  // There are three outcomes. An error means the file could not be opened at all and is to be left
  // alone; a null handle with a reason in unusable tells the caller to start afresh; otherwise the
  // open connection passes to the caller, who must close it.
  sqlite3* db = nullptr;
  const bool fresh = !fs::exists(file);
  if (fresh) {
    // Created before SQLite opens it, so that it and its journals are the
    // user's alone.
    if (auto st = fs::appendFile(file, "", 0600); !st) return wrap(st.error(), "create the index");
  }
  // Without SQLITE_OPEN_CREATE, as the file is there by now. NOMUTEX means that the connection
  // must not be used by two threads at once.
  if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) {
    // The message is taken before the close, which a failed open still needs to free its handle.
    Error e = sqlError(db, "open the index " + file);
    sqlite3_close_v2(db);
    return e;
  }
  // Waits up to ten seconds for another process's lock before a statement fails as busy.
  sqlite3_busy_timeout(db, 10000);
  sqlite3_extended_result_codes(db, 0);
  // The reason arrives as a string of its own, so closing the connection cannot take the text
  // away.
  auto fail = [&](std::string why) -> Result<sqlite3*> {
    unusable = std::move(why);
    sqlite3_close_v2(db);
    return static_cast<sqlite3*>(nullptr);
  };
  // Has to come before any statement that uses the text table. A failure is returned as an error
  // and not as an unusable file, because rebuilding the file would not cure it.
  if (registerTokenizer(db) != SQLITE_OK) {
    Error e = sqlError(db, "register the tokenizer");
    sqlite3_close_v2(db);
    return e;
  }
  // Opening does not read the file yet, so one that is no database is first noticed here.
  if (auto st = exec(db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;", "prepare the index"); !st) {
    return fail(st.error().message());
  }
  // A database without any tables is new or empty: it gets the schema and its version, and needs
  // none of the checks further down.
  Stmt tables(db, "SELECT count(*) FROM sqlite_schema");
  if (tables.step() != SQLITE_ROW) return fail(sqlite3_errmsg(db));
  if (tables.integer(0) == 0) {
    if (auto st = exec(db, kSchema, "create the index"); !st) return fail(st.error().message());
    Stmt v(db, "INSERT INTO meta(key, value) VALUES('version', ?1)");
    v.bind(1, std::string_view(kVersion));
    if (auto st = done(v, "create the index"); !st) return fail(st.error().message());
    return db;
  }
  Stmt version(db, "SELECT value FROM meta WHERE key = 'version'");
  // Preparing already fails when there is no meta table, so some other database ends here as well.
  if (!version.ok() || version.step() != SQLITE_ROW) return fail("it has no version");
  if (version.text(0) != kVersion) return fail("it is of version " + version.text(0) + ", not " + kVersion);
  Stmt probe(db, "SELECT count(*) FROM docs");
  if (probe.step() != SQLITE_ROW) return fail(sqlite3_errmsg(db));
  if (verify) {
    // Reads the whole index: before a run that writes it, so that damage
    // shows here rather than halfway through; a search does without.
    Stmt check(db, "INSERT INTO text(text, rank) VALUES('integrity-check', 0)");
    // The INSERT is an FTS5 command and adds no row; damage shows as an error code from the step.
    if (check.step() != SQLITE_DONE) return fail(sqlite3_errmsg(db));
  }
  return db;
}

// The write-ahead log and its shared memory file go too, since they belong to the database being
// removed. Results are ignored because the side files often do not exist.
void removeIndexFiles(const std::string& file) {
  for (const char* suffix : {"", "-wal", "-shm"}) (void)fs::removeFile(file + suffix);
}

// Cuts the marked text that search asks of snippet() into plain and matching parts: byte 1 opens a
// match and byte 2 closes it. With 采购 and 合同 each marked and standing side by side, the first
// becomes a part, the empty stretch between them is dropped, and the second is added to the first,
// giving one hit 采购合同.
std::vector<SnippetPart> splitSnippet(std::string_view s) {
  std::vector<SnippetPart> parts;
  bool hit = false;
  std::string cur;
  auto flush = [&] {
    // Drops spaces at the very start of the snippet. If there is nothing but spaces, the whole
    // piece is erased and no part is made.
    if (parts.empty()) cur.erase(0, cur.find_first_not_of(' '));
    if (cur.empty()) return;
    // Neighbouring matches ("采购" then "合同") read as one.
    if (!parts.empty() && parts.back().hit == hit) parts.back().text += cur;
    else parts.push_back({std::move(cur), hit});
    cur.clear();
  };
  bool lineStart = true;
  for (char c : s) {
    // Markdown's heading marks say nothing in a snippet.
    if (lineStart && c == '#') continue;
    lineStart = false;
    if (c == '\x01' || c == '\x02') {
      flush();
      hit = c == '\x01';
    } else if (c == '\n' || c == '\r' || c == '\t') {
      // Several line breaks or tabs in a row shrink to a single space, and none is put at the
      // start of a part.
      if (!cur.empty() && cur.back() != ' ') cur += ' ';
      // Only a line break makes a following # a heading mark; after a tab it is kept as text.
      lineStart = c != '\t';
    } else {
      cur += c;
    }
  }
  flush();
  return parts;
}

}  // namespace

// Tries the existing file once and, if it turns out to be unusable, deletes it and tries once
// more. An outright error is returned without touching the file.
Result<std::unique_ptr<DocIndex>> DocIndex::open(const std::string& dir, bool verify) {
  if (auto st = fs::mkdirAll(dir, 0700); !st) return st.error();
  const std::string file = path::join(dir, "index.db");
  std::string unusable;
  auto db = openAsIndex(file, verify, unusable);
  if (!db) return db.error();
  if (!*db) {
    // The index only mirrors the documents: starting over loses nothing.
    removeIndexFiles(file);
    std::string again;
    // No check this time, as a file just created holds nothing to verify.
    db = openAsIndex(file, false, again);
    if (!db) return db.error();
    if (!*db) return Error("the index " + file + " cannot be created: " + again);
  }
  std::unique_ptr<DocIndex> index(new DocIndex(*db, file));
  // The reason from the first try, empty when nothing was rebuilt. cmdIndex shows it to the user.
  index->rebuilt_ = std::move(unusable);
  return index;
}

DocIndex::~DocIndex() { sqlite3_close_v2(db_); }

// IMMEDIATE takes the write lock now, so a competing writer shows here and not midway. put and
// remove each need several statements, which only a transaction around them keeps together.
Status DocIndex::begin() { return exec(db_, "BEGIN IMMEDIATE", "start writing the index"); }
Status DocIndex::commit() { return exec(db_, "COMMIT", "write the index"); }

// Kept as text in meta beside the version; status turns it back into a number.
Status DocIndex::setLastRun(int64_t ms) {
  Stmt s(db_, "INSERT OR REPLACE INTO meta(key, value) VALUES('last_run', ?1)");
  s.bind(1, std::to_string(ms));
  return done(s, "write the index");
}

Result<std::vector<std::pair<std::string, DocIndex::Known>>> DocIndex::known() {
  Stmt s(db_, "SELECT path, id, size, mtime FROM docs");
  std::vector<std::pair<std::string, Known>> out;
  int rc;
  while ((rc = s.step()) == SQLITE_ROW) out.emplace_back(s.text(0), Known{s.integer(1), s.integer(2), s.integer(3)});
  // The loop also ends on an error. Without this test a list cut short would pass for the complete
  // one.
  if (rc != SQLITE_DONE) return sqlError(db_, "read the index");
  return out;
}

// Replaces all that is known of one path. A known path keeps its id and a new one gets its id from
// docs, and the words are then stored under that same number. A document with an error gets its
// row in both tables too.
Status DocIndex::put(const std::string& path, int64_t size, int64_t modifiedNs, const std::string& format,
                     const std::string& title, std::string_view text, const std::string& error) {
  Stmt find(db_, "SELECT id FROM docs WHERE path = ?1");
  find.bind(1, path);
  const int rc = find.step();
  if (rc != SQLITE_ROW && rc != SQLITE_DONE) return sqlError(db_, "read the index");
  int64_t id = 0;
  if (rc == SQLITE_ROW) {
    id = find.integer(0);
    // The old words must go first, because the insert at the end uses the same rowid.
    Stmt gone(db_, "DELETE FROM text WHERE rowid = ?1");
    gone.bind(1, id);
    if (auto st = done(gone, "write the index"); !st) return st;
    Stmt row(db_, "UPDATE docs SET size = ?2, mtime = ?3, format = ?4, title = ?5, error = ?6 WHERE id = ?1");
    row.bind(1, id).bind(2, size).bind(3, modifiedNs).bind(4, format).bind(5, title).bind(6, error);
    if (auto st = done(row, "write the index"); !st) return st;
  } else {
    Stmt row(db_, "INSERT INTO docs(path, size, mtime, format, title, error) VALUES(?1, ?2, ?3, ?4, ?5, ?6)");
    row.bind(1, path).bind(2, size).bind(3, modifiedNs).bind(4, format).bind(5, title).bind(6, error);
    if (auto st = done(row, "write the index"); !st) return st;
    // Read right after the insert into docs, since the next insert on this connection changes it.
    id = sqlite3_last_insert_rowid(db_);
  }
  Stmt words(db_, "INSERT INTO text(rowid, title, body) VALUES(?1, ?2, ?3)");
  words.bind(1, id).bind(2, title).bind(3, text);
  return done(words, "write the index");
}

// Removes both halves of the pair. A row left in text alone would make search fail when it looks
// up the document.
Status DocIndex::remove(int64_t id) {
  Stmt words(db_, "DELETE FROM text WHERE rowid = ?1");
  words.bind(1, id);
  if (auto st = done(words, "write the index"); !st) return st;
  Stmt row(db_, "DELETE FROM docs WHERE id = ?1");
  row.bind(1, id);
  return done(row, "write the index");
}

Result<std::vector<Hit>> DocIndex::search(const SearchOptions& o) {
  auto parts = matchParts(o.query);
  if (!parts) return parts.error();
  const std::string notWanted = parts->unwanted.empty() ? "" : " NOT (" + parts->unwanted + ")";
  // With wanted W and unwanted U the expression is "(W) NOT (U)". NOT in FTS5 takes an operand on
  // each side, so it is added only when there is something to exclude.
  const std::string expr = "(" + parts->wanted + ")" + notWanted;
  // The order first, inside FTS5 (its own sorter, no row leaves it but the
  // ones shown); the rows' facts and snippets then for those alone. Filters
  // join the document table; a title match is ranked first.
  const bool filtered = !o.formats.empty() || o.afterNs || o.beforeNs || !o.folder.empty();
  std::string where;
  // Parameter 1 is the match expression and the filters count on from 3. With two formats and a
  // first day, the formats are 3 and 4, the day 5 and the limit 6; without filters the limit is 3.
  int next = 3;
  // Values wait here under their parameter numbers, because both passes of collect bind the same
  // ones.
  std::map<int, std::string> texts;
  std::map<int, int64_t> numbers;
  if (!o.formats.empty()) {
    where += " AND d.format IN (";
    for (size_t i = 0; i < o.formats.size(); ++i) {
      where += (i ? ", ?" : "?") + std::to_string(next);
      texts[next++] = text::toLower(text::trimSpace(o.formats[i]));
    }
    where += ")";
  }
  if (o.afterNs) {
    where += " AND d.mtime >= ?" + std::to_string(next);
    numbers[next++] = *o.afterNs;
  }
  if (o.beforeNs) {
    where += " AND d.mtime < ?" + std::to_string(next);
    numbers[next++] = *o.beforeNs;
  }
  if (!o.folder.empty()) {
    // Below the folder: its path and a separator, compared bytewise.
    std::string prefix = path::clean(o.folder);
    if (!prefix.ends_with('/')) prefix += '/';
    where += " AND substr(d.path, 1, ?" + std::to_string(next) + ") = ?" + std::to_string(next + 1);
    numbers[next++] = static_cast<int64_t>(prefix.size());
    texts[next++] = prefix;
  }
  const int limit = o.limit > 0 ? o.limit : 20;
  const std::string limitParam = "?" + std::to_string(next);
  numbers[next++] = limit;
  const std::string from = filtered ? " FROM text JOIN docs d ON d.id = text.rowid WHERE text MATCH ?1" + where
                                    : " FROM text WHERE text MATCH ?1";
  std::vector<int64_t> ids;
  auto collect = [&](const std::string& match) -> Status {
    // A match in the title weighs five times one in the body. bm25 gives better matches smaller
    // numbers, so the plain ascending order puts the best first.
    std::string sql = "SELECT text.rowid" + from + " AND rank MATCH 'bm25(5.0, 1.0)' ORDER BY rank LIMIT " + limitParam;
    Stmt q(db_, sql.c_str());
    if (!q.ok()) return sqlError(db_, "search the index");
    q.bind(1, match);
    for (auto& [i, v] : texts) q.bind(i, v);
    for (auto& [i, v] : numbers) q.bind(i, v);
    int rc;
    while ((rc = q.step()) == SQLITE_ROW && static_cast<int>(ids.size()) < limit) {
      const int64_t id = q.integer(0);
      // The second pass finds the title matches again; they keep their earlier place.
      if (std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(id);
    }
    if (rc != SQLITE_DONE && rc != SQLITE_ROW) return sqlError(db_, "search the index");
    return {};
  };
  // (An excluded word anywhere excludes a title match too.)
  if (auto st = collect("({title} : (" + parts->wanted + "))" + notWanted); !st) return st.error();
  // Everything before this position came from the title pass, which is how a hit is marked further
  // down.
  const size_t inTitle = ids.size();
  // The second pass fills what is left. With a limit of 20 and 5 title matches it fetches up to 20
  // rows, of which at most 5 are repeats, so the remaining 15 places can still be filled.
  if (static_cast<int>(ids.size()) < limit) {
    if (auto st = collect(expr); !st) return st.error();
  }
  std::vector<Hit> hits;
  Stmt row(db_, "SELECT path, title, format, size, mtime FROM docs WHERE id = ?1");
  for (size_t i = 0; i < ids.size(); ++i) {
    row.reset();
    row.bind(1, ids[i]);
    // Each id must have its row in docs; finding none is an error here, not a hit to skip.
    if (row.step() != SQLITE_ROW) return sqlError(db_, "search the index");
    hits.push_back(Hit{row.text(0), row.text(1), row.text(2), row.integer(3), row.integer(4), i < inTitle, {}});
  }
  // Column 1 is the body, and at most 24 tokens of it are shown. Bytes 1 and 2 mark the matches
  // for splitSnippet.
  Stmt snip(db_, "SELECT snippet(text, 1, char(1), char(2), '…', 24) FROM text WHERE text MATCH ?1 AND rowid = ?2");
  if (!snip.ok()) return sqlError(db_, "search the index");
  for (size_t i = 0; i < hits.size(); ++i) {
    snip.reset();
    // Uses the full expression even for title hits, so that matches in the body are marked for
    // them as well. hits and ids run in step, so one index serves both.
    snip.bind(1, expr).bind(2, ids[i]);
    if (snip.step() == SQLITE_ROW) hits[i].snippet = splitSnippet(snip.text(0));
  }
  return hits;
}

Result<IndexStatus> DocIndex::status() {
  IndexStatus st;
  st.file = file_;
  // NULLIF turns an empty error into NULL, which count passes over, so the second number is that
  // of the documents with an error.
  Stmt counts(db_, "SELECT count(*), count(NULLIF(error, '')) FROM docs");
  if (counts.step() != SQLITE_ROW) return sqlError(db_, "read the index");
  st.documents = counts.integer(0);
  st.failed = counts.integer(1);
  Stmt last(db_, "SELECT value FROM meta WHERE key = 'last_run'");
  // Without a finished run there is no such row, and lastRunMs keeps its initial value.
  if (last.step() == SQLITE_ROW) st.lastRunMs = std::atoll(last.text(0).c_str());
  // Only the first 20 by path are listed, while failed counts them all.
  Stmt failures(db_, "SELECT path, error FROM docs WHERE error != '' ORDER BY path LIMIT 20");
  while (failures.step() == SQLITE_ROW) st.failures.push_back({failures.text(0), failures.text(1)});
  // Recent writes stay in the write-ahead log until SQLite moves them into the main file, so both
  // sizes are added.
  for (const char* suffix : {"", "-wal"}) st.bytes += static_cast<int64_t>(fs::linkFacts(file_ + suffix).size);
  return st;
}

}  // namespace zelvo::docsearch
