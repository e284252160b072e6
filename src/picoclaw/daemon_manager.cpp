/*
 * Keeps one gateway process running for as long as it is wanted, and stops, reloads and reports on
 * it. Start only records the wish and launches a run; each run has one worker that runs the
 * process and one that probes its health, and both report through the state guarded by mu_. A
 * guardian thread periodically compares that state with the gateway port and the pid file, and
 * starts again what has ended. Generation numbers keep superseded runs from touching the state,
 * and each run waits for its predecessor's done signal before it begins.
 */
#include "picoclaw/daemon_manager.hpp"

#include "skills/kit/skill_commands.hpp"

#include <algorithm>
#include <climits>
#include <mutex>

#include "core/json_value.hpp"
#include "core/json_writer.hpp"
#include "core/log.hpp"
#include "core/path.hpp"
#include "core/unicode.hpp"
#include "platform/child.hpp"
#include "platform/fs.hpp"
#include "core/net.hpp"
#include "core/os.hpp"
#include "skills/kit/skill_commands.hpp"

namespace zelvo::picoclaw {

namespace {

// Waits for a done signal while watching a context; the context's error when
// it ends first.
zelvo::Status waitEither(const Context& done, const Context& ctx) {
  while (!done.waitFor(std::chrono::milliseconds(10))) {
    if (auto e = ctx.err()) return *e;
  }
  return {};
}

struct PidPayload {
  long long pid = 0;
};

// Tells three cases apart: no file gives an empty optional, a file that cannot be read or parsed
// gives an error, and JSON null or an object without a numeric pid gives a payload with pid 0.
// Callers must therefore test for pid > 0.
Result<std::optional<PidPayload>> readPidFile(const std::string& path) {
  auto text = fs::readFile(path);
  if (!text) {
    if (text.error().is(ErrorKind::NotFound)) return std::optional<PidPayload>();
    return wrap(text.error(), "read pid file");
  }
  auto doc = json::parse(*text);
  if (!doc) return wrap(doc.error(), "parse pid file " + path);
  PidPayload p;
  if (doc->type == json::Value::Type::Object) {
    if (const json::Value* v = doc->find("pid"); v && v->type == json::Value::Type::Number) {
      try {
        p.pid = std::stoll(v->text);
      } catch (...) {
        return Error("parse pid file " + path + ": json: cannot unmarshal number " + v->text +
                     " into Go struct field .pid of type int");
      }
    }
  } else if (doc->type != json::Value::Type::Null) {
    return Error("parse pid file " + path + ": json: cannot unmarshal " + std::string(doc->kindName()) +
                 " into Go value of type picoclaw.pidFilePayload");
  }
  return std::optional<PidPayload>(p);
}

}  // namespace

std::string_view daemonStateName(DaemonState s) {
  switch (s) {
    case DaemonState::Stopped: return "stopped";
    case DaemonState::Starting: return "starting";
    case DaemonState::Running: return "running";
    case DaemonState::Stopping: return "stopping";
    case DaemonState::Failed: return "failed";
  }
  return "stopped";
}

// last_error is left out when there is none, while the other keys are written each time.
std::string encodeDaemonStatus(const DaemonStatus& s) {
  json::Writer w("");
  w.beginObject();
  w.key("state").string(daemonStateName(s.state));
  w.key("started_at").string(formatRFC3339Nano(s.startedAt));
  w.key("stopped_at").string(formatRFC3339Nano(s.stoppedAt));
  if (!s.lastError.empty()) w.key("last_error").string(s.lastError);
  w.key("last_health").boolean(s.lastHealth);
  w.endObject();
  return w.take();
}

// Fills in defaults for whatever the options leave empty: the embedded launcher for the functions,
// the gateway command for the arguments. Durations of zero or less leave the members' own defaults
// in place.
DaemonManager::DaemonManager(std::optional<PicoclawConfig> config, DaemonOptions options)
    : config_(std::move(config)) {
  if (options.startFn) {
    startFn_ = std::move(options.startFn);
  } else {
    startFn_ = [](const Context& ctx, const LogFunc& log, const EnvMap& env, const std::vector<std::string>& args) {
      return embeddedLauncher().StartWithEnv(ctx, log, env, args);
    };
  }
  if (options.runFn) {
    runFn_ = std::move(options.runFn);
  } else {
    runFn_ = [](const Context& ctx, std::string_view input, const LogFunc& log, const EnvMap& env,
                const std::vector<std::string>& args, std::string& out) {
      return embeddedLauncher().RunWithEnv(ctx, input, log, env, args, out);
    };
  }
  cleanupFn_ = options.cleanupFn ? std::move(options.cleanupFn) : [] { embeddedLauncher().Cleanup(); };
  for (auto& d : options.allowedDirs) {
    if (!text::isBlank(d)) allowedDirs_.push_back(std::move(d));
  }
  skillExecutable_ = !options.skillExecutable.empty() ? std::move(options.skillExecutable)
                                                      : kit::ResolveExecutablePath().value_or(std::string());
  args_ = options.args.empty() ? std::vector<std::string>{"gateway", "--no-color"} : options.args;
  using std::chrono::milliseconds;
  if (options.stopTimeout > milliseconds::zero()) stopTimeout_ = options.stopTimeout;
  if (options.guardianInterval > milliseconds::zero()) guardianInterval_ = options.guardianInterval;
  if (options.healthInterval > milliseconds::zero()) healthInterval_ = options.healthInterval;
  if (options.healthTimeout > milliseconds::zero()) healthTimeout_ = options.healthTimeout;
  logFunc_ = std::move(options.logFunc);
  stateFunc_ = std::move(options.stateFunc);
  // Must stay last: the thread starts at once and uses the functions, intervals and arguments set
  // above.
  guardian_ = std::jthread([this] { guardianLoop(); });
}

// The guardian is joined first, since a tick still running could otherwise launch a new run after
// the cancel below. mu_ is released before the workers are joined, because runProcess needs it to
// finish.
DaemonManager::~DaemonManager() {
  guardianCtx_.cancel();
  if (guardian_.joinable()) guardian_.join();
  {
    std::unique_lock lock(mu_);
    desiredRunning_ = false;
    if (current_) current_->ctx.cancel();
  }
  // A superseded run waits on its predecessor; cancelling every run and then
  // joining ends them all.
  workers_.joinAll();
}

// Takes mu_ itself for the two lists that can change later, so it must not be called with the lock
// held. Without a root directory the result is empty, and the process gets none of these
// variables.
EnvMap DaemonManager::picoclawEnv() const {
  if (!config_ || config_->rootDir.empty()) return {};
  EnvMap env{{"PICOCLAW_HOME", config_->rootDir},
             {"PICOCLAW_CONFIG", path::join(config_->rootDir, "picoclaw.json")},
             {"PICOCLAW_PARENT_PID", std::to_string(proc::currentPid())}};
  if (!allowedDirs_.empty()) {
    std::string list;
    for (const auto& d : allowedDirs_) list += (list.empty() ? "" : std::string(1, platform::kPathListSeparator)) + d;
    env["PICOCLAW_ALLOWED_DIRS"] = list;
  }
  if (!skillExecutable_.empty()) env["ZELVO_SKILL_BIN"] = skillExecutable_;
  std::shared_lock lock(mu_);
  if (!readOnlyDirs_.empty()) {
    std::string list;
    for (const auto& d : readOnlyDirs_) list += (list.empty() ? "" : std::string(1, platform::kPathListSeparator)) + d;
    env["PICOCLAW_READ_DIRS"] = list;
  }
  if (!pageOrigins_.empty()) {
    std::string list;
    for (const auto& o : pageOrigins_) list += (list.empty() ? "" : ",") + o;
    env["ZELVO_PAGE_ORIGINS"] = list;
  }
  return env;
}

// The origins are read whenever picoclawEnv builds an environment, so a change reaches the next
// start or command; setReadOnlyDirs works the same way.
void DaemonManager::setPageOrigins(std::vector<std::string> origins) {
  std::unique_lock lock(mu_);
  pageOrigins_ = std::move(origins);
}

void DaemonManager::setReadOnlyDirs(std::vector<std::string> dirs) {
  std::unique_lock lock(mu_);
  readOnlyDirs_ = std::move(dirs);
}

std::string DaemonManager::pidFilePath() const {
  if (!config_ || config_->rootDir.empty()) return {};
  return path::join(config_->rootDir, ".picoclaw.pid");
}

void DaemonManager::forwardLog(std::string_view stream, std::string_view line) const {
  if (logFunc_) logFunc_(stream, line);
}

// Needs mu_ held exclusively. stateFunc_ runs under that lock, so it must not call Status or
// anything else that takes mu_. Callers set times, error and health first, because the snapshot
// passed on is taken here.
void DaemonManager::setStateLocked(DaemonState s) {
  state_ = s;
  if (stateFunc_) stateFunc_(statusLocked());
}

DaemonStatus DaemonManager::statusLocked() const {
  DaemonStatus st;
  st.state = state_;
  st.startedAt = startedAt_;
  st.stoppedAt = stoppedAt_;
  if (lastErr_) st.lastError = lastErr_->message();
  st.lastHealth = lastHealth_;
  return st;
}

DaemonStatus DaemonManager::Status() const {
  std::shared_lock lock(mu_);
  return statusLocked();
}

// Success means that a launch was begun or was not needed, not that the gateway answers;
// WaitForReady tells that. The parent context is kept so that the guardian can launch later runs
// under it.
zelvo::Status DaemonManager::Start(const std::optional<Context>& parent) {
  if (!parent) return Error("daemon parent context is nil");
  {
    std::unique_lock lock(mu_);
    runParentCtx_ = *parent;
    desiredRunning_ = true;
  }
  reconcileRuntimeState();
  return ensureDesiredState();
}

// Called by Start, Reload and the guardian alike. Stopped and Failed both lead to a launch while
// the daemon is wanted, which is how a gateway that ended by itself comes back.
zelvo::Status DaemonManager::ensureDesiredState() {
  std::optional<Context> parent;
  {
    std::shared_lock lock(mu_);
    if (!desiredRunning_) return {};
    if (!runParentCtx_) return Error("daemon parent context is nil");
    if (state_ == DaemonState::Running || state_ == DaemonState::Starting || state_ == DaemonState::Stopping) return {};
    // Copied out so that the shared lock is gone before startProcess takes the exclusive one;
    // taking it while still holding this one would deadlock.
    parent = runParentCtx_;
  }
  return startProcess(*parent);
}

zelvo::Status DaemonManager::startProcess(const Context& parent) {
  Run run;
  std::optional<Context> predecessor;
  std::vector<std::string> args;
  {
    std::unique_lock lock(mu_);
    // Tested again under the exclusive lock, since the guardian and a caller may both have passed
    // the check in ensureDesiredState. Only the first gets past this line.
    if (state_ == DaemonState::Running || state_ == DaemonState::Starting || state_ == DaemonState::Stopping) return {};
    run.generation = ++generation_;
    run.ctx = Context::withCancel(parent);
    // Built on the background context, not on parent: done must mean that the run has really
    // ended, and a cancelled parent would signal it too early.
    run.done = Context::withCancel(Context::background());
    // Swapped under the lock so that runs form a chain: each one waits for the run launched just
    // before it, even if that one was already given up.
    predecessor = lastDone_;
    lastDone_ = run.done;
    current_ = run;
    startedAt_ = std::chrono::system_clock::now();
    stoppedAt_.reset();
    lastErr_.reset();
    lastHealth_ = false;
    setStateLocked(DaemonState::Starting);
    args = args_;
  }
  workers_.spawn([this, run, predecessor, args = std::move(args)] { runProcess(run, predecessor, args); });
  workers_.spawn([this, run] { watchHealth(run); });
  return {};
}

// Runs on a worker and treats startFn_ as lasting for the life of the gateway: once it returns,
// the run is over and the state is settled.
void DaemonManager::runProcess(Run run, std::optional<Context> predecessorDone, std::vector<std::string> args) {
  // A given-up run may still be ending; two gateways never overlap.
  zelvo::Status result;
  bool started = true;
  if (predecessorDone && !waitEither(*predecessorDone, run.ctx)) {
    // Called off before it began; its end still has to follow the
    // predecessor's, which was ended when it was given up.
    started = false;
    // done must not be signalled while an older gateway lives. If A is still ending, B is called
    // off and C waits on B, then C starts only after A is gone.
    predecessorDone->wait();
  }
  if (started) {
    result = startFn_(run.ctx, [this](std::string_view s, std::string_view l) { forwardLog(s, l); }, picoclawEnv(),
                      args);
  }
  {
    std::unique_lock lock(mu_);
    // Only the newest run may change the state; a superseded one just ends.
    if (run.generation == generation_) {
      // Read before this run's context is cancelled below. An error from a run that was told to
      // stop is an ordinary end, so only an error in a live run leads to Failed.
      const bool live = !run.ctx.done();
      stoppedAt_ = std::chrono::system_clock::now();
      current_.reset();
      if (started && !result && live) {
        lastErr_ = result.error();
        setStateLocked(DaemonState::Failed);
      } else {
        setStateLocked(DaemonState::Stopped);
      }
    }
  }
  run.ctx.cancel();  // ends this run's health loop
  // Signalled last, after the state has been settled, so that stopProcess and the next run find it
  // up to date when they wake.
  run.done.cancel();
}

// Moves the run from Starting to Running at the first successful probe. Later failures only clear
// lastHealth_; leaving Running is up to runProcess, stopProcess or reconcileRuntimeState.
void DaemonManager::watchHealth(Run run) {
  const bool noGateway = !config_ || !config_->config || !config_->config->gateway;
  if (noGateway) {
    (void)run.ctx.waitFor(std::chrono::milliseconds(100));
    std::unique_lock lock(mu_);
    // With no gateway to probe, a run that is still Starting after a short wait counts as running.
    // The generation test keeps this from marking a newer run.
    if (run.generation == generation_ && state_ == DaemonState::Starting) {
      lastHealth_ = true;
      setStateLocked(DaemonState::Running);
    }
    return;
  }
  while (true) {
    // Probed without the lock, as a connection attempt can take up to healthTimeout_ and would
    // hold up Status and Stop meanwhile. The checks below then catch what changed in between.
    bool ok = isGatewayReachable();
    {
      std::unique_lock lock(mu_);
      if (run.generation != generation_ || state_ == DaemonState::Stopped || state_ == DaemonState::Failed) return;
      lastHealth_ = ok;
      if (ok && state_ == DaemonState::Starting) setStateLocked(DaemonState::Running);
    }
    if (run.ctx.waitFor(healthInterval_)) return;
  }
}

bool DaemonManager::isGatewayReachable() const {
  if (!config_ || !config_->config || !config_->config->gateway) return false;
  const auto& gw = *config_->config->gateway;
  // Without a host or a usable port the answer is false, and reconcileRuntimeState then depends on
  // the pid file alone.
  if (gw.host.empty() || gw.port <= 0) return false;
  return net::tcpReachable(net::joinHostPort(gw.host, gw.port), healthTimeout_);
}

// True when the pid file holds a positive id other than this process's own. A missing or
// unreadable file counts as false here, while forceStopFromPIDFile reports the unreadable one as
// an error.
bool DaemonManager::pidFileProcessAlive() const {
  std::string path = pidFilePath();
  if (path.empty()) return false;
  auto payload = readPidFile(path);
  if (!payload || !*payload) return false;
  long long pid = (*payload)->pid;
  return pid > 0 && pid != proc::currentPid();
}

// Needs mu_ held exclusively. It does not wait for the run to end; lastDone_ still refers to it,
// so the next run does the waiting.
void DaemonManager::dropRunLocked() {
  // A run given up while its process may still live is ended, so that the
  // next start cannot leave two gateways side by side.
  if (current_ && !current_->done.done()) current_->ctx.cancel();
  current_.reset();
  lastHealth_ = false;
  stoppedAt_ = std::chrono::system_clock::now();
  setStateLocked(DaemonState::Stopped);
}

// Both probes come before the lock because they do network and file work. Either sign of life is
// enough to keep a Starting or Running run; Stopped and Failed are left as they are.
void DaemonManager::reconcileRuntimeState() {
  const bool reachable = isGatewayReachable();
  const bool alive = pidFileProcessAlive();
  std::unique_lock lock(mu_);
  switch (state_) {
    case DaemonState::Running:
    case DaemonState::Starting:
      if (!reachable && !alive) dropRunLocked();
      break;
    case DaemonState::Stopping:
      // Also settles a stop that has no run left to wait for, for instance one that began in
      // Failed, where runProcess had already cleared current_.
      if (!current_ || current_->done.done() || (!reachable && !alive)) dropRunLocked();
      break;
    default:
      break;
  }
}

void DaemonManager::guardianLoop() {
  // Waits before each round, so the first check comes one interval after construction. A launch
  // error is ignored here, as the next round tries again.
  while (!guardianCtx_.waitFor(guardianInterval_)) {
    reconcileRuntimeState();
    (void)ensureDesiredState();
  }
}

// A deadline set by the caller is used as it is; otherwise stopTimeout_ bounds the wait. With no
// run to wait for it succeeds at once.
zelvo::Status DaemonManager::waitDone(const Context& ctx, const std::optional<Context>& done) const {
  if (!done) return {};
  if (ctx.deadline()) return waitEither(*done, ctx);
  return waitEither(*done, Context::withTimeout(ctx, stopTimeout_));
}

zelvo::Status DaemonManager::stopProcess(const Context& ctx, bool clearDesired) {
  // Cleared before the run is cancelled, or the guardian could start the gateway again behind the
  // stop. Reload passes false to keep the wish and the parent context.
  if (clearDesired) {
    std::unique_lock lock(mu_);
    desiredRunning_ = false;
    runParentCtx_.reset();
  }
  std::optional<Context> cancel, done;
  bool graceful = false;
  {
    std::unique_lock lock(mu_);
    switch (state_) {
      case DaemonState::Running:
      case DaemonState::Starting:
      case DaemonState::Failed:
        setStateLocked(DaemonState::Stopping);
        if (current_) cancel = current_->ctx, done = current_->done;
        graceful = true;
        break;
      case DaemonState::Stopping:
        // Another stop has already cancelled the run, so this call only joins in the waiting.
        if (current_) done = current_->done;
        graceful = true;
        break;
      default:
        break;
    }
  }
  if (!graceful) {
    // Even in Stopped a process named by the pid file may be left from earlier, so it is dealt
    // with here too.
    auto force = forceStopFromPIDFile();
    reconcileRuntimeState();
    return force;
  }
  if (cancel) cancel->cancel();
  auto waited = waitDone(ctx, done);
  // Done even after a clean wait, and also after a timed-out one, to end a process the pid file
  // still names. If only the wait failed, its error is returned although this step succeeded.
  auto force = forceStopFromPIDFile();
  reconcileRuntimeState();
  if (!waited && !force)
    return Error("graceful stop error: " + waited.error().message() + "; force stop error: " + force.error().message());
  if (!waited) return waited;
  return force;
}

zelvo::Status DaemonManager::Stop(const Context& ctx) { return stopProcess(ctx, true); }

zelvo::Status DaemonManager::forceStopFromPIDFile() {
  std::string path = pidFilePath();
  if (path.empty()) return {};
  auto payload = readPidFile(path);
  if (!payload) return payload.error();
  if (!*payload) return {};
  long long pid = (*payload)->pid;
  // Ids beyond INT32_MAX are left out because forceKillPID takes an int and the cast would change
  // them. In all these cases the file stays in place.
  if (pid <= 0 || pid == proc::currentPid() || pid > INT32_MAX) return {};
  auto kill = forceKillPID(static_cast<int>(pid));
  // The file is removed whether or not the kill worked, and a file that has vanished meanwhile is
  // fine. When both steps fail, the error names both.
  auto removed = fs::removeFile(path);
  if (!removed && !removed.error().is(ErrorKind::NotFound)) {
    if (!kill) {
      return Error("kill pid " + std::to_string(pid) + ": " + kill.error().message() +
                   "; remove pid file: " + removed.error().message());
    }
    return wrap(removed.error(), "remove pid file " + path);
  }
  if (!kill) return wrap(kill.error(), "kill pid " + std::to_string(pid));
  return {};
}

zelvo::Status DaemonManager::forceKillPID(int pid) {
  if (pid <= 0) return {};
  // Only our gateway for this root is ended: a recycled id or a gateway of
  // another installation is left alone.
  const std::string home = "PICOCLAW_HOME=" + (config_ ? config_->rootDir : std::string());
  auto isOurs = [&](const proc::ProcessFacts& f) {
    bool named = path::base(f.executable).find("picoclaw") != std::string::npos ||
                 f.name.find("picoclaw") != std::string::npos;
    bool sameHome = std::find(f.environment.begin(), f.environment.end(), home) != f.environment.end();
    return named && sameHome;
  };
  // The test is handed over with the kill instead of being made beforehand. A process that does
  // not match is logged and counts as success, so a stale pid file does not make Stop fail.
  auto outcome = proc::killProcessIf(pid, isOurs, std::chrono::milliseconds(3000));
  if (!outcome) return outcome.error();
  if (*outcome == proc::KillOutcome::NotMatching) {
    log::line("picoclaw pid file names process " + std::to_string(pid) + ", which is not our gateway; left running");
  }
  return {};
}

// Restarts only a daemon that is wanted. Stopped and Failed need no stop first, and if the stop
// fails, the error is returned without launching here. The new run gets a freshly built
// environment.
zelvo::Status DaemonManager::Reload(const Context& ctx) {
  reconcileRuntimeState();
  DaemonState state;
  {
    std::shared_lock lock(mu_);
    if (!desiredRunning_) return {};
    state = state_;
  }
  if (state != DaemonState::Stopped && state != DaemonState::Failed) {
    if (auto st = stopProcess(ctx, false); !st) return st;
  }
  return ensureDesiredState();
}

// Call it after Start: in Stopped it returns an error at once. It looks at the status every
// healthInterval_, waits through Starting and Stopping, and ends with the context's error when ctx
// ends first.
zelvo::Status DaemonManager::WaitForReady(const Context& ctx) {
  while (true) {
    DaemonStatus st = Status();
    // Both are needed, since Running outlasts a failed probe while lastHealth goes back to false.
    if (st.state == DaemonState::Running && st.lastHealth) return {};
    if (st.state == DaemonState::Failed) return Error(st.lastError.empty() ? "daemon failed" : st.lastError);
    if (st.state == DaemonState::Stopped) return Error("daemon stopped before ready");
    if (ctx.waitFor(healthInterval_)) return *ctx.err();
  }
}

zelvo::Status DaemonManager::RunCommandWithLog(const Context& ctx, const LogFunc& onLine,
                                               const std::vector<std::string>& args, std::string& output) {
  // Holds onLine by reference, so it is valid only during this call. Each line goes to the
  // manager's own log first; onLine may be empty, as it is when RunCommand passes nullptr.
  auto both = [this, &onLine](std::string_view s, std::string_view l) {
    forwardLog(s, l);
    if (onLine) onLine(s, l);
  };
  return runFn_(ctx, {}, both, picoclawEnv(), args, output);
}

zelvo::Status DaemonManager::RunCommand(const Context& ctx, const std::vector<std::string>& args,
                                        std::string& output) {
  return RunCommandWithLog(ctx, nullptr, args, output);
}

// Keeps the guardian from beginning further rounds before cleanupFn_ runs. A current run is not
// cancelled here; that is left to Stop or the destructor.
void DaemonManager::Cleanup() {
  guardianCtx_.cancel();
  if (cleanupFn_) cleanupFn_();
}

}  // namespace zelvo::picoclaw
