/*
 * Turns console control events and the program's own requests into one mutex-guarded flag, which a
 * waiting thread takes.
 */
#include <windows.h>

#include <condition_variable>
#include <mutex>

#include "platform/signals.hpp"

namespace zelvo::platform {

namespace {

std::mutex mu;
std::condition_variable cv;
bool requested = false;

void request() {
  {
    std::lock_guard lock(mu);
    requested = true;
  }
  cv.notify_all();
}

BOOL WINAPI onConsoleEvent(DWORD) {
  request();
  return TRUE;  // handled: the process ends when the waiter decides
}

}  // namespace

void holdTerminationSignals() { ::SetConsoleCtrlHandler(onConsoleEvent, TRUE); }

void requestTermination() { request(); }

// The flag is tested before sleeping, so an earlier request returns at once. Taking it clears it:
// several requests before one wait count as one.
bool waitForTermination(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mu);
  if (!cv.wait_for(lock, timeout, [] { return requested; })) return false;
  requested = false;
  return true;
}

}  // namespace zelvo::platform
