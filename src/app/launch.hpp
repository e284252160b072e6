#pragma once
// The command-line side of the entry point: the background flag, the `skill`
// command and its dispatch table.

#include <cstdio>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "settings/zelvo_config.hpp"
#include "core/error.hpp"

namespace zelvo::app {

using Args = std::vector<std::string>;

struct LaunchOptions {
  bool background = false;
  Args rest;  // every other argument, unchanged and in order
};

// Removes every argument whose trimmed form is "--background".
LaunchOptions extractAppLaunchOptions(const Args& args);

struct SkillEntry {
  std::string_view name;
  // Adjusts the arguments before the handler runs; may be null.
  Result<Args> (*prepare)(const Args& args);
  Status (*handler)(const Args& args);
};
using SkillTable = std::span<const SkillEntry>;

inline constexpr std::string_view kValidSkills = "worklog, onlytext, ofdoc, financing-ledger";

struct CLIResult {
  bool handled = false;
  int exitCode = 0;
};

CLIResult runCLICommand(SkillTable table, const Args& rest);
// -h, --help and --version print the usage or the version to out (exit 0);
// any other option first prints the usage to err (exit 2). Neither starts
// the desktop; anything else is not handled here.
CLIResult runHelpOrVersion(const Args& rest, std::string_view version, std::FILE* out, std::FILE* err);
std::string usageText();
// Runs one skill; 0 on success, 1 (after a log line) on any error.
int runZelvoSkillCommand(SkillTable table, const std::string& name, const Args& args);

}  // namespace zelvo::app
