/*
 * Finds programs on PATH and starts child processes. run makes three pipes, spawns the child, then
 * feeds its input and collects both outputs in one poll loop until the outputs close or a failure
 * or limit stops it, and reaps the child before returning. startDetached instead gives the program
 * its own session and null standard streams and does not wait. The descriptor reserve in makePipe
 * is shared by all callers behind a mutex.
 */
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "core/path.hpp"
#include "platform/linux/spawn_linux.hpp"
#include "platform/process.hpp"

extern char** environ;

namespace zelvo::proc {

std::optional<std::string> lookPath(const std::string& program) {
  // A name containing a slash is a path already and is not searched for on PATH.
  if (program.find('/') != std::string::npos) {
    if (::access(program.c_str(), X_OK) == 0) return program;
    return std::nullopt;
  }
  const char* p = std::getenv("PATH");
  std::string paths = p ? p : "/usr/local/bin:/usr/bin:/bin";
  size_t start = 0;
  // The bound is inclusive so that a trailing colon yields a last empty element: for "/bin:" start
  // becomes 5, equal to the size, and the current directory is tried.
  while (start <= paths.size()) {
    size_t colon = paths.find(':', start);
    std::string dir = paths.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
    if (dir.empty()) dir = ".";
    std::string candidate = zelvo::path::join(dir, program);
    struct stat st{};
    // X_OK also succeeds on searchable directories, hence the regular file test.
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
    if (colon == std::string::npos) break;
    start = colon + 1;
  }
  return std::nullopt;
}

namespace detail {

Result<pid_t> spawn(const std::string& path, const std::vector<std::string>& args, char* const* envp, int in, int out,
                    int err, bool ownGroup, const std::string& cwd) {
  // Runs once, at the first spawn, and holds for the whole process: writing to a child that has
  // closed its input then fails with EPIPE, which run handles, instead of killing this process.
  static const bool ignorePipe = (::signal(SIGPIPE, SIG_IGN), true);
  (void)ignorePipe;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // dup2 clears close-on-exec on the copy, so descriptors 0 to 2 survive the exec while the pipe
  // ends themselves do not.
  posix_spawn_file_actions_adddup2(&fa, in, 0);
  posix_spawn_file_actions_adddup2(&fa, out, 1);
  posix_spawn_file_actions_adddup2(&fa, err, 2);
  if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&fa, cwd.c_str());
  // Libraries open sockets without close-on-exec; no child gets any of them.
  posix_spawn_file_actions_addclosefrom_np(&fa, 3);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  // Ignored signals and the blocked mask both pass through exec. Without this reset the child
  // would inherit the ignored SIGPIPE from above and any termination signals blocked in the
  // calling thread.
  for (int s : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGCHLD}) sigaddset(&defaults, s);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  if (ownGroup) {
    // Group 0 makes the child the leader of a new group numbered after its own pid.
    posix_spawnattr_setpgroup(&attr, 0);
    flags |= POSIX_SPAWN_SETPGROUP;
  }
  posix_spawnattr_setflags(&attr, flags);
  std::vector<std::string> argStore{path};
  argStore.insert(argStore.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // Pointers are taken only once argStore is complete, since a later insertion could move the
  // strings.
  for (auto& a : argStore) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  // posix_spawn returns the error number instead of setting errno.
  int rc = posix_spawn(&pid, path.c_str(), &fa, &attr, argv.data(), envp);
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return sysError("fork/exec", path, rc);
  return pid;
}

// Keeps up to eight spare descriptors open so that a pipe can still be made when the table is
// full: they are closed, pipe2 is tried again, and the reserve is refilled as far as possible. At
// the limit, with no one else taking slots, it shrinks from 8 to 6, 4 and 2, which covers the
// three pipes of one run.
int makePipe(int fds[2]) {
  static std::mutex mu;
  static std::vector<int> reserve;
  constexpr size_t kReserve = 8;
  std::lock_guard lock(mu);
  auto refill = [] {
    while (reserve.size() < kReserve) {
      const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
      if (fd < 0) break;
      reserve.push_back(fd);
    }
  };
  int rc = ::pipe2(fds, O_CLOEXEC);
  if (rc != 0 && (errno == EMFILE || errno == ENFILE) && !reserve.empty()) {
    for (int fd : reserve) ::close(fd);
    reserve.clear();
    rc = ::pipe2(fds, O_CLOEXEC);
  }
  // refill may change errno, which callers read when rc reports a failure.
  const int saved = errno;
  refill();
  errno = saved;
  return rc;
}

}  // namespace detail

namespace {

// Resident bytes of a process, from /proc/PID/statm; 0 when unknown.
size_t residentBytes(pid_t pid) {
  char name[64];
  std::snprintf(name, sizeof name, "/proc/%d/statm", static_cast<int>(pid));
  const int fd = ::open(name, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  char buf[128];
  // One byte is kept back for the terminator that sscanf needs.
  const ssize_t n = ::read(fd, buf, sizeof buf - 1);
  ::close(fd);
  if (n <= 0) return 0;
  buf[n] = 0;
  unsigned long long size = 0, resident = 0;
  if (std::sscanf(buf, "%llu %llu", &size, &resident) != 2) return 0;
  // statm counts pages: 2560 resident pages of 4096 bytes make 10 MiB.
  return static_cast<size_t>(resident) * static_cast<size_t>(::sysconf(_SC_PAGESIZE));
}

}  // namespace

Result<RunResult> run(const std::string& path, const std::vector<std::string>& args, const RunOptions& options) {
  int in[2], out[2], err[2];
  if (detail::makePipe(in) != 0) return sysError("pipe", path, errno);
  if (detail::makePipe(out) != 0) {
    ::close(in[0]), ::close(in[1]);
    return sysError("pipe", path, errno);
  }
  if (detail::makePipe(err) != 0) {
    ::close(in[0]), ::close(in[1]), ::close(out[0]), ::close(out[1]);
    return sysError("pipe", path, errno);
  }
  // The parent drops the child's ends right after this. If it kept out[1] or err[1] open, reading
  // would never reach end of file.
  auto spawned = detail::spawn(path, args, environ, in[0], out[1], err[1], false, options.cwd);
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
  if (!spawned) {
    ::close(in[1]), ::close(out[0]), ::close(err[0]);
    return spawned.error();
  }
  const pid_t pid = *spawned;
  // Input is written as the child reads; all three pipes are served by one poll loop.
  ::fcntl(in[1], F_SETFL, O_NONBLOCK);
  size_t written = 0;
  // With nothing to send, closing at once lets the child see end of input.
  if (options.input.empty()) {
    ::close(in[1]);
    in[1] = -1;
  }
  RunResult result;
  std::string* sinks[2] = {&result.out, &result.err};
  int fds[2] = {out[0], err[0]};
  const auto deadline = std::chrono::steady_clock::now() + options.timeout;
  std::optional<Error> failure;
  while (fds[0] >= 0 || fds[1] >= 0) {
    if (options.cancel && options.cancel->load()) {
      failure = Error(zelvo::path::base(path) + " cancelled", ErrorKind::Cancelled);
      break;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      const long ms = static_cast<long>(options.timeout.count());
      // Whole seconds are printed as such: 2000 gives "2s", 1500 gives "1500ms".
      failure = Error(zelvo::path::base(path) + " timed out after " +
                          (ms % 1000 ? std::to_string(ms) + "ms" : std::to_string(ms / 1000) + "s"),
                      ErrorKind::DeadlineExceeded);
      break;
    }
    pollfd p[3];
    int np = 0;
    for (int k = 0; k < 2; ++k) {
      // Closed pipes are left out, so positions in p shift and events are matched by descriptor
      // below.
      if (fds[k] >= 0) p[np++] = {fds[k], POLLIN, 0};
    }
    if (in[1] >= 0) p[np++] = {in[1], POLLOUT, 0};
    // An unknown size reads as 0 and so does not trip the limit.
    if (options.maxMemory && residentBytes(pid) > options.maxMemory) {
      failure = tooMuchMemory(path, options.maxMemory);
      break;
    }
    // A memory bound is looked at often: a hostile input can grow fast.
    const long wait = std::min<long>(left.count(), options.maxMemory ? 20 : options.cancel ? 200 : 1000);
    // The capped wait brings the loop back to the cancel, deadline and memory checks even when the
    // child is silent.
    if (::poll(p, static_cast<nfds_t>(np), static_cast<int>(wait)) < 0) {
      if (errno == EINTR) continue;
      failure = sysError("poll", path, errno);
      break;
    }
    for (int q = 0; q < np; ++q) {
      if (!p[q].revents) continue;
      if (p[q].fd == in[1]) {
        ssize_t w = ::write(in[1], options.input.data() + written, options.input.size() - written);
        if (w > 0) written += static_cast<size_t>(w);
        // A lasting error, such as EPIPE from a child that stopped reading, counts as all input
        // sent. The pipe is closed and the run goes on, since the child may still produce output.
        if (w < 0 && errno != EAGAIN && errno != EINTR) written = options.input.size();
        if (written >= options.input.size()) {
          ::close(in[1]);
          in[1] = -1;
        }
        continue;
      }
      int k = p[q].fd == fds[0] ? 0 : 1;
      char buf[65536];
      ssize_t n = ::read(fds[k], buf, sizeof buf);
      if (n > 0 && options.truncateOutput) {
        // Keep the head, drain the rest so the child is never blocked on us.
        const size_t room = options.maxOutput - std::min(options.maxOutput, sinks[k]->size());
        // With maxOutput 100 and 90 bytes held, a read of 30 appends 10 and sets the truncated
        // flag. Taking the minimum when computing room keeps the unsigned subtraction from
        // wrapping.
        sinks[k]->append(buf, std::min(room, static_cast<size_t>(n)));
        if (static_cast<size_t>(n) > room) (k == 0 ? result.outTruncated : result.errTruncated) = true;
      } else if (n > 0) {
        sinks[k]->append(buf, static_cast<size_t>(n));
        // Without truncation, passing the limit fails the run and the collected output is dropped.
        if (sinks[k]->size() > options.maxOutput) {
          failure = Error(zelvo::path::base(path) + " wrote more than " + std::to_string(options.maxOutput >> 20) + " MiB",
                          ErrorKind::Invalid);
        }
      } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
        ::close(fds[k]);
        // The loop ends once both entries are -1.
        fds[k] = -1;
      }
    }
    if (failure) break;
  }
  // The kill has to come before the wait, which would otherwise last as long as the child cares to
  // run.
  if (failure) ::kill(pid, SIGKILL);
  for (int fd : {fds[0], fds[1], in[1]}) {
    if (fd >= 0) ::close(fd);
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (failure) return *failure;
  // Death by signal follows the shell's convention: signal 9 gives 137.
  result.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

void lowerThreadPriority() {
  // On Linux a nice value belongs to the thread; the idle I/O class keeps
  // its reads behind everyone else's.
  const auto tid = static_cast<id_t>(::syscall(SYS_gettid));
  (void)::setpriority(PRIO_PROCESS, tid, 19);
  // glibc has no wrapper for this call, so the kernel's values are spelled out. The class sits
  // above bit 13: 3 << 13 is 24576.
  constexpr int kWhoProcess = 1, kClassIdle = 3, kClassShift = 13;
  (void)::syscall(SYS_ioprio_set, kWhoProcess, static_cast<int>(tid), kClassIdle << kClassShift);
}

// The result tells only whether the program could be started, not how it ended.
Status startDetached(const std::vector<std::string>& argv) {
  // posix_spawn does not search PATH, so a bare name would be taken relative to the current
  // directory.
  if (argv.empty() || !argv[0].starts_with("/")) return Error("startDetached needs an absolute program path");
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attr);
  for (int fd = 0; fd <= 2; ++fd) posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd ? O_WRONLY : O_RDONLY, 0);
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, argv[0].c_str(), &actions, &attr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return Error("start " + argv[0] + ": " + std::string(std::strerror(rc)));
  return {};
}

// script is the path of a file for sh to read, not command text, as there is no -c.
Status startScriptDetached(const std::string& script) { return startDetached({"/bin/sh", script}); }

}  // namespace zelvo::proc
