#pragma once
// A skill command line as the model copies it from a SKILL.md command block:
// split into words by the shell's quoting rules, but never given to a shell.
// Anything a shell would expand or redirect is refused instead of guessed.

#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/os.hpp"

namespace zelvo::gateway {

// The one variable a command may use; the command blocks assign it the
// executable's quoted path.
inline constexpr std::string_view kZelvoBinVariable = "CURRENT_ZELVO_BIN";

// The shell whose quoting a command block is written for: POSIX sh, or
// PowerShell on Windows ("& $CURRENT_ZELVO_BIN skill ...", backslashes
// literal, the backtick escaping).
enum class Shell { Posix, PowerShell };
inline constexpr Shell kPlatformShell = platform::kOsName == "windows" ? Shell::PowerShell : Shell::Posix;

// Words of line. "$CURRENT_ZELVO_BIN" (or "${...}") becomes binValue; any
// other expansion, a pipe, a redirection, a command separator, a glob (sh)
// or a second line is an error that says what was refused.
Result<std::vector<std::string>> splitCommandLine(std::string_view line, std::string_view binValue,
                                                  Shell shell = kPlatformShell);

}  // namespace zelvo::gateway
