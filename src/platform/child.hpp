#pragma once
// Long-running children whose output arrives line by line, and ending a
// process that is named by a file rather than started by us.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <condition_variable>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/context.hpp"
#include "core/error.hpp"

namespace zelvo::proc {

enum class Stream { Stdout, Stderr };
std::string_view streamName(Stream s);  // "stdout", "stderr"

// Called from the reader threads; the two streams of one child may overlap.
using LineFunc = std::function<void(Stream, std::string_view line)>;

// Standard input written while the child runs (a conversation over pipes).
// runLines opens it when the child starts and closes it when the child has
// ended; writes from any thread arrive whole and in order.
class ChildInput {
 public:
  ChildInput() = default;
  ChildInput(const ChildInput&) = delete;
  ChildInput& operator=(const ChildInput&) = delete;
  ~ChildInput();
  // Blocks until the child has started and all of bytes is in the pipe; an
  // error once the child has stopped reading or ended, or could not start.
  Status write(std::string_view bytes);
  // The child sees the end of its input.
  void close();

  // For runLines: the pipe's write end, handed over and taken back.
  void attach(std::intptr_t handle);
  void detach();

 private:
  std::mutex mu_;
  std::condition_variable attached_;
  std::intptr_t handle_ = -1;
  bool closed_ = false;
};

struct LineRunOptions {
  std::vector<std::string> env;  // the whole environment, "NAME=value"
  std::string input;             // standard input; empty: the null device
  std::shared_ptr<ChildInput> feed;  // instead of input: written while it runs
  size_t maxLine = 65536;        // a longer line arrives in pieces of this size
  // A group of its own (Linux): the terminal's signals pass it by. Without
  // one, whatever kills our group kills it too.
  bool ownGroup = true;
};

struct ExitInfo {
  int code = 0;    // exit status when it exited
  int signal = 0;  // the signal that ended it, or 0
  bool success() const { return code == 0 && signal == 0; }
  // "exit status 3", "signal: killed"
  std::string describe() const;
};

// Starts path with args (in a process group of its own unless options say
// not) and returns when it has ended and both outputs are drained. When ctx
// ends first the child (and its own group) is killed. A line ends at a line
// feed; a carriage return before it is dropped; a last unterminated line
// counts. Errors only for a child that could not be started.
Result<ExitInfo> runLines(const Context& ctx, const std::string& path, const std::vector<std::string>& args,
                          const LineRunOptions& options, const LineFunc& onLine);

// The process id of this process.
int currentPid();

// What can be learned of a live process without owning it.
struct ProcessFacts {
  std::string executable;  // resolved path of its program ("... (deleted)" when unlinked)
  std::string name;        // short command name
  std::vector<std::string> environment;
};

enum class KillOutcome { Killed, Gone, NotMatching };

// Kills pid with SIGKILL, but only when isMeant accepts its facts; the check
// and the kill are bound to the same process, so a recycled id is never hit.
// Waits up to wait for it to end. A process that does not exist is Gone.
Result<KillOutcome> killProcessIf(int pid, const std::function<bool(const ProcessFacts&)>& isMeant,
                                  std::chrono::milliseconds wait);

// Calls onExit once, from a thread of its own, when the process ends.
// NotFound when there is no such process; other errors when it cannot be
// watched.
Status watchProcessExit(int pid, std::function<void()> onExit);

// Whether a process with this id exists (it may belong to another user).
bool processExists(int pid);
// Its short command name, empty when it cannot be read.
std::string processName(int pid);

}  // namespace zelvo::proc
