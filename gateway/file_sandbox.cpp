/*
 * Lets tools read, list and change files only below a set of root folders. Each operation first
 * turns the requested path into a real one with its links resolved, and the checks for guarded
 * files, roots and hidden names are made on that result. Changes pass a second set of checks for
 * read-only places and then meet in replace(), which limits the size, keeps a former version where
 * asked and writes atomically. The first root is the workspace: relative paths start there and its
 * instruction files get their own rule. History versions are plain copies in a ".history" folder
 * beside the file.
 */
#include "file_sandbox.hpp"


#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cerrno>
#include <cstring>

#include "core/json_writer.hpp"
#include "core/path.hpp"
#include "core/unicode.hpp"
#include "platform/fs.hpp"
#include "core/libc.hpp"
#include "core/os.hpp"

namespace zelvo::gateway {

namespace {

// Equal bytes, or on a file system that ignores case, equal but for the case
// of ASCII letters (what the tools are refused must not be reached as "Agent.MD").
bool samePrefix(std::string_view p, std::string_view root) {
  // A comparison of characters only: "/workshop" does start with "/work". inside() adds the check
  // that the match ends at a whole name.
  if (p.size() < root.size()) return false;
  if (!platform::kCaseInsensitivePaths) return p.substr(0, root.size()) == root;
  for (size_t i = 0; i < root.size(); ++i) {
    // tolower() is undefined for negative values, which a plain char can hold for non-ASCII bytes,
    // hence the cast.
    const auto a = static_cast<unsigned char>(p[i]), b = static_cast<unsigned char>(root[i]);
    if (std::tolower(a) != std::tolower(b)) return false;
  }
  return true;
}

// One name as the file system compares names.
bool sameName(std::string_view a, std::string_view b) { return a.size() == b.size() && samePrefix(a, b); }

bool inside(const std::string& p, const std::string& root) {
  // A root that ends in its separator ("/", "C:/") holds everything below it.
  if (!root.empty() && root.back() == '/') return samePrefix(p, root);
  // For the root "/work", "/work" and "/work/a" are inside, while "/workshop" is not: its
  // character at position 5 is "s", not a slash.
  return samePrefix(p, root) && (p.size() == root.size() || p[root.size()] == '/');
}

// The path below root ("" for root itself); p is inside root.
std::string_view below(const std::string& p, const std::string& root) {
  if (p.size() <= root.size()) return {};
  // "/work/a/b" gives "a/b" below "/work", where the slash is skipped too, and "work/a/b" below
  // "/", whose own slash is the separator.
  return std::string_view(p).substr(root.back() == '/' ? root.size() : root.size() + 1);
}

// Tests one name at a time, so a test sees "a..b" as a single part and does not take it for "..".
bool hasPart(std::string_view rel, auto&& test) {
  size_t start = 0;
  while (start < rel.size()) {
    size_t slash = rel.find('/', start);
    if (slash == std::string_view::npos) slash = rel.size();
    if (test(rel.substr(start, slash - start))) return true;
    start = slash + 1;
  }
  return false;
}

// The real path of p: links resolved in the deepest part that exists, the
// rest as written (a guarded file that is not there yet is still guarded
// when its folder is reached through a link).
std::string realThroughParent(const std::string& p) {
  std::string existing = p, rest;
  while (true) {
    // Unlike resolve(), this climbs on every error and returns p unchanged if nothing resolves,
    // because it prepares configured paths and has no caller to refuse.
    if (auto real = fs::evalSymlinks(existing)) return rest.empty() ? *real : path::join(*real, rest);
    const std::string parent = path::dir(existing);
    if (parent == existing) return p;
    // The name goes in front of what was collected, as the climb meets the last name first. If
    // "/link" leads to "/data" and "/link/keys" is not there, rest becomes "keys" and the result
    // is "/data/keys".
    rest = rest.empty() ? path::base(existing) : path::join(path::base(existing), rest);
    existing = parent;
  }
}

// What the agent reads as its instructions at every turn.
constexpr std::string_view kInstructionFiles[] = {"AGENT.md", "AGENTS.md", "SOUL.md", "USER.md",
                                                  "IDENTITY.md", "TOOLS.md", "HEARTBEAT.md"};

bool hasDotDot(std::string_view p) {
  return hasPart(p, [](std::string_view part) { return part == ".."; });
}

Error outside(std::string_view requested) {
  return Error("access denied: " + std::string(requested) +
                   " is outside the workspace and the allowed directories",
               ErrorKind::Invalid);
}

std::string cutAtChar(std::string s, size_t limit) {
  if (s.size() <= limit) return s;
  // Steps back over UTF-8 continuation bytes to the start of a character. No mark is added, so the
  // size of the result is the number of bytes kept.
  size_t cut = limit;
  while (cut > 0 && (static_cast<unsigned char>(s[cut]) & 0xC0) == 0x80) --cut;
  s.resize(cut);
  return s;
}

// Up to limit+1 bytes of a regular file, and its size.
Result<std::string> readHead(const std::string& p, size_t limit, uint64_t& size) {
  // The one byte beyond the limit tells callers that the file is longer without reading it whole:
  // a result larger than the limit means there was more.
  return fs::readRegularHead(p, limit + 1, size);
}

}  // namespace

std::vector<std::string> splitList(std::string_view list, char sep) {
  std::vector<std::string> out;
  size_t start = 0;
  // The bound includes list.size() so that a separator at the very end leads to one last empty
  // part; like other blank parts it is dropped, and "a, ,b" gives "a" and "b".
  while (start <= list.size()) {
    size_t at = list.find(sep, start);
    std::string_view part = list.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start);
    std::string t(text::trimSpace(part));
    if (!t.empty()) out.push_back(std::move(t));
    if (at == std::string_view::npos) break;
    start = at + 1;
  }
  return out;
}

FileSandbox::FileSandbox(std::vector<std::string> roots, Limits limits, std::vector<std::string> guarded, Rules rules)
    : limits_(limits), rules_(rules) {
  // Roots and guarded paths get the same treatment as requested ones. A root left as a link would
  // never match the resolved paths compared with it.
  auto real = [](const std::string& p) { return realThroughParent(path::clean(fs::absPath(p).value_or(p))); };
  for (auto& r : roots) {
    if (!r.empty()) roots_.push_back(real(r));
  }
  for (auto& g : guarded) {
    if (!g.empty()) guarded_.push_back(real(g));
  }
}

void FileSandbox::addReadOnlyRoots(const std::vector<std::string>& dirs) {
  for (const auto& d : dirs) {
    if (d.empty()) continue;
    std::string real = realThroughParent(path::clean(fs::absPath(d).value_or(d)));
    // The same string goes into both lists: roots_ makes the folder readable, and refuseReadOnly()
    // recognises a read-only root by finding an equal string in readOnly_.
    readOnly_.push_back(real);
    roots_.push_back(std::move(real));
  }
}

// Expects a path with its links resolved. A guarded folder covers everything below it.
bool FileSandbox::isGuarded(const std::string& real) const {
  return std::any_of(guarded_.begin(), guarded_.end(), [&](const std::string& g) { return inside(real, g); });
}

Result<std::string> FileSandbox::resolve(std::string_view requested) const {
  std::string_view req = text::trimSpace(requested);
  if (req.empty()) return Error("path is empty", ErrorKind::Invalid);
  if (roots_.empty()) return Error("no workspace configured", ErrorKind::Invalid);
  // Refused in the text as given, before path::clean() can fold it away: after a link, ".." leads
  // to the parent of the link's target, not to the folder the text suggests.
  if (hasDotDot(req)) return Error("access denied: \"..\" is not allowed in paths", ErrorKind::Invalid);
  if (auto why = fs::nameProblem(req)) return Error("access denied: " + std::string(req) + ": " + *why, ErrorKind::Invalid);
  std::string p = path::isAbs(req) ? path::clean(req) : path::join(roots_.front(), req);
  // The deepest part that exists is resolved; what follows cannot hold links.
  std::string existing = p, rest;
  // With the workspace "/work" and the request "new/a.txt", neither "/work/new/a.txt" nor
  // "/work/new" exists yet; "/work" resolves, and joined with the rest it gives "/work/new/a.txt",
  // which is then checked.
  while (true) {
    auto real = fs::evalSymlinks(existing);
    if (real) {
      std::string full = rest.empty() ? *real : path::join(*real, rest);
      // Comes before the roots, so a guarded file inside the workspace is refused although its
      // root would allow it.
      if (isGuarded(full)) {
        return Error("access denied: " + std::string(req) +
                         " belongs to the gateway (its settings, keys, sessions and logs are out of the tools' reach)",
                     ErrorKind::Invalid);
      }
      for (const auto& root : roots_) {
        if (!inside(full, root)) continue;
        // Only names below the root count, so a root that itself lies under a dotted folder stays
        // usable. The first root that holds the path decides.
        if (rules_.hideDotNames && hasPart(below(full, root), [](std::string_view part) { return part.starts_with('.'); })) {
          return Error("access denied: " + std::string(req) + " is hidden (names starting with \".\" are out of reach)",
                       ErrorKind::Invalid);
        }
        return full;
      }
      return outside(req);
    }
    // Only a missing path is a reason to climb. After another failure, such as a denied
    // permission, it is unknown where the path leads, so the error is returned.
    if (!real.error().is(ErrorKind::NotFound)) return real.error();
    // A link to nothing yet would let a write create its target anywhere.
    if (fs::linkFacts(existing).type == fs::FileFacts::Type::Link) {
      return Error("access denied: " + std::string(req) + " goes through a link whose target does not exist",
                   ErrorKind::Invalid);
    }
    std::string parent = path::dir(existing);
    if (parent == existing) return outside(req);
    rest = rest.empty() ? path::base(existing) : path::join(path::base(existing), rest);
    existing = parent;
  }
}

// Works on the path resolve() returned, so roots_ has at least one entry here; requested serves
// only for the message.
Status FileSandbox::refuseReadOnly(const std::string& real, std::string_view requested) const {
  auto refuse = [&](std::string_view why) {
    return Error("access denied: " + std::string(requested) + " is read-only (" + std::string(why) + ")",
                 ErrorKind::Invalid);
  };
  const std::string& workspace = roots_.front();
  const bool inReadOnly =
      std::any_of(readOnly_.begin(), readOnly_.end(), [&](const std::string& r) { return inside(real, r); });
  if (inReadOnly) {
    // Unless a writable root holds it too (the work-log folder chosen for
    // the index as well).
    const bool writable = std::any_of(roots_.begin(), roots_.end(), [&](const std::string& r) {
      // With "/home/me" read-only and "/home/me/work" writable, "/home/me/work/a.txt" passes
      // because the second root holds it, while "/home/me/b.txt" is refused.
      return inside(real, r) &&
             std::none_of(readOnly_.begin(), readOnly_.end(), [&](const std::string& ro) { return ro == r; });
    });
    if (!writable) return refuse("the user's document folders are for finding and reading, not for writing");
  }
  if (rules_.workspaceInstructions && inside(real, workspace)) {
    const std::string_view rel = below(real, workspace);
    // Without a slash, find() gives npos and first is the whole of rel, which is what the size
    // comparison below uses to recognise an entry directly in the workspace.
    const std::string_view first = rel.substr(0, rel.find('/'));
    // Covers the folder itself and everything in it, whereas the instruction names are guarded
    // only at the top: "notes/AGENT.md" can be written.
    if (sameName(first, "skills")) return refuse("the skills' files are the user's to change, not a tool's");
    if (first.size() == rel.size()) {
      for (std::string_view name : kInstructionFiles) {
        if (sameName(rel, name)) return refuse("the agent's instructions are the user's to change, not a tool's");
      }
    }
  }
  // Tested against every root, so a ".history" folder at any depth is closed to tools.
  // saveHistoryVersion() writes there directly and does not pass this check.
  for (const auto& root : roots_) {
    if (inside(real, root) && hasPart(below(real, root), [](std::string_view part) { return sameName(part, ".history"); })) {
      return refuse("former versions are kept, not changed");
    }
  }
  return {};
}

// The entry for everything that changes a file. A change that used resolve() alone would skip the
// read-only rules.
Result<std::string> FileSandbox::resolveWritable(std::string_view requested) const {
  auto p = resolve(requested);
  if (!p) return p;
  if (auto st = refuseReadOnly(*p, text::trimSpace(requested)); !st) return st.error();
  for (const auto& root : roots_) {
    if (*p == root) return Error("path is a directory: " + *p, ErrorKind::Invalid);
  }
  return p;
}

Result<std::string> FileSandbox::read(std::string_view requested) const {
  auto p = resolve(requested);
  if (!p) return p.error();
  if (fs::isDir(*p)) return Error("path is a directory (use list_dir): " + *p, ErrorKind::Invalid);
  uint64_t size = 0;
  auto head = readHead(*p, limits_.readBytes, size);
  if (!head) return head.error();
  // At or below the limit the head is the whole file and is returned as it is.
  if (head->size() <= limits_.readBytes) return std::move(*head);
  std::string shown = cutAtChar(std::move(*head), limits_.readBytes);
  // Taken after the cut, since it can be less than the limit: with a limit of 10 and a three-byte
  // character starting at position 9, 9 bytes are kept.
  const size_t kept = shown.size();
  return shown + "\n\n[truncated: the file has " + std::to_string(size) + " bytes; only the first " +
         std::to_string(kept) + " are shown]";
}

Result<std::string> FileSandbox::list(std::string_view requested) const {
  auto p = resolve(requested);
  if (!p) return p.error();
  auto names = fs::listDir(*p);
  if (!names) return names.error();
  json::Writer w("", false);
  w.beginArray();
  size_t shown = 0;
  for (const auto& name : *names) {
    const std::string full = path::join(*p, name);
    // Guarded entries are left out before counting, so they do not use up the limit.
    if (isGuarded(full)) continue;
    if (shown++ >= limits_.listEntries) break;
    using Type = fs::FileFacts::Type;
    // Reports the entry itself, not what a link leads to, so a link appears as "symlink" and
    // nothing about its target is told.
    const fs::FileFacts facts = fs::linkFacts(full);
    const char* type = facts.type == Type::Dir    ? "dir"
                       : facts.type == Type::File ? "file"
                       : facts.type == Type::Link ? "symlink"
                                                  : "other";
    w.beginObject().key("name").string(name).key("type").string(type);
    if (facts.type == Type::File) w.key("size").integer(static_cast<int64_t>(facts.size));
    w.endObject();
  }
  w.endArray();
  std::string out = w.take();
  if (names->size() > limits_.listEntries) {
    out += "\n[truncated: " + std::to_string(names->size()) + " entries; only the first " +
           std::to_string(limits_.listEntries) + " are shown]";
  }
  return out;
}

// Nothing is kept for a file that does not exist yet.
Status FileSandbox::keepFormerVersion(const std::string& real) const {
  if (!rules_.keepHistory || !fs::isRegularFile(real)) return {};
  // Starts at 1 because files in the workspace get no history; the second test also leaves out a
  // workspace file that another root happens to hold.
  for (size_t i = 1; i < roots_.size(); ++i) {
    if (inside(real, roots_[i]) && !inside(real, roots_.front())) return saveHistoryVersion(real, limits_.historyVersions);
  }
  return {};
}

// Expects a path from resolveWritable(). The size is checked first, so content that is too large
// leaves no new folder and no history entry behind.
Status FileSandbox::replace(const std::string& real, std::string_view content) const {
  if (content.size() > limits_.writeBytes) {
    return Error("content is too large (" + std::to_string(content.size()) + " bytes; at most " +
                     std::to_string(limits_.writeBytes >> 20) + " MiB)",
                 ErrorKind::Invalid);
  }
  // A tool never makes a program: whatever the file was, it is not one now.
  const unsigned mode = fs::fileMode(real, 0644) & 0666;
  if (auto st = fs::mkdirAll(path::dir(real), 0755); !st) return st;
  // A failure here stops the write: where history is kept, the old content is not replaced until
  // its copy exists.
  if (auto st = keepFormerVersion(real); !st) return wrap(st.error(), "keep the former version");
  return fs::writeFileAtomic(real, content, mode);
}

Result<std::string> FileSandbox::write(std::string_view requested, std::string_view content) const {
  auto p = resolveWritable(requested);
  if (!p) return p.error();
  if (fs::isDir(*p)) return Error("path is a directory: " + *p, ErrorKind::Invalid);
  if (auto st = replace(*p, content); !st) return st.error();
  return "wrote " + std::to_string(content.size()) + " bytes to " + *p;
}

Result<std::string> FileSandbox::edit(std::string_view requested, std::string_view oldText,
                                      std::string_view newText) const {
  // An empty text would match at every position, and the counting loop below, which advances by
  // its length, would not move on.
  if (oldText.empty()) return Error("old_string is empty", ErrorKind::Invalid);
  auto p = resolveWritable(requested);
  if (!p) return p.error();
  uint64_t size = 0;
  auto text = readHead(*p, limits_.editBytes, size);
  if (!text) return text.error();
  if (text->size() > limits_.editBytes) {
    return Error("file is too large to edit (" + std::to_string(size) + " bytes)", ErrorKind::Invalid);
  }
  size_t at = text->find(oldText);
  if (at == std::string::npos) return Error("old_string not found in " + *p, ErrorKind::NotFound);
  size_t count = 0;
  // Counts all matches rather than changing the first one: for "a" in "a b a" they are at 0 and 4,
  // so count is 2 and the edit is refused, as it is unclear which was meant.
  for (size_t i = at; i != std::string::npos; i = text->find(oldText, i + oldText.size())) ++count;
  if (count > 1) {
    return Error("old_string occurs " + std::to_string(count) + " times in " + *p +
                     "; include more surrounding text so that it is unique",
                 ErrorKind::Invalid);
  }
  text->replace(at, oldText.size(), newText);
  // The size of the result is checked in replace(), since newText may make the file longer than
  // what was read.
  if (auto st = replace(*p, *text); !st) return st.error();
  return "edited " + *p;
}

// Reads the file and writes it whole instead of opening it for appending, so it gets the same
// history, mode and atomic replacement as the other changes.
Result<std::string> FileSandbox::append(std::string_view requested, std::string_view content) const {
  auto p = resolveWritable(requested);
  if (!p) return p.error();
  std::string text;
  // A missing file counts as empty, so appending creates it.
  if (fs::exists(*p)) {
    uint64_t size = 0;
    auto head = readHead(*p, limits_.editBytes, size);
    if (!head) return head.error();
    if (head->size() > limits_.editBytes) {
      return Error("file is too large to append to (" + std::to_string(size) + " bytes)", ErrorKind::Invalid);
    }
    text = std::move(*head);
  }
  // Checked before the texts are joined; the message speaks of the file's growth, which replace()
  // could not tell from one large content.
  if (text.size() + content.size() > limits_.writeBytes) {
    return Error("the file would grow past " + std::to_string(limits_.writeBytes >> 20) + " MiB", ErrorKind::Invalid);
  }
  text += content;
  if (auto st = replace(*p, text); !st) return st.error();
  return "appended " + std::to_string(content.size()) + " bytes to " + *p;
}

// "/docs/plan.md" has its versions in the folder "/docs/.history/plan.md", one folder for each
// file name.
std::string historyDir(const std::string& file) {
  return path::join(path::dir(file), ".history", path::base(file));
}

// Newest first, which saveHistoryVersion() relies on when it deletes from the end. A file without
// a history folder gives an empty list.
std::vector<std::string> listHistory(const std::string& file) {
  auto names = fs::listDir(historyDir(file));
  if (!names) return {};
  std::vector<std::string> out;
  for (auto& n : *names) {
    // 20261215-130501-123, with "-2" … when two fall in one millisecond
    if (n.size() >= 19 && n[8] == '-' && n[15] == '-') out.push_back(std::move(n));
  }
  std::sort(out.begin(), out.end(), [](const std::string& a, const std::string& b) {
    // The first 19 characters are the time. When they are equal, the longer name is newer, then
    // the greater one: "-10" comes before "-9", which a plain comparison of text would reverse.
    return a.substr(0, 19) != b.substr(0, 19) ? a > b : a.size() != b.size() ? a.size() > b.size() : a > b;
  });
  return out;
}

Status saveHistoryVersion(const std::string& file, size_t keep) {
  if (!fs::isRegularFile(file)) return {};
  auto bytes = fs::readFile(file);
  // The file may vanish between the check above and this read; then there is nothing to keep, and
  // that is no failure.
  if (!bytes) return bytes.error().is(ErrorKind::NotFound) ? Status{} : Status(bytes.error());
  const std::string dir = historyDir(file);
  if (auto st = fs::mkdirAll(dir, 0755); !st) return st;
  using namespace std::chrono;
  const auto now = system_clock::now();
  const std::tm tm = platform::localTime(system_clock::to_time_t(now));
  char stamp[64];
  // tm_year counts from 1900 and tm_mon from 0. The zero-padded fields give a fixed width, so
  // comparing names as text follows the time they show, and listHistory() can split them at
  // position 19.
  std::snprintf(stamp, sizeof stamp, "%04d%02d%02d-%02d%02d%02d-%03d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                tm.tm_hour, tm.tm_min, tm.tm_sec,
                static_cast<int>(duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000));
  std::string name = stamp;
  // The first version of a millisecond has no suffix, the second gets "-2", the third "-3", so an
  // earlier copy is not overwritten.
  for (int n = 2; fs::exists(path::join(dir, name)); ++n) name = std::string(stamp) + "-" + std::to_string(n);
  if (auto st = fs::writeFileAtomic(path::join(dir, name), *bytes, fs::fileMode(file, 0644) & 0666); !st) return st;
  auto versions = listHistory(file);
  // The version just written counts too: with keep at 20 and 21 versions, index 20, the oldest, is
  // removed. A failed removal is ignored, since the new copy is already in place and the next save
  // tries again.
  for (size_t i = keep; i < versions.size(); ++i) (void)fs::removeFile(path::join(dir, versions[i]));
  return {};
}

}  // namespace zelvo::gateway
