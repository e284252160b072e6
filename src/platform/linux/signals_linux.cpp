/*
 * Takes SIGINT, SIGTERM and SIGHUP by waiting for them instead of through handlers.
 * holdTerminationSignals has to run before other threads start, as they inherit its mask; a
 * blocked signal then stays pending until waitForTermination collects it.
 */
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include "platform/signals.hpp"

namespace zelvo::platform {

namespace {

sigset_t terminationSet() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGHUP);
  return set;
}

}  // namespace

void holdTerminationSignals() {
  sigset_t set = terminationSet();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void requestTermination() { ::kill(::getpid(), SIGTERM); }

bool waitForTermination(std::chrono::milliseconds timeout) {
  sigset_t set = terminationSet();
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    // 1.5 seconds left becomes 1 s and 500000000 ns.
    timespec ts{static_cast<time_t>(left.count() / 1000000000), static_cast<long>(left.count() % 1000000000)};
    int sig = sigtimedwait(&set, nullptr, &ts);
    if (sig > 0) return true;
    // A timeout arrives here as EAGAIN and returns false.
    if (errno != EINTR) return false;
  }
}

}  // namespace zelvo::platform
