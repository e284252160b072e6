#pragma once
// Threads that an object starts now and then and must join before it goes:
// finished ones are joined as new ones start, the rest by joinAll.

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace zelvo {

class WorkerThreads {
 public:
  WorkerThreads() = default;
  WorkerThreads(const WorkerThreads&) = delete;
  WorkerThreads& operator=(const WorkerThreads&) = delete;
  ~WorkerThreads() { joinAll(); }

  void spawn(std::function<void()> fn);
  // Joins every thread, also those that running threads start meanwhile.
  void joinAll();

 private:
  struct Worker {
    std::jthread thread;
    std::shared_ptr<std::atomic<bool>> finished;
  };
  std::mutex mu_;
  std::vector<Worker> workers_;
};

}  // namespace zelvo
