#pragma once
// Owns the gateway process: the wish to have it running, starts through the
// launcher, health tests on its port, a guardian that restarts it, graceful
// and forced stops, and a report of every state change.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/context.hpp"
#include "core/error.hpp"
#include "core/time_text.hpp"
#include "core/worker_threads.hpp"
#include "picoclaw/config_store.hpp"
#include "picoclaw/launcher.hpp"

namespace zelvo::picoclaw {

enum class DaemonState { Stopped, Starting, Running, Stopping, Failed };
std::string_view daemonStateName(DaemonState s);  // "stopped", ...

struct DaemonStatus {
  DaemonState state = DaemonState::Stopped;
  std::optional<WallTime> startedAt, stoppedAt;  // nothing: the zero time
  std::string lastError;
  bool lastHealth = false;
};
// {"state":...,"started_at":...,"stopped_at":...,"last_error"?:...,"last_health":...}
std::string encodeDaemonStatus(const DaemonStatus& s);

using StartFunc = std::function<zelvo::Status(const Context&, const LogFunc&, const EnvMap&, const std::vector<std::string>&)>;
using RunFunc = std::function<Status(const Context&, std::string_view input, const LogFunc&, const EnvMap&,
                                     const std::vector<std::string>&, std::string& output)>;

struct DaemonOptions {
  std::vector<std::string> args;  // empty: "gateway", "--no-color"
  // Directories besides the workspace where the agent's file tools may work
  // (PICOCLAW_ALLOWED_DIRS); blanks are left out.
  std::vector<std::string> allowedDirs;
  // The program the agent's skill commands run (ZELVO_SKILL_BIN); empty:
  // this executable.
  std::string skillExecutable;
  // Zero or negative keeps the default.
  std::chrono::milliseconds stopTimeout{0}, guardianInterval{0}, healthInterval{0}, healthTimeout{0};
  LogFunc logFunc;
  std::function<void(const DaemonStatus&)> stateFunc;  // called with the manager's lock held
  // The launcher seams; empty: the embedded gateway.
  StartFunc startFn;
  RunFunc runFn;
  std::function<void()> cleanupFn;
};

class DaemonManager {
 public:
  // The guardian loop runs from construction until Cleanup.
  explicit DaemonManager(std::optional<PicoclawConfig> config, DaemonOptions options = {});
  // Ends the guardian and any run (its process is killed) and joins every thread.
  ~DaemonManager();
  DaemonManager(const DaemonManager&) = delete;
  DaemonManager& operator=(const DaemonManager&) = delete;

  zelvo::Status Start(const std::optional<Context>& parent);
  zelvo::Status Stop(const Context& ctx);
  zelvo::Status Reload(const Context& ctx);
  DaemonStatus Status() const;
  zelvo::Status WaitForReady(const Context& ctx);
  zelvo::Status RunCommand(const Context& ctx, const std::vector<std::string>& args, std::string& output);
  zelvo::Status RunCommandWithLog(const Context& ctx, const LogFunc& onLine, const std::vector<std::string>& args,
                                  std::string& output);
  void Cleanup();

  // The environment of every gateway process.
  EnvMap picoclawEnv() const;
  // Origins of the page that may open the chat socket (ZELVO_PAGE_ORIGINS),
  // for gateways started from now on.
  void setPageOrigins(std::vector<std::string> origins);
  // Folders the agent may read but not write (PICOCLAW_READ_DIRS), from the
  // next start on.
  void setReadOnlyDirs(std::vector<std::string> dirs);
  std::string pidFilePath() const;

 private:
  using Clock = std::chrono::steady_clock;
  struct Run {
    uint64_t generation = 0;
    Context ctx = Context::background();  // cancel ends the process
    Context done = Context::background(); // cancelled when the run has ended
  };

  zelvo::Status ensureDesiredState();
  zelvo::Status startProcess(const Context& parent);
  void runProcess(Run run, std::optional<Context> predecessorDone, std::vector<std::string> args);
  void watchHealth(Run run);
  bool isGatewayReachable() const;
  bool pidFileProcessAlive() const;
  void reconcileRuntimeState();
  void guardianLoop();
  zelvo::Status stopProcess(const Context& ctx, bool clearDesired);
  zelvo::Status waitDone(const Context& ctx, const std::optional<Context>& done) const;
  zelvo::Status forceStopFromPIDFile();
  zelvo::Status forceKillPID(int pid);
  void forwardLog(std::string_view stream, std::string_view line) const;
  void setStateLocked(DaemonState s);
  DaemonStatus statusLocked() const;
  void dropRunLocked();

  mutable std::shared_mutex mu_;
  std::optional<PicoclawConfig> config_;
  StartFunc startFn_;
  RunFunc runFn_;
  std::function<void()> cleanupFn_;
  std::vector<std::string> args_;
  std::vector<std::string> allowedDirs_;
  std::string skillExecutable_;
  std::vector<std::string> pageOrigins_, readOnlyDirs_;
  std::chrono::milliseconds stopTimeout_{15000}, guardianInterval_{5000}, healthInterval_{2000}, healthTimeout_{800};
  LogFunc logFunc_;
  std::function<void(const DaemonStatus&)> stateFunc_;

  DaemonState state_ = DaemonState::Stopped;
  std::optional<WallTime> startedAt_, stoppedAt_;
  std::optional<Error> lastErr_;
  bool lastHealth_ = false;
  bool desiredRunning_ = false;
  std::optional<Context> runParentCtx_;
  std::optional<Run> current_;         // the active run: its cancel and done
  uint64_t generation_ = 0;            // of the newest run ever started
  std::optional<Context> lastDone_;    // done of the newest run, for the next to wait on
  Context guardianCtx_ = Context::withCancel(Context::background());

  WorkerThreads workers_;
  std::jthread guardian_;
};

}  // namespace zelvo::picoclaw
