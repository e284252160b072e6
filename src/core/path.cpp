#include "core/path.hpp"

#include <vector>

#include "core/os.hpp"

namespace zelvo::path {

namespace {

// The length of a drive prefix ("C:") where paths have drives.
size_t driveLength(std::string_view p) {
  if (!platform::kDrivePaths || p.size() < 2 || p[1] != ':') return 0;
  const char c = p[0];
  return ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) ? 2 : 0;
}

// Where paths have drives, a backslash separates as a slash does (people
// type and paste them); cleaned paths use slashes.
bool isSep(char c) { return c == '/' || (platform::kDrivePaths && c == '\\'); }

}  // namespace

std::string clean(std::string_view p) {
  if (const size_t d = driveLength(p)) {
    // After a drive, doubled separators are only doubled ("C:\\\\x" is "C:/x").
    std::string_view after = p.substr(d);
    while (after.size() > 1 && isSep(after[0]) && isSep(after[1])) after.remove_prefix(1);
    const std::string rest = clean(after);
    return std::string(p.substr(0, d)) + (rest == "." && p.size() == d ? "" : rest);
  }
  if (p.empty()) return ".";
  const bool rooted = isSep(p[0]);
  // A network path ("\\server\share") keeps its two leading separators.
  const bool network = platform::kDrivePaths && p.size() > 2 && isSep(p[0]) && isSep(p[1]) && !isSep(p[2]);
  std::vector<std::string_view> parts;
  size_t i = 0;
  while (i < p.size()) {
    while (i < p.size() && isSep(p[i])) ++i;
    size_t j = i;
    while (j < p.size() && !isSep(p[j])) ++j;
    std::string_view part = p.substr(i, j - i);
    i = j;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(part);
      }
      continue;
    }
    parts.push_back(part);
  }
  std::string out = network ? "//" : rooted ? "/" : "";
  for (size_t k = 0; k < parts.size(); ++k) {
    if (k) out += '/';
    out += parts[k];
  }
  if (out.empty()) return ".";
  return out;
}

std::string join(std::string_view a, std::string_view b) {
  if (a.empty() && b.empty()) return "";
  if (a.empty()) return clean(b);
  if (b.empty()) return clean(a);
  std::string s(a);
  s += '/';
  s += b;
  return clean(s);
}

std::string join(std::string_view a, std::string_view b, std::string_view c) {
  std::string ab = join(a, b);
  return join(ab, c);
}

static size_t lastSep(std::string_view p) {
  size_t at = p.rfind('/');
  if (platform::kDrivePaths) {
    const size_t back = p.rfind('\\');
    if (back != std::string_view::npos && (at == std::string_view::npos || back > at)) at = back;
  }
  return at;
}

std::string dir(std::string_view p) {
  const size_t d = driveLength(p);
  size_t slash = lastSep(p);
  if (slash == std::string_view::npos || slash < d) return d ? std::string(p.substr(0, d)) + "." : ".";
  return clean(p.substr(0, slash + 1));
}

std::string base(std::string_view p) {
  if (p.empty()) return ".";
  while (p.size() > 1 && isSep(p.back())) p.remove_suffix(1);
  if (p.size() == 1 && isSep(p[0])) return "/";
  size_t slash = lastSep(p);
  if (slash != std::string_view::npos) p = p.substr(slash + 1);
  return std::string(p);
}

bool isAbs(std::string_view p) {
  p.remove_prefix(driveLength(p));
  return !p.empty() && isSep(p[0]);
}

bool within(std::string_view p, std::string_view dir) {
  if (dir.empty() || !p.starts_with(dir)) return false;
  return p.size() == dir.size() || isSep(p[dir.size()]) || isSep(dir.back());
}

}  // namespace zelvo::path
