#pragma once
// One running instance per user: a lock file and a local socket in the
// user's runtime directory. A later start hands its message to the first
// and ends; while the first is closing, a later start waits for it to end
// and is first then. A lock or socket left by a crashed run never blocks a
// start (the lock dies with its process; the socket is replaced).

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "core/error.hpp"

namespace zelvo::platform {

class InstanceLock {
 public:
  struct Outcome {
    std::unique_ptr<InstanceLock> lock;  // set: we are the first instance
    bool handedOver = false;             // another instance took our message
  };
  // onMessage runs on a thread of the lock's own, once per later start.
  // Waits up to `wait` for a closing first instance to end.
  static Result<Outcome> acquire(const std::string& id, const std::string& message,
                                 std::function<void(std::string)> onMessage,
                                 std::chrono::milliseconds wait = std::chrono::seconds(60));
  // This instance is ending: later starts no longer hand over to it but
  // wait for it to go. The lock itself is kept until destruction.
  void closing();
  ~InstanceLock();
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;

  const std::string& socketPath() const { return socketPath_; }

 private:
  InstanceLock() = default;
  void serve();
  int lockFd_ = -1, listenFd_ = -1, stopPipe_[2] = {-1, -1};
  std::string lockPath_, socketPath_;
  std::function<void(std::string)> onMessage_;
  std::unique_ptr<struct InstanceThread> thread_;
};

// $XDG_RUNTIME_DIR, else a 0700 directory of ours under /tmp.
Result<std::string> userRuntimeDir();

}  // namespace zelvo::platform
