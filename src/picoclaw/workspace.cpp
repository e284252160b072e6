/*
 * Builds the gateway's workspace folder from files embedded in the executable.
 * EnsurePicoclawWorkspace makes the fixed folders, writes the top files, copies each default skill
 * and then runs the init of five skills in their copied folders. It can run again on an existing
 * workspace: the agent, soul and user texts and the embedded skill files are written anew, while
 * existing heartbeat, job and memory files are kept. The first error ends the work and leaves in
 * place what was done before it.
 */
#include "picoclaw/workspace.hpp"

#include <sys/stat.h>

#include <set>

#include "core/format.hpp"
#include "core/path.hpp"
#include "core/unicode.hpp"
#include "picoclaw/embedded_files.hpp"
#include "platform/fs.hpp"
#include "skills/docsearch/docsearch.hpp"
#include "skills/financing/ledger.hpp"
#include "skills/ofdoc/ofdoc.hpp"
#include "skills/vedudodi/vedudodi.hpp"
#include "skills/worklog/worklog.hpp"

namespace zelvo::picoclaw {

namespace {

// An unknown path and an empty file look the same to the caller: both give an empty view.
std::string_view embedded(std::string_view p) {
  for (const auto& f : embeddedFiles()) {
    if (f.path == p) return f.data;
  }
  return {};
}


// Calls the skill's own Run with a command line built here. For worklog and financing-ledger the
// data folder is given both before and after the word "init".
Status runSkillInit(const std::string& skill, const std::string& skillDir, const std::string& worklogDir,
                    const std::string& financeDataDir) {
  std::string name(text::trimSpace(skill));
  if (name.empty()) return Error("skill name is required", ErrorKind::Invalid);
  std::vector<std::string> args{"init", "--skilldir", skillDir};
  if (name == "worklog") return worklog::Run({"-logdir", worklogDir, "init", "--skilldir", skillDir, "--logdir", worklogDir});
  if (name == "vedudodi") return vedudodi::Run(args);
  if (name == "ofdoc") return ofdoc::Run(args);
  if (name == "docsearch") return docsearch::Run(args);
  if (name == "financing-ledger") {
    return financing::Run({"--datadir", financeDataDir, "init", "--skilldir", skillDir, "--datadir", financeDataDir});
  }
  return Error("unsupported skill " + quote(name), ErrorKind::Invalid);
}

}  // namespace

// The name must already be in lower case. An unknown name gives empty text, which is how a missing
// memory/MEMORY.md starts out as an empty file.
std::string defaultWorkspaceFileContent(std::string_view lowerName) {
  if (lowerName == "agent.md") return std::string(embedded("workspace/AGENT.md"));
  if (lowerName == "soul.md") return std::string(embedded("workspace/SOUL.md"));
  if (lowerName == "user.md") return std::string(embedded("workspace/USER.md"));
  if (lowerName == "heartbeat.md") return std::string(embedded("workspace/HEARTBEAT.md"));
  if (lowerName == "jobs.json") return "{\n  \"version\": 1,\n  \"jobs\": []\n}";
  return "";
}

// Decides by the ending of the file name or by a scripts or bin folder anywhere on the path. The
// copy passes paths relative to the skill, so "bin/tool" has no slash in front and needs the
// starts_with tests.
bool isExecutableEmbeddedFile(std::string_view p) {
  std::string_view last = p.substr(p.rfind('/') == std::string_view::npos ? 0 : p.rfind('/') + 1);
  for (std::string_view ext : {".sh", ".py", ".bash", ".zsh"}) {
    if (last.ends_with(ext)) return true;
  }
  return p.starts_with("scripts/") || p.find("/scripts/") != std::string_view::npos || p.starts_with("bin/") ||
         p.find("/bin/") != std::string_view::npos;
}

// The embedded tree decides whether each path is a file or a folder: whatever of the other kind
// stands there is removed first, a folder with all it holds. Other files at the destination that
// the tree does not name stay.
Status forceCopyEmbeddedDirectory(std::string_view source0, std::string_view destination0) {
  std::string_view s = text::trimSpace(source0), d = text::trimSpace(destination0);
  if (s.empty() || d.empty()) return Error("source and destination directories are required", ErrorKind::Invalid);
  const std::string source = path::clean(s), destination = path::clean(d);
  // Directories and files below the source, in name order (depth first).
  std::set<std::string> dirs, files;
  for (const auto& f : embeddedFiles()) {
    // The added slash keeps "skills/ab" from also taking in "skills/abc/x".
    if (!f.path.starts_with(source + "/")) continue;
    std::string rel(f.path.substr(source.size() + 1));
    files.insert(rel);
    // Each slash ends one parent folder: "a/b/c.txt" adds "a" and "a/b".
    for (size_t slash = rel.find('/'); slash != std::string::npos; slash = rel.find('/', slash + 1)) {
      dirs.insert(rel.substr(0, slash));
    }
  }
  if (files.empty()) return Error("source is not a directory: " + source, ErrorKind::NotFound);
  if (auto st = fs::mkdirAll(destination, 0755); !st) return st;
  // Sorting puts "a" before "a/b", so a file standing where a folder belongs is replaced before
  // anything is written below it.
  std::set<std::string> all(dirs);
  all.insert(files.begin(), files.end());
  for (const std::string& rel : all) {
    const std::string target = path::join(destination, rel);
    if (dirs.count(rel)) {
      if (fs::exists(target) && !fs::isDir(target)) {
        if (auto st = fs::removeFile(target); !st) return st;
      }
      if (auto st = fs::mkdirAll(target, 0755); !st) return st;
      continue;
    }
    if (fs::isDir(target)) {
      if (auto st = fs::removeAll(target); !st) return st;
    }
    if (auto st = fs::mkdirAll(path::dir(target), 0755); !st) return st;
    const unsigned mode = isExecutableEmbeddedFile(rel) ? 0755 : 0644;
    if (auto st = fs::writeFileAtomic(target, embedded(source + "/" + rel), mode); !st) return st;
  }
  return {};
}

Status EnsurePicoclawWorkspace(const std::string& workspaceDir, const std::string& worklogDir,
                               const std::string& financeDataDir) {
  const std::string root = path::clean(workspaceDir);
  for (const char* dir : {"cron", "memory", "sessions", "state", "skills"}) {
    if (auto st = fs::mkdirAll(path::join(root, dir), 0755); !st) return st;
  }
  for (const char* rel : {"AGENT.md", "SOUL.md", "USER.md", "HEARTBEAT.md", "cron/jobs.json", "memory/MEMORY.md"}) {
    const std::string p = path::join(root, rel);
    const std::string lower = text::toLower(path::base(rel));
    struct stat st{};
    if (::stat(p.c_str(), &st) == 0) {
      if (S_ISDIR(st.st_mode)) return Error("expected file but found directory: " + p, ErrorKind::Invalid);
      // These three texts are restored on each run, so local edits to them do not last; the other
      // files are written only when missing.
      if (lower != "agent.md" && lower != "soul.md" && lower != "user.md") continue;
    } else if (errno != ENOENT) {
      // Any other error leaves open whether the file exists, so nothing is written over it.
      return sysError("stat", p, errno);
    }
    if (auto s = fs::mkdirAll(path::dir(p), 0755); !s) return s;
    if (auto s = fs::writeFileAtomic(p, defaultWorkspaceFileContent(lower), 0600); !s) return s;
  }
  // Default skills, each a directory of the embedded tree.
  std::set<std::string> skills;
  for (const auto& f : embeddedFiles()) {
    if (!f.path.starts_with("skills/")) continue;
    std::string_view rest = f.path.substr(7);
    // "skills/x/SKILL.md" gives "x"; a file lying directly in skills/ belongs to no skill and is
    // passed over.
    if (size_t slash = rest.find('/'); slash != std::string_view::npos) skills.emplace(rest.substr(0, slash));
  }
  for (const std::string& skill : skills) {
    if (auto st = forceCopyEmbeddedDirectory("skills/" + skill, path::join(root, "skills/" + skill)); !st) {
      return wrap(st.error(), "sync default skill " + quote(skill));
    }
  }
  // Comes after the copying, which would otherwise write over embedded files that an init had
  // changed. A name added here also needs a branch in runSkillInit, or the whole setup ends with
  // an error.
  for (const char* skill : {"worklog", "vedudodi", "ofdoc", "financing-ledger", "docsearch"}) {
    if (auto st = runSkillInit(skill, path::join(root, std::string("skills/") + skill), worklogDir, financeDataDir); !st) {
      return wrap(st.error(), "init skill " + quote(skill));
    }
  }
  return {};
}

}  // namespace zelvo::picoclaw
