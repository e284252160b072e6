#pragma once
// The one way this platform layer starts a program.

#include <sys/types.h>

#include <string>
#include <vector>

#include "core/error.hpp"

namespace zelvo::proc::detail {

// Starts path with args (argument vector only, no shell) and the environment
// envp, with in, out and err as its descriptors 0, 1 and 2. The child starts
// with default signal handling and nothing blocked, whatever this process
// holds; with ownGroup it leads a process group of its own, so a terminal's
// Ctrl+C reaches only us. SIGPIPE is ignored here from the first call on: a
// child that stops reading must not take us down.
// A non-empty cwd is the child's working directory.
Result<pid_t> spawn(const std::string& path, const std::vector<std::string>& args, char* const* envp, int in, int out,
                    int err, bool ownGroup, const std::string& cwd = {});

}  // namespace zelvo::proc::detail
