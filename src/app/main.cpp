// Entry point: a skill command, or the desktop application.

#include <array>

#include "app/launch.hpp"
#include "settings/skill_defaults.hpp"
#include "desktop/desktop_start.hpp"
#include "mcp/mcp_server.hpp"
#include "core/unicode.hpp"
#include "platform/console.hpp"
#include "skills/docsearch/docsearch.hpp"
#include "skills/financing/ledger.hpp"
#include "skills/ofdoc/ofdoc.hpp"
#include "skills/vedudodi/vedudodi.hpp"
#include "skills/worklog/worklog.hpp"

namespace {

using zelvo::app::Args;
using zelvo::app::SkillEntry;

// These wrappers give each skill's Run the exact signature that SkillEntry::handler points to.
zelvo::Status runWorklog(const Args& args) { return zelvo::worklog::Run(args); }
zelvo::Status runOfdoc(const Args& args) { return zelvo::ofdoc::Run(args); }
zelvo::Status runVedudodi(const Args& args) { return zelvo::vedudodi::Run(args); }
zelvo::Status runFinancing(const Args& args) { return zelvo::financing::Run(args); }
zelvo::Status runDocsearch(const Args& args) { return zelvo::docsearch::Run(args); }

// The middle column is the prepare step; null passes the arguments on unchanged. Names should stay
// unique, because the lookup stops at the first match.
constexpr std::array kSkills{
    SkillEntry{"worklog", zelvo::app::withDefaultWorklogDir, runWorklog},
    SkillEntry{"vedudodi", nullptr, runVedudodi},
    // The name its SKILL.md and the dispatcher's error text use.
    SkillEntry{"onlytext", nullptr, runVedudodi},
    SkillEntry{"ofdoc", nullptr, runOfdoc},
    SkillEntry{"financing-ledger", zelvo::app::withDefaultFinanceDataDir, runFinancing},
    SkillEntry{"docsearch", zelvo::app::withDocsearchDefaults, runDocsearch},
};

}  // namespace

// Each stage sees only what the one before left over. "zelvo --background" leaves no arguments
// once the flag is removed, so the later stages decline it and the desktop starts with background
// set.
int main(int argc, char** argv) {
  zelvo::platform::prepareStandardStreams();
  zelvo::app::Args args = zelvo::platform::programArguments(argc, argv);
  auto options = zelvo::app::extractAppLaunchOptions(args);
  if (auto help = zelvo::app::runHelpOrVersion(options.rest, ZELVO_VERSION, stdout, stderr); help.handled) {
    return help.exitCode;
  }
  // Must be caught before runCLICommand, which would log "mcp" as invalid and let the desktop
  // start. The word itself is dropped from the arguments passed on.
  if (!options.rest.empty() && zelvo::text::trimSpace(options.rest[0]) == "mcp") {
    return zelvo::mcp::runMcpCommand(zelvo::app::Args(options.rest.begin() + 1, options.rest.end()), ZELVO_VERSION);
  }
  auto cli = zelvo::app::runCLICommand(kSkills, options.rest);
  // An unrecognised word arrives here unhandled and therefore still starts the desktop.
  if (cli.handled) return cli.exitCode;
  return zelvo::desktop::runDesktop(options.background);
}
