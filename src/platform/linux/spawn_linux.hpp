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
// A non-empty cwd is the child's working directory. Nothing else of ours is
// inherited: descriptors from 3 up are closed in the child.
Result<pid_t> spawn(const std::string& path, const std::vector<std::string>& args, char* const* envp, int in, int out,
                    int err, bool ownGroup, const std::string& cwd = {});

// pipe2 with O_CLOEXEC. A few descriptors are held in reserve from the first
// call on: when the process has run out, they are given up for this pipe, so
// the supervisor can still start a program while a flood holds the rest.
int makePipe(int fds[2]);

}  // namespace zelvo::proc::detail
