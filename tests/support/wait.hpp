#pragma once
// Waiting in tests: for a condition, for a child to end.

#include <sys/types.h>

#include <chrono>
#include <thread>

namespace zelvo::test {

template <class Pred>
bool eventually(Pred pred, std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return pred();
}

// Exit status (128+signal when killed), or -1 when it did not end in time.
int waitExit(pid_t pid, std::chrono::milliseconds limit);

// The "pid" of a .picoclaw.pid file, or 0.
long long pidInFile(const std::string& path);

// One HTTP request read from a connected socket: everything up to the end of
// its body (by Content-Length). Empty when the peer closed first.
std::string readHttpRequest(int fd);

}  // namespace zelvo::test
