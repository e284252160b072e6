#pragma once
// Runs a program (normally the built zelvo) and captures what it did.

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace zelvo::test {

struct RunResult {
  int status = -1;  // exit status; 128+signal when killed by a signal
  std::string out;
  std::string err;
};

// A private directory of this test process that the programs we run get as
// XDG_RUNTIME_DIR (and, below it, XDG_CONFIG_HOME) unless a test names its own.
const std::string& privateUserDirs();

// Changes to our environment: a value sets, nullopt unsets.
using EnvChanges = std::map<std::string, std::optional<std::string>>;
// Our environment with the changes, as "NAME=value" entries.
std::vector<std::string> environmentWith(const EnvChanges& changes);

struct RunOptions {
  std::string cwd{};                                      // "" keeps ours
  EnvChanges env{};
  std::string input{};                                    // standard input
  int timeoutSeconds = 60;
  // Asks the program to end (SIGTERM) once its standard error holds this.
  std::string terminateWhenErrHas{};
};

RunResult runProgram(const std::string& program, const std::vector<std::string>& args,
                     const RunOptions& options = {});

// Starts a program in the background: no input, both outputs appended to
// logPath. Returns its process id.
int startProgram(const std::string& program, const std::vector<std::string>& args, const std::string& logPath,
                 const EnvChanges& env = {});

// The built zelvo executable.
std::string zelvoBinary();
RunResult runZelvo(const std::vector<std::string>& args, const RunOptions& options = {});

// Log lines without their "YYYY/MM/DD HH:MM:SS " prefix; fails the test when
// a line lacks it.
std::vector<std::string> logLines(const std::string& err);

}  // namespace zelvo::test
