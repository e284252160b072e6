/*
 * Runs children and ends or watches processes by id. runLines opens the pipes, spawns, and then
 * lets separate threads read each output, feed the input and wait for cancellation, while the
 * calling thread waits for the child; the order of reaping, cancelling and joining at its end
 * matters. The functions for processes that are not our children work through a pidfd, which stays
 * bound to one process even after its number is reused.
 */
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <thread>

#include "platform/child.hpp"
#include "platform/line_splitter.hpp"
#include "platform/linux/spawn_linux.hpp"
#include "platform/fs.hpp"

namespace zelvo::proc {

namespace {

// Resetting to -1 makes a second call harmless, so closeAll can run after some ends are already
// closed or handed on.
void closeFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// Reads one pipe to its end, handing out lines; never stops early, so the
// child cannot block on a full pipe.
void pumpLines(int fd, Stream stream, size_t maxLine, const LineFunc& onLine) {
  detail::LineSplitter lines(stream, maxLine, onLine);
  char buf[65536];
  while (true) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    lines.feed(std::string_view(buf, static_cast<size_t>(n)));
  }
  lines.finish();
}

int openProcessWatch(int pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

// A pidfd becomes readable when its process ends. A timeout of 0 only looks, and -1 waits without
// limit.
bool pidfdEnded(int pidfd, int timeoutMs) {
  pollfd p{pidfd, POLLIN, 0};
  while (true) {
    int r = ::poll(&p, 1, timeoutMs);
    if (r < 0 && errno == EINTR) continue;
    return r > 0;
  }
}

// A failed read gives an empty string, so callers cannot tell a process that is gone or unreadable
// from one with nothing to show.
std::string readProcText(int pid, const char* what) {
  auto text = fs::readFile("/proc/" + std::to_string(pid) + "/" + what);
  return text ? *text : std::string();
}

}  // namespace

namespace detail {

void closeInput(std::intptr_t handle) { ::close(static_cast<int>(handle)); }

Status writeInput(std::intptr_t handle, std::string_view bytes) {
  // A pipe may take only part of the bytes, so the rest is offered again until all are in or the
  // write fails.
  while (!bytes.empty()) {
    ssize_t n = ::write(static_cast<int>(handle), bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return sysError("write", "the program's input", errno);
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

}  // namespace detail

Result<ExitInfo> runLines(const Context& ctx, const std::string& path, const std::vector<std::string>& args,
                          const LineRunOptions& options, const LineFunc& onLine) {
  int out[2] = {-1, -1}, err[2] = {-1, -1}, in[2] = {-1, -1};
  auto closeAll = [&] {
    for (int* p : {out, err, in}) closeFd(p[0]), closeFd(p[1]);
  };
  if (detail::makePipe(out) != 0 || detail::makePipe(err) != 0) {
    int e = errno;
    closeAll();
    return sysError("pipe", path, e);
  }
  // When both are set, feed wins and options.input is not sent.
  if (!options.input.empty() || options.feed) {
    if (detail::makePipe(in) != 0) {
      int e = errno;
      closeAll();
      return sysError("pipe", path, e);
    }
  } else {
    in[0] = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (in[0] < 0) {
      int e = errno;
      closeAll();
      return sysError("open", "/dev/null", e);
    }
  }
  std::vector<std::string> envStore = options.env;
  std::vector<char*> envp;
  for (auto& e : envStore) envp.push_back(e.data());
  envp.push_back(nullptr);
  auto spawned = detail::spawn(path, args, envp.data(), in[0], out[1], err[1], options.ownGroup);
  // The child has its own copies by now. While we held a write end of its outputs the readers
  // would never see the end, and while we held the read end of its input a write would not fail
  // after the child is gone.
  closeFd(in[0]);
  closeFd(out[1]);
  closeFd(err[1]);
  if (!spawned) {
    closeAll();
    return spawned.error();
  }
  const pid_t pid = *spawned;

  std::jthread feeder;
  if (options.feed) {
    // From here the ChildInput owns the write end and closes it; -1 marks it as handed over.
    options.feed->attach(in[1]);
    in[1] = -1;
  } else if (in[1] >= 0) {
    // Writing the input on this thread could deadlock: a child that fills its output pipe before
    // reading all its input would wait for readers that start only below. The thread may refer to
    // options.input because it is joined before runLines returns.
    feeder = std::jthread([fd = in[1], &input = options.input] {
      std::string_view rest = input;
      while (!rest.empty()) {
        ssize_t n = ::write(fd, rest.data(), rest.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        rest.remove_prefix(static_cast<size_t>(n));
      }
      ::close(fd);
    });
    in[1] = -1;
  }
  std::jthread outReader([fd = out[0], &options, &onLine] { pumpLines(fd, Stream::Stdout, options.maxLine, onLine); });
  std::jthread errReader([fd = err[0], &options, &onLine] { pumpLines(fd, Stream::Stderr, options.maxLine, onLine); });

  // The killer waits for the caller's context or for our own end signal;
  // the kill happens under the lock that also guards reaping, so it can only
  // hit our child (alive or a zombie), never a recycled id.
  std::mutex reapMu;
  bool reaped = false;
  Context stopper = Context::withCancel(ctx);
  std::jthread killer([&] {
    stopper.wait();
    std::lock_guard lock(reapMu);
    if (!reaped) {
      if (options.ownGroup) ::kill(-pid, SIGKILL);
      ::kill(pid, SIGKILL);
    }
  });

  // WNOWAIT waits for the end but leaves the zombie, so the id stays taken while the killer may
  // still use it. Waiting with waitpid alone would mean either holding reapMu for the child's
  // whole life or freeing the id outside the lock.
  siginfo_t info{};
  while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
  }
  int status = 0;
  {
    std::lock_guard lock(reapMu);
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    reaped = true;
  }
  // Wakes a writer still waiting in ChildInput::write and makes later writes return an error.
  if (options.feed) options.feed->detach();
  // In a normal run this is what wakes the killer; it then finds reaped set and kills nothing. It
  // has to come before the join.
  stopper.cancel();
  killer.join();
  // The readers end when the last write end is closed, so output of a descendant that inherited
  // the pipes is still delivered. The descriptors are closed only after both threads have stopped
  // using them.
  outReader.join();
  errReader.join();
  ::close(out[0]);
  ::close(err[0]);
  if (feeder.joinable()) feeder.join();
  ExitInfo result;
  if (WIFEXITED(status)) result.code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  return result;
}

Status watchProcessExit(int pid, std::function<void()> onExit) {
  const int pidfd = openProcessWatch(pid);
  if (pidfd < 0) {
    const int e = errno;
    return Error("watch process " + std::to_string(pid) + ": " + errnoText(e),
                 e == ESRCH ? ErrorKind::NotFound : ErrorKind::Other);
  }
  // The detached thread owns pidfd and the callback, so onExit must not rely on objects that may
  // be gone by the time the process ends.
  std::thread([pidfd, onExit = std::move(onExit)] {
    pidfdEnded(pidfd, -1);
    ::close(pidfd);
    onExit();
  }).detach();
  return {};
}

int currentPid() { return static_cast<int>(::getpid()); }

bool processExists(int pid) {
  // kill treats 0 and negative ids as process groups, so they are ruled out first. A zombie that
  // has not been reaped still counts as existing.
  if (pid <= 0) return false;
  return ::kill(pid, 0) == 0 || errno == EPERM;
}

std::string processName(int pid) {
  // The kernel cuts this name to 15 bytes, so compare longer program names with that in mind.
  std::string name = readProcText(pid, "comm");
  while (!name.empty() && (name.back() == '\n')) name.pop_back();
  return name;
}

Result<KillOutcome> killProcessIf(int pid, const std::function<bool(const ProcessFacts&)>& isMeant,
                                  std::chrono::milliseconds wait) {
  if (pid <= 0) return KillOutcome::Gone;
  // Opened before any fact is read: the later check on this descriptor then shows that the number
  // was not reused in the meantime.
  int pidfd = openProcessWatch(pid);
  if (pidfd < 0) {
    if (errno == ESRCH) return KillOutcome::Gone;
    return sysError("pidfd_open", std::to_string(pid), errno);
  }
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{pidfd};
  ProcessFacts facts;
  char exe[4096];
  std::string link = "/proc/" + std::to_string(pid) + "/exe";
  ssize_t n = ::readlink(link.c_str(), exe, sizeof exe - 1);
  // Facts that cannot be read, for instance of another user's process, stay empty, so isMeant has
  // to treat an empty field as unknown.
  if (n > 0) facts.executable.assign(exe, static_cast<size_t>(n));
  facts.name = processName(pid);
  std::string env = readProcText(pid, "environ");
  // Entries are separated by NUL bytes: "A=1\0B=2\0" gives A=1 and B=2. Empty entries are skipped.
  for (size_t start = 0; start < env.size();) {
    size_t end = env.find('\0', start);
    if (end == std::string::npos) end = env.size();
    if (end > start) facts.environment.emplace_back(env, start, end - start);
    start = end + 1;
  }
  // The facts belong to the process behind the pidfd only if it still runs
  // now that they have been read.
  if (pidfdEnded(pidfd, 0)) return KillOutcome::Gone;
  if (!isMeant(facts)) return KillOutcome::NotMatching;
  if (::syscall(SYS_pidfd_send_signal, pidfd, SIGKILL, nullptr, 0) != 0) {
    if (errno == ESRCH) return KillOutcome::Gone;
    return sysError("kill", std::to_string(pid), errno);
  }
  // The result is Killed even if the process has not ended within wait; a negative wait would
  // block until it does.
  pidfdEnded(pidfd, static_cast<int>(wait.count()));
  return KillOutcome::Killed;
}

}  // namespace zelvo::proc
