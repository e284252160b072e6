#pragma once
// The agent's file tools: reading, listing, writing and editing files, only
// inside the workspace and the directories the application allows.

#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/os.hpp"

namespace zelvo::gateway {

class FileSandbox {
 public:
  struct Limits {
    size_t readBytes = 256 * 1024;        // read_file shows this much
    size_t editBytes = 16u << 20;         // edit_file works on files up to this size
    size_t listEntries = 1000;            // list_dir shows this many
    size_t writeBytes = 16u << 20;        // write_file and edit_file write at most this much
    size_t historyVersions = 20;          // former versions kept per file
  };
  struct Rules {
    // The workspace's prompt files (AGENT.md, SOUL.md, …) and skills/ are
    // instructions to the agent: readable, never written by a tool.
    bool workspaceInstructions = true;
    // Names starting with "." below a root (.ssh, .bashrc, .history) are out
    // of reach altogether.
    bool hideDotNames = false;
    // A file of the allowed directories (not the workspace) that a write or
    // an edit replaces keeps its former version in .history beside it.
    bool keepHistory = true;
  };
  // roots: the workspace first, then the allowed directories; guarded:
  // files and directories inside the roots that stay out of reach (the
  // gateway's settings, keys, sessions and logs). Each is resolved once (one
  // that does not exist yet is kept as written).
  FileSandbox(std::vector<std::string> roots, Limits limits, std::vector<std::string> guarded, Rules rules);
  FileSandbox(std::vector<std::string> roots, Limits limits, std::vector<std::string> guarded = {})
      : FileSandbox(std::move(roots), limits, std::move(guarded), Rules()) {}
  explicit FileSandbox(std::vector<std::string> roots) : FileSandbox(std::move(roots), Limits{}) {}

  // The real path (symbolic links resolved) of requested inside a root. A
  // relative path is taken from the workspace. ".." is refused outright, and
  // so is a real path outside every root or inside a guarded one.
  Result<std::string> resolve(std::string_view requested) const;
  // As resolve, for a file to be written: a root itself, the workspace's
  // instructions and the kept versions (.history) are refused too.
  Result<std::string> resolveWritable(std::string_view requested) const;

  // Text of the file, cut at readBytes with a note of what was left out.
  Result<std::string> read(std::string_view requested) const;
  // A JSON array of {name, type, size}, sorted by name.
  Result<std::string> list(std::string_view requested) const;
  // Creates parent directories as needed; replaces the file whole. The file
  // keeps its permission bits less any run bit, or gets 0644.
  Result<std::string> write(std::string_view requested, std::string_view content) const;
  // Adds content at the end (the file is created when missing), written
  // whole like a write, so a reader never sees half of it.
  Result<std::string> append(std::string_view requested, std::string_view content) const;
  // Replaces the one occurrence of oldText.
  Result<std::string> edit(std::string_view requested, std::string_view oldText, std::string_view newText) const;

  const std::vector<std::string>& roots() const { return roots_; }
  // Further roots the tools may read and list but never write (the user's
  // document folders: finding and reading a document is the point).
  void addReadOnlyRoots(const std::vector<std::string>& dirs);

 private:
  bool isGuarded(const std::string& real) const;
  Status refuseReadOnly(const std::string& real, std::string_view requested) const;
  // Copies the file's current bytes into .history before it is replaced.
  Status keepFormerVersion(const std::string& real) const;
  Status replace(const std::string& real, std::string_view content) const;
  std::vector<std::string> roots_, guarded_, readOnly_;
  Limits limits_;
  Rules rules_;
};

// The dated former versions of file (newest first), as names inside
// historyDir(file); a restore is an ordinary write of one of them.
std::string historyDir(const std::string& file);
std::vector<std::string> listHistory(const std::string& file);
// Saves the current bytes of file as a new version and drops the oldest
// beyond keep. Nothing to save (no file) is fine.
Status saveHistoryVersion(const std::string& file, size_t keep);

// The trimmed items of a list separated by sep, blanks dropped.
std::vector<std::string> splitList(std::string_view list, char sep);
// The directories of a PATH-style list ("a:b" here), blanks dropped.
inline std::vector<std::string> splitPathList(std::string_view list) {
  return splitList(list, platform::kPathListSeparator);
}

}  // namespace zelvo::gateway
