/*
 * Decides from the command line whether to print something, run one skill or leave the start to
 * the caller. extractAppLaunchOptions strips the background flag first; runHelpOrVersion and
 * runCLICommand then look at the first argument that remains. Both answer with a CLIResult:
 * handled false means the caller goes on, and exitCode counts only when handled is true. Skill
 * commands end in runZelvoSkillCommand, which looks up the table, adjusts the arguments, runs the
 * handler and turns its Status into an exit code.
 */
#include "app/launch.hpp"

#include "settings/zelvo_config.hpp"
#include "core/format.hpp"
#include "core/log.hpp"
#include "core/unicode.hpp"

namespace zelvo::app {

std::string usageText() {
  return "Usage:\n"
         "  zelvo                    start the desktop application: the agent gateway, its page and the\n"
         "                           tray (without a display it prints the page's address)\n"
         "  zelvo --background       start it in the tray, without opening the window\n"
         "  zelvo skill <name> ...   run one skill and exit:\n"
         "      worklog              one Markdown work log per year: add, get, set, delete, month, search,\n"
         "                           project-summary, report (周报, 月报), bulk-add, ensure-year\n"
         "      vedudodi             Office, PDF and image documents to Markdown (also named onlytext)\n"
         "      ofdoc                Markdown to an official document (DOCX): convert, check\n"
         "      financing-ledger     one financing ledger per company: add, query, read_from_excel\n"
         "      docsearch            a full-text index of chosen document folders: index, search, status\n"
         "  zelvo mcp [--root DIR]   serve the skills as MCP tools over standard input and output\n"
         "                           (paths inside DIR, by default the home directory)\n"
         "  zelvo -h | --help        this text\n"
         "  zelvo --version          the version\n"
         "\n"
         "A skill's own options: zelvo skill <name> <subcommand> -h\n";
}

// Examines the first argument only, so the -h in "skill worklog -h" is left for the skill itself.
CLIResult runHelpOrVersion(const Args& rest, std::string_view version, std::FILE* out, std::FILE* err) {
  if (rest.empty()) return {false, 0};
  const std::string_view first = text::trimSpace(rest[0]);
  if (first == "-h" || first == "--help" || first == "-help" || first == "/?") {
    std::fputs(usageText().c_str(), out);
    return {true, 0};
  }
  if (first == "--version" || first == "-version" || first == "-V") {
    // A string_view need not end in a null character, so its length is passed along as the
    // precision.
    std::fprintf(out, "zelvo %.*s\n", static_cast<int>(version.size()), version.data());
    return {true, 0};
  }
  // Has to follow the known options, which begin with a dash too.
  if (first.starts_with("-")) {
    std::fprintf(err, "zelvo: unknown option %s\n\n%s", std::string(first).c_str(), usageText().c_str());
    return {true, 2};
  }
  return {false, 0};
}

// The flag is taken out wherever it stands, even among a skill's own arguments.
LaunchOptions extractAppLaunchOptions(const Args& args) {
  LaunchOptions opts;
  for (const std::string& a : args) {
    if (text::trimSpace(a) == "--background") {
      opts.background = true;
    } else {
      opts.rest.push_back(a);
    }
  }
  return opts;
}

// A missing skill name is handled with exit code 1, but an unknown first word is only logged and
// reported as not handled, so the caller still carries on.
CLIResult runCLICommand(SkillTable table, const Args& rest) {
  if (rest.empty()) return {false, 0};
  if (text::trimSpace(rest[0]) == "skill") {
    if (rest.size() < 2) {
      log::line("Missing zelvo skill name; valid zelvo skills: " + std::string(kValidSkills));
      return {true, 1};
    }
    // Skips the word "skill" and the name: {"skill", "worklog", "add"} runs worklog with {"add"}.
    Args skillArgs(rest.begin() + 2, rest.end());
    return {true, runZelvoSkillCommand(table, rest[1], skillArgs)};
  }
  log::line("Invalid zelvo arguments: " + formatList(rest));
  return {false, 0};
}

// The name must match an entry exactly, letter case included, and the first match wins.
int runZelvoSkillCommand(SkillTable table, const std::string& name, const Args& args) {
  const SkillEntry* entry = nullptr;
  for (const SkillEntry& e : table) {
    if (e.name == name) {
      entry = &e;
      break;
    }
  }
  // Holds what the handler receives and what the failure line prints, so the log shows the
  // adjusted arguments.
  Args handed = args;
  Status result;
  if (!entry) {
    result = Error("Unsupported skill " + quote(name) + "; valid zelvo skills: " + std::string(kValidSkills),
                   ErrorKind::Invalid);
  } else {
    if (entry->prepare) {
      auto prepared = entry->prepare(args);
      if (prepared) {
        handed = std::move(*prepared);
      } else {
        // Nothing was handed over, so the failure line lists no arguments.
        handed.clear();
        result = prepared.error();
      }
    }
    // A fresh Status counts as success, so the handler is skipped only when prepare failed.
    if (result) result = entry->handler(handed);
  }
  if (!result) {
    log::line("Run: " + name + " " + formatList(handed) + " fail:" + result.error().message() + "\n");
    return 1;
  }
  return 0;
}

}  // namespace zelvo::app
