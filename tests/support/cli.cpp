#include "support/cli.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <mutex>
#include <vector>

#include <gtest/gtest.h>

extern char** environ;

namespace zelvo::test {

const std::string& privateUserDirs() {
  // The single-instance lock and the autostart entry of the programs we run
  // stay in a place of this test process, never the user's own.
  static const std::string dir = [] {
    // mkdtemp replaces the X characters in place, so this has to be a writable array.
    char tmpl[] = "/tmp/zelvo-test-user-XXXXXX";
    const char* made = ::mkdtemp(tmpl);
    return std::string(made ? made : "/tmp");
  }();
  return dir;
}

std::vector<std::string> environmentWith(const EnvChanges& changes) {
  EnvChanges all = changes;
  // try_emplace leaves an existing key alone, so a test's own value wins, and so does its nullopt,
  // which keeps the variable unset.
  all.try_emplace("XDG_RUNTIME_DIR", privateUserDirs());
  all.try_emplace("XDG_CONFIG_HOME", privateUserDirs() + "/config");
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string kv = *e;
    // Each name in the change map is left out here, then added back below only if it has a value.
    // This avoids duplicate names and makes nullopt mean unset.
    if (!all.count(kv.substr(0, kv.find('=')))) env.push_back(kv);
  }
  for (const auto& [k, v] : all) {
    if (v) env.push_back(k + "=" + *v);
  }
  return env;
}

namespace {

// What startProgram started: a test that fails half way leaves its programs
// running, so whatever is still our child when the test program ends is
// stopped then (a child not yet reaped cannot have given its id away).
class StartedPrograms {
 public:
  void add(pid_t pid) {
    std::lock_guard lock(mu_);
    pids_.push_back(pid);
  }
  ~StartedPrograms() {
    std::vector<pid_t> alive;
    for (pid_t pid : pids_) {
      if (::waitpid(pid, nullptr, WNOHANG) == 0 && ::kill(pid, SIGTERM) == 0) alive.push_back(pid);
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (pid_t pid : alive) {
      while (::waitpid(pid, nullptr, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
          ::kill(pid, SIGKILL);
          ::waitpid(pid, nullptr, 0);
          break;
        }
        ::usleep(20000);
      }
    }
  }

 private:
  std::mutex mu_;
  std::vector<pid_t> pids_;
};

StartedPrograms& startedPrograms() {
  static StartedPrograms started;
  return started;
}

}  // namespace

int startProgram(const std::string& program, const std::vector<std::string>& args, const std::string& logPath,
                 const EnvChanges& envChanges) {
  // A gateway started here ends with this test program, even when it crashes.
  EnvChanges env = envChanges;
  env.try_emplace("PICOCLAW_PARENT_PID", std::to_string(::getpid()));
  StartedPrograms& started = startedPrograms();
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  posix_spawn_file_actions_adddup2(&fa, 1, 2);
  // Any program started here ends with this test program, even when it is
  // killed: the kernel sends it SIGTERM when we go (setpriv sets that and
  // becomes the program, keeping its id).
  static const bool pdeathsig = ::access("/usr/bin/setpriv", X_OK) == 0;
  std::vector<std::string> store;
  if (pdeathsig) store = {"/usr/bin/setpriv", "--pdeathsig", "TERM"};
  store.push_back(program);
  store.insert(store.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& s : store) argv.push_back(s.data());
  argv.push_back(nullptr);
  std::vector<std::string> envStore = environmentWith(env);
  std::vector<char*> envp;
  for (auto& s : envStore) envp.push_back(s.data());
  envp.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawn(&pid, store.front().c_str(), &fa, nullptr, argv.data(), envp.data()) != 0) {
    ADD_FAILURE() << "cannot start " << program;
  } else {
    started.add(pid);
  }
  posix_spawn_file_actions_destroy(&fa);
  return pid;
}

RunResult runProgram(const std::string& program, const std::vector<std::string>& args, const RunOptions& options) {
  int in[2], out[2], err[2];
  // Close-on-exec keeps the parent's pipe ends out of the program. If it inherited in[1], it would
  // never see end of input. The copies made by dup2 do not carry the flag.
  if (pipe2(in, O_CLOEXEC) || pipe2(out, O_CLOEXEC) || pipe2(err, O_CLOEXEC)) return {};

  // These vectors are built before fork, so the child has nothing to allocate between fork and
  // execve.
  std::vector<std::string> envStore = environmentWith(options.env);
  std::vector<char*> envp;
  for (auto& s : envStore) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<std::string> argStore{program};
  argStore.insert(argStore.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& s : argStore) argv.push_back(s.data());
  argv.push_back(nullptr);

  pid_t pid = fork();
  if (pid == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    // 126 and 127 follow the shell convention for a program that could not be run or found.
    if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0) _exit(126);
    execve(program.c_str(), argv.data(), envp.data());
    _exit(127);
  }
  // While the parent held these write ends, its reads could never reach end of file.
  close(in[0]);
  close(out[1]);
  close(err[1]);
  // Small inputs only: written before reading.
  if (!options.input.empty()) {
    ssize_t ignored = write(in[1], options.input.data(), options.input.size());
    (void)ignored;
  }
  close(in[1]);

  RunResult r;
  pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  std::string* sinks[2] = {&r.out, &r.err};
  int open = 2;
  bool terminated = false;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(options.timeoutSeconds);
  while (open > 0) {
    // The deadline is fixed, so steady output cannot extend the time allowed.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      kill(pid, SIGKILL);
      ADD_FAILURE() << program << " did not finish in time";
      break;
    }
    if (poll(fds, 2, static_cast<int>(left.count())) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int k = 0; k < 2; ++k) {
      if (fds[k].fd < 0 || !(fds[k].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char buf[65536];
      ssize_t n = read(fds[k].fd, buf, sizeof buf);
      if (n > 0) {
        sinks[k]->append(buf, static_cast<size_t>(n));
        if (!terminated && !options.terminateWhenErrHas.empty() &&
            r.err.find(options.terminateWhenErrHas) != std::string::npos) {
          kill(pid, SIGTERM);
          terminated = true;
        }
      } else {
        close(fds[k].fd);
        // poll skips negative descriptors, so the finished stream no longer wakes the loop.
        fds[k].fd = -1;
        --open;
      }
    }
  }
  for (auto& f : fds) {
    if (f.fd >= 0) close(f.fd);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  // A child killed by SIGKILL, signal 9, yields 137.
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return r;
}

}  // namespace zelvo::test
