#pragma once
// Which skill command lines the agent may run. The model's text is never
// trusted: the program is always the executable the launcher named, only the
// skills' working subcommands and their known options pass, and every path
// argument goes through the file sandbox and reaches the skill resolved.

#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "command_line.hpp"
#include "file_sandbox.hpp"

namespace zelvo::gateway {

struct VettedCommand {
  std::string program;            // always the launcher's executable
  std::vector<std::string> args;  // "skill", the skill, its subcommand, options as --name=value
  std::vector<std::string> writes;  // the resolved files it may write (shown to the user when made)
};

// executable: the skill program the launcher named (its path as the command
// blocks write it). A refusal says why, for the model to read.
Result<VettedCommand> vetSkillCommand(std::string_view line, const std::string& executable, const FileSandbox& files,
                                      Shell shell = kPlatformShell);

}  // namespace zelvo::gateway
