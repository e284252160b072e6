#pragma once
// The worklog skill: `zelvo skill worklog [-logdir DIR] <subcommand> ...`.

#include <cstdio>
#include <string>
#include <vector>

#include "core/error.hpp"

namespace zelvo::worklog {

using Args = std::vector<std::string>;

// Runs the command; the result goes to out (standard output), nothing on error.
Status Run(const Args& args, std::FILE* out = stdout);

// The subcommands, each with the log directory and its own arguments; they
// return the text to print.
Result<std::string> cmdEnsureYear(const std::string& logDir, const Args& args);
Result<std::string> cmdGet(const std::string& logDir, const Args& args);
Result<std::string> cmdMonth(const std::string& logDir, const Args& args);
Result<std::string> cmdAdd(const std::string& logDir, const Args& args);
Result<std::string> cmdSet(const std::string& logDir, const Args& args);
Result<std::string> cmdDelete(const std::string& logDir, const Args& args);
Result<std::string> cmdBulkAdd(const std::string& logDir, const Args& args);
Result<std::string> cmdSearch(const std::string& logDir, const Args& args);
Result<std::string> cmdProjectSummary(const std::string& logDir, const Args& args);
Result<std::string> cmdReport(const std::string& logDir, const Args& args);
// The report straight to out (it may be long: nothing of it is held whole).
Status cmdReportTo(const std::string& logDir, const Args& args, std::FILE* out);
Result<std::string> cmdInit(const std::string& logDir, const Args& args);

// The SKILL.md text for the executable and the log root.
// platform: "windows" (PowerShell) or another (POSIX shell).
std::string worklogSkillMarkdown(const std::string& exe, const std::string& logRoot, const std::string& platform);
// "& \"exe\" skill worklog" on "windows", without "& " elsewhere.
std::string worklogCommandPrefix(const std::string& exe, const std::string& platform);

// Standard input for bulk-add --stdin (tests replace it).
extern std::FILE* gStdin;

}  // namespace zelvo::worklog
