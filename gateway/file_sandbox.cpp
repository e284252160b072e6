#include "file_sandbox.hpp"


#include <algorithm>
#include <cerrno>
#include <cstring>

#include "core/json_writer.hpp"
#include "core/path.hpp"
#include "core/unicode.hpp"
#include "platform/fs.hpp"
#include "platform/os.hpp"
#include "skill_catalog.hpp"

namespace zelvo::gateway {

namespace {

bool inside(const std::string& p, const std::string& root) {
  // A root that ends in its separator ("/", "C:/") holds everything below it.
  if (!root.empty() && root.back() == '/') return p.compare(0, root.size(), root) == 0;
  return p == root || (p.size() > root.size() && p.compare(0, root.size(), root) == 0 && p[root.size()] == '/');
}

bool hasDotDot(std::string_view p) {
  size_t start = 0;
  while (start <= p.size()) {
    size_t slash = p.find('/', start);
    std::string_view part = p.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (part == "..") return true;
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return false;
}

Error outside(std::string_view requested) {
  return Error("access denied: " + std::string(requested) +
                   " is outside the workspace and the allowed directories",
               ErrorKind::Invalid);
}

std::string cutAtChar(std::string s, size_t limit) {
  if (s.size() <= limit) return s;
  size_t cut = limit;
  while (cut > 0 && (static_cast<unsigned char>(s[cut]) & 0xC0) == 0x80) --cut;
  s.resize(cut);
  return s;
}

// Up to limit+1 bytes of a regular file, and its size.
Result<std::string> readHead(const std::string& p, size_t limit, uint64_t& size) {
  return fs::readRegularHead(p, limit + 1, size);
}

}  // namespace

std::vector<std::string> splitList(std::string_view list, char sep) {
  std::vector<std::string> out;
  size_t start = 0;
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

FileSandbox::FileSandbox(std::vector<std::string> roots, Limits limits, std::vector<std::string> guarded)
    : limits_(limits) {
  auto real = [](const std::string& p) {
    std::string abs = path::clean(fs::absPath(p).value_or(p));
    return fs::evalSymlinks(abs).value_or(abs);
  };
  for (auto& r : roots) {
    if (!r.empty()) roots_.push_back(real(r));
  }
  for (auto& g : guarded) {
    if (!g.empty()) guarded_.push_back(real(g));
  }
}

bool FileSandbox::isGuarded(const std::string& real) const {
  return std::any_of(guarded_.begin(), guarded_.end(), [&](const std::string& g) { return inside(real, g); });
}

Result<std::string> FileSandbox::resolve(std::string_view requested) const {
  std::string_view req = text::trimSpace(requested);
  if (req.empty()) return Error("path is empty", ErrorKind::Invalid);
  if (roots_.empty()) return Error("no workspace configured", ErrorKind::Invalid);
  if (hasDotDot(req)) return Error("access denied: \"..\" is not allowed in paths", ErrorKind::Invalid);
  std::string p = path::isAbs(req) ? path::clean(req) : path::join(roots_.front(), req);
  // The deepest part that exists is resolved; what follows cannot hold links.
  std::string existing = p, rest;
  while (true) {
    auto real = fs::evalSymlinks(existing);
    if (real) {
      std::string full = rest.empty() ? *real : path::join(*real, rest);
      if (isGuarded(full)) {
        return Error("access denied: " + std::string(req) +
                         " belongs to the gateway (its settings, keys, sessions and logs are out of the tools' reach)",
                     ErrorKind::Invalid);
      }
      for (const auto& root : roots_) {
        if (inside(full, root)) return full;
      }
      return outside(req);
    }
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

Result<std::string> FileSandbox::resolveWritable(std::string_view requested) const {
  auto p = resolve(requested);
  if (!p) return p;
  // The built-in skills' instructions decide which program may run; only
  // the application writes them.
  const std::string skills = path::join(roots_.front(), "skills");
  if (inside(*p, skills)) {
    std::string rel = p->substr(std::min(p->size(), skills.size() + 1));
    std::string first = rel.substr(0, rel.find('/'));
    if (isBuiltinSkill(first)) {
      return Error("access denied: the built-in skill files under skills/" + first + " are read-only",
                   ErrorKind::Invalid);
    }
  }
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
  if (head->size() <= limits_.readBytes) return std::move(*head);
  std::string shown = cutAtChar(std::move(*head), limits_.readBytes);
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
    if (isGuarded(full)) continue;
    if (shown++ >= limits_.listEntries) break;
    using Type = fs::FileFacts::Type;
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

Result<std::string> FileSandbox::write(std::string_view requested, std::string_view content) const {
  auto p = resolveWritable(requested);
  if (!p) return p.error();
  if (fs::isDir(*p)) return Error("path is a directory: " + *p, ErrorKind::Invalid);
  const unsigned mode = fs::fileMode(*p, 0644);
  if (auto st2 = fs::mkdirAll(path::dir(*p), 0755); !st2) return st2.error();
  if (auto st2 = fs::writeFileAtomic(*p, content, mode); !st2) return st2.error();
  return "wrote " + std::to_string(content.size()) + " bytes to " + *p;
}

Result<std::string> FileSandbox::edit(std::string_view requested, std::string_view oldText,
                                      std::string_view newText) const {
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
  for (size_t i = at; i != std::string::npos; i = text->find(oldText, i + oldText.size())) ++count;
  if (count > 1) {
    return Error("old_string occurs " + std::to_string(count) + " times in " + *p +
                     "; include more surrounding text so that it is unique",
                 ErrorKind::Invalid);
  }
  text->replace(at, oldText.size(), newText);
  const unsigned mode = fs::fileMode(*p, 0644);
  if (auto st2 = fs::writeFileAtomic(*p, *text, mode); !st2) return st2.error();
  return "edited " + *p;
}

}  // namespace zelvo::gateway
