// Entry point: a skill command, or the desktop application.

#include <array>

#include "app/desktop.hpp"
#include "app/launch.hpp"

namespace {

using zelvo::app::SkillEntry;

// Skills join this table as they land.
constexpr std::array<SkillEntry, 0> kSkills{};

}  // namespace

int main(int argc, char** argv) {
  zelvo::app::Args args(argv + (argc > 0 ? 1 : 0), argv + argc);
  auto options = zelvo::app::extractAppLaunchOptions(args);
  auto cli = zelvo::app::runCLICommand(kSkills, options.rest);
  if (cli.handled) return cli.exitCode;
  return zelvo::app::runDesktop(options);
}
