#pragma once
// Running outside programs: argument vectors only (no shell), optional input,
// both outputs captured with a size cap, a time limit after which the child is
// killed, and the child always reaped.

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
};

struct RunResult {
  int exitStatus = 0;  // 128+signal when killed by a signal
  std::string out, err;
};

// The program's path on the executable search path, or nothing.
std::optional<std::string> lookPath(const std::string& program);

// Errors: the program could not start; it ran over its time ("%s timed out
// after %ds"); its output passed the cap. A non-zero exit is a result.
Result<RunResult> run(const std::string& path, const std::vector<std::string>& args, const RunOptions& options = {});

}  // namespace zelvo::proc
