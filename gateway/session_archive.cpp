/*
 * Lists, searches, opens, renames and deletes conversations kept as one .jsonl file each in a
 * directory. A line holds either a message or metadata, and metadata is read in file order, so a
 * later title replaces an earlier one. Listing and searching go through every file and build
 * summaries, while the calls that take an id turn it into a file name first. Nothing is cached
 * between calls: each reads the disk again.
 */
#include "session_archive.hpp"

#include <algorithm>
#include <cstdlib>

#include "core/json_value.hpp"
#include "core/path.hpp"
#include "core/unicode.hpp"
#include "platform/fs.hpp"

namespace zelvo::gateway {

namespace {

constexpr size_t kTitleChars = 40;

// The first line of text, at most limit characters (not bytes).
std::string firstLine(std::string_view text, size_t limit) {
  // Trimmed before the cut, so leading blank lines do not yield an empty title.
  text = text::trimSpace(text);
  text = text.substr(0, text.find('\n'));
  size_t at = 0, chars = 0;
  while (at < text.size() && chars < limit) {
    // Steps over one lead byte, then over its UTF-8 continuation bytes (10xxxxxx): "é" is C3 A9,
    // two bytes but one character, so a cut never splits it.
    ++at;
    while (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) ++at;
    ++chars;
  }
  std::string out(text::trimSpace(text.substr(0, at)));
  // Added only when the limit cut the line, not when further lines were dropped; it comes on top
  // of limit.
  if (at < text.size()) out += "…";
  return out;
}

bool validId(const std::string& id) { return !id.empty() && id.size() <= 256; }

// Reading, renaming and deleting all get their path here, so the id is checked and encoded before
// it touches the disk.
Result<std::string> sessionFile(const std::string& dir, const std::string& id) {
  if (!validId(id)) return Error("invalid session id", ErrorKind::Invalid);
  return path::join(dir, sessionFileName(id));
}

// Calls f for each non-empty line without its line end, also for a last line that has no newline.
// The views point into text, which must outlive them.
template <typename F>
void eachLine(std::string_view text, F&& f) {
  while (!text.empty()) {
    const size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!line.empty()) f(line);
  }
}

// Changes ASCII letters only and keeps the length, so an offset found in the result also fits the
// original; searchSessions relies on that.
std::string asciiLower(std::string_view s) {
  std::string out(s);
  for (auto& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

long long tsOf(const json::Value& doc) {
  const json::Value* ts = doc.find("ts");
  return ts && ts->type == json::Value::Type::Number ? std::atoll(ts->text.c_str()) : 0;
}

// A {"meta":…} line's id and title, where it has them.
void readMeta(std::string_view line, std::string* id, std::string& title) {
  auto doc = json::parse(line);
  const json::Value* meta = doc ? doc->find("meta") : nullptr;
  if (!meta) return;
  if (const json::Value* v = meta->find("id"); id && v && v->type == json::Value::Type::String) *id = v->text;
  if (const json::Value* v = meta->find("title"); v && v->type == json::Value::Type::String) title = v->text;
}

// A summary from one file's text. Lines are parsed only where needed: the
// list of a thousand conversations must stay quick.
SessionSummary summarize(const std::string& fileName, std::string_view text) {
  SessionSummary s;
  // The fallback id; a metadata line that carries one replaces it.
  s.id = sessionIdFromFileName(fileName);
  std::string firstQuestion;
  std::string_view last;
  eachLine(text, [&](std::string_view line) {
    if (isMetaLine(line)) {
      readMeta(line, &s.id, s.title);
      return;
    }
    // Metadata lines never get here, so renaming a conversation does not change its date or its
    // place in the list.
    last = line;
    // Compares raw bytes instead of parsing, so it depends on role and content coming first, in
    // this order and without spaces.
    const bool user = line.starts_with(R"({"role":"user","content":")");
    // An answer with empty content is not counted. Text that begins with a quote still is, since
    // JSON writes that quote as \".
    const bool answer = line.starts_with(R"({"role":"assistant","content":")") &&
                        !line.starts_with(R"({"role":"assistant","content":"")");
    if (user && !line.starts_with(R"({"role":"user","content":"")")) ++s.messages;
    if (answer) ++s.messages;
    if (user && firstQuestion.empty()) {
      ChatMessage m;
      if (decodeMessageLine(line, m)) firstQuestion = m.content.empty() && !m.images.empty() ? "[图片]" : m.content;
    }
  });
  if (!last.empty()) {
    if (auto doc = json::parse(last)) s.updated = tsOf(*doc);
  }
  if (s.title.empty()) s.title = firstLine(firstQuestion, kTitleChars);
  if (s.title.empty()) s.title = "新对话";
  return s;
}

// Equal times fall back to the id, which keeps the order steady from one call to the next.
void newestFirst(std::vector<SessionSummary>& list) {
  std::stable_sort(list.begin(), list.end(), [](const SessionSummary& a, const SessionSummary& b) {
    return a.updated != b.updated ? a.updated > b.updated : a.id < b.id;
  });
}

// A directory or file that cannot be read is passed over silently, so callers see fewer entries
// and no error.
template <typename F>
void eachSessionFile(const std::string& dir, F&& f) {
  auto names = fs::listDir(dir);
  if (!names) return;
  for (const auto& name : *names) {
    if (!name.ends_with(".jsonl")) continue;
    auto text = fs::readFile(path::join(dir, name));
    if (!text) continue;
    f(name, *text);
  }
}

}  // namespace

std::string sessionIdFromFileName(std::string_view name) {
  if (name.ends_with(".jsonl")) name.remove_suffix(6);
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  std::string out;
  for (size_t i = 0; i < name.size(); ++i) {
    // Decodes only a % followed by two hex digits: "a%3Ab.jsonl" gives "a:b", while "100%" stays
    // as it is.
    if (name[i] == '%' && i + 2 < name.size() && hex(name[i + 1]) >= 0 && hex(name[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex(name[i + 1]) * 16 + hex(name[i + 2])));
      i += 2;
    } else {
      out.push_back(name[i]);
    }
  }
  return out;
}

std::vector<SessionSummary> listSessions(const std::string& dir) {
  std::vector<SessionSummary> out;
  eachSessionFile(dir, [&](const std::string& name, std::string_view text) {
    SessionSummary s = summarize(name, text);
    // Conversations with no counted message are left out.
    if (s.messages > 0) out.push_back(std::move(s));
  });
  newestFirst(out);
  return out;
}

std::vector<SessionSummary> searchSessions(const std::string& dir, std::string_view query) {
  std::vector<SessionSummary> out;
  const std::string needle = asciiLower(text::trimSpace(query));
  if (needle.empty()) return listSessions(dir);
  // Text that JSON writes as it is can be looked for in the raw file first.
  const bool rawSearchable =
      std::none_of(needle.begin(), needle.end(), [](char c) { return c == '"' || c == '\\' || static_cast<unsigned char>(c) < 0x20; });
  eachSessionFile(dir, [&](const std::string& name, std::string_view text) {
    // A cheap filter that can only rule files out: a hit may lie in metadata or a tool result, so
    // the messages are still decoded below. Queries with characters that JSON escapes skip it.
    if (rawSearchable && asciiLower(text).find(needle) == std::string::npos) return;
    std::string match;
    eachLine(text, [&](std::string_view line) {
      // The first match is enough. Titles set by metadata are not searched.
      if (!match.empty() || isMetaLine(line)) return;
      ChatMessage m;
      if (!decodeMessageLine(line, m) || m.role == "tool") return;
      const std::string lower = asciiLower(m.content);
      const size_t at = lower.find(needle);
      if (at == std::string::npos) return;
      // The line of the message that holds the match.
      const size_t from = m.content.rfind('\n', at);
      // In "hello\nfind me" the query "me" is at 11 and the newline at 5, so the excerpt starts at
      // 6 with "find me".
      const size_t start = from == std::string::npos ? 0 : from + 1;
      match = firstLine(std::string_view(m.content).substr(start), 80);
    });
    if (match.empty()) return;
    SessionSummary s = summarize(name, text);
    s.match = std::move(match);
    out.push_back(std::move(s));
  });
  newestFirst(out);
  return out;
}

Result<SessionRecord> readSession(const std::string& dir, const std::string& id) {
  auto file = sessionFile(dir, id);
  if (!file) return file.error();
  auto text = fs::readFile(*file);
  if (!text) {
    if (text.error().is(ErrorKind::NotFound)) return Error("conversation not found: " + id, ErrorKind::NotFound);
    return text.error();
  }
  SessionRecord r;
  r.id = id;
  eachLine(*text, [&](std::string_view line) {
    if (isMetaLine(line)) {
      readMeta(line, nullptr, r.title);
      return;
    }
    ChatMessage m;
    if (decodeMessageLine(line, m)) {
      r.messages.push_back(std::move(m));
    } else {
      // A line that does not decode is counted, and the rest of the conversation still opens.
      ++r.damaged;
    }
  });
  if (r.title.empty()) {
    for (const auto& m : r.messages) {
      if (m.role == "user") {
        r.title = firstLine(m.content, kTitleChars);
        break;
      }
    }
  }
  if (r.title.empty()) r.title = "新对话";
  return r;
}

Status renameSession(const std::string& dir, const std::string& id, std::string_view title, long long nowMs) {
  auto file = sessionFile(dir, id);
  if (!file) return file.error();
  const std::string t = firstLine(title, 100);
  if (t.empty()) return Error("the title is empty", ErrorKind::Invalid);
  if (!fs::isRegularFile(*file)) return Error("conversation not found: " + id, ErrorKind::NotFound);
  // Renaming appends and leaves the earlier lines alone; the closing newline keeps the next
  // appended line separate.
  return fs::appendFile(*file, metaLine("title", t, nowMs) + "\n", 0600);
}

Status deleteSession(const std::string& dir, const std::string& id) {
  auto file = sessionFile(dir, id);
  if (!file) return file.error();
  if (!fs::isRegularFile(*file)) return Error("conversation not found: " + id, ErrorKind::NotFound);
  return fs::removeFile(*file);
}

}  // namespace zelvo::gateway
