#pragma once
// What the four skills share for their `init` subcommand: locating the
// running executable, choosing and writing SKILL.md, and the command block
// that tells the agent how to call the skill.

#include <cstdio>
#include <functional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/error.hpp"
#include "core/json_record.hpp"

namespace zelvo::kit {

struct InitPayload {
  std::string path;    // the SKILL.md written
  std::string binary;  // the executable the SKILL.md tells the agent to run
  static constexpr std::string_view kJsonName = "InitPayload";
  static constexpr auto jsonFields() {
    return std::make_tuple(json::field("path", &InitPayload::path), json::field("binary", &InitPayload::binary));
  }
};

// The running executable with symbolic links resolved (the path as first
// obtained when resolving fails); "resolve executable: ..." when unknown.
Result<std::string> ResolveExecutablePath();

// skillPath when given, else skillDir/SKILL.md; both trimmed first.
Result<std::string> ResolveSkillOutputPath(std::string_view skillDir, std::string_view skillPath);

// Creates the parent directories (0755) and replaces the file (0644).
Result<std::string> WriteSkillFile(const std::string& path, std::string_view content);

// The executable in double quotes, inner double quotes escaped.
std::string QuoteExecutable(std::string_view exe);

// The executable in double quotes for a POSIX shell: ", \, $ and ` escaped.
std::string QuoteExecutableForShell(std::string_view exe);

// Lines of a command block: the variable assignment, then one call per command.
// "windows" writes PowerShell ("$V = "exe"", "& $V skill name cmd"), any other
// platform a POSIX shell ("V="exe"", "\"$V\" skill name cmd").
std::vector<std::string> ZelvoSkillCommandLines(std::string_view platform, std::string_view variable,
                                                std::string_view exe, std::string_view skill,
                                                const std::vector<std::string>& commands);

// The init subcommand of one skill.
struct InitSpec {
  // Extra directory option of the skill ("logdir", "datadir") and its usage
  // text; empty for none.
  std::string dirOption;
  std::string dirUsage;
  // The skill's global directory option given before the subcommand; used
  // when the init option is blank.
  std::string globalDir;
  // SKILL.md text for the executable path and the data directory.
  std::function<std::string(const std::string& exe, const std::string& dataDir)> render;
};

// Parses the init options and writes SKILL.md; returns what init prints: the
// written path, or the InitPayload as JSON with --json, and a line feed.
Result<std::string> RunInitText(const std::vector<std::string>& args, const InitSpec& spec);
// The same, printing the result on out.
Status RunInit(const std::vector<std::string>& args, const InitSpec& spec, std::FILE* out = stdout);

// SKILL.md texts: the lines joined by single line feeds, none at the end.
std::string JoinLines(const std::vector<std::string>& lines);

// A skill's global directory option (-name DIR, --name DIR, -name=DIR) where
// a user put it after the subcommand: taken out of args; "" when absent.
Result<std::string> TakeDirOption(std::vector<std::string>& args, std::string_view name);

// Writes text to out in one piece (results of the skill commands).
void PrintResult(std::FILE* out, std::string_view text);

// What write prints, captured in a file of the user's temporary directory
// (the C library's anonymous temporary file lives in the drive's root on
// Windows, where a user may not write); write's error when it fails.
Result<std::string> CaptureOutput(const std::function<Status(std::FILE*)>& write);

}  // namespace zelvo::kit
