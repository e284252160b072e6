#pragma once
// Running outside programs: argument vectors only (no shell), optional input,
// both outputs captured with a size cap, a time limit after which the child is
// killed, and the child always reaped.

#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "core/error.hpp"

namespace zelvo::proc {

struct RunOptions {
  std::string input{};
  std::chrono::milliseconds timeout{60000};
  size_t maxOutput = 64u << 20;
  // Past maxOutput: keep the first maxOutput bytes of each stream instead of failing.
  bool truncateOutput = false;
  std::string cwd{};  // "" keeps ours
  // Set from another thread: the child is killed (within 200 ms) and the run fails as cancelled.
  const std::atomic<bool>* cancel = nullptr;
  // Above this much resident memory the child is killed and the run fails
  // ("%s used more than %d MiB of memory"); 0: no bound.
  size_t maxMemory = 0;
};

struct RunResult {
  int exitStatus = 0;  // 128+signal when killed by a signal
  std::string out, err;
  bool outTruncated = false, errTruncated = false;
};

// The calling thread yields to everything else on the machine (background
// work that the user should never feel: its disk reads too, where the system
// can tell).
void lowerThreadPriority();

// The program's path on the executable search path, or nothing.
std::optional<std::string> lookPath(const std::string& program);

// Starts argv[0] (an absolute path) in a session of its own, its standard
// streams on /dev/null, not waited for: it outlives this process.
Status startDetached(const std::vector<std::string>& argv);
// Starts a script of the system's shell (sh here, cmd for a batch file) the
// same way; its path may hold any character the file system allows.
Status startScriptDetached(const std::string& script);

inline Error tooMuchMemory(const std::string& path, size_t limit) {
  const size_t slash = path.find_last_of("/\\");
  return Error((slash == std::string::npos ? path : path.substr(slash + 1)) + " used more than " +
                   std::to_string(limit >> 20) + " MiB of memory",
               ErrorKind::Invalid);
}

// Errors: the program could not start; it ran over its time ("%s timed out
// after %ds"); its output passed the cap. A non-zero exit is a result.
Result<RunResult> run(const std::string& path, const std::vector<std::string>& args, const RunOptions& options = {});

}  // namespace zelvo::proc
