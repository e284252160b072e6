/*
 * Runs functions on threads held in a list under a mutex; a thread sets its flag last, so a later
 * spawn can drop it with a short join.
 */
#include "core/worker_threads.hpp"

namespace zelvo {

void WorkerThreads::spawn(std::function<void()> fn) {
  std::lock_guard lock(mu_);
  std::erase_if(workers_, [](const Worker& w) { return w.finished->load(); });
  auto finished = std::make_shared<std::atomic<bool>>(false);
  workers_.push_back(Worker{std::jthread([fn = std::move(fn), finished] {
                              fn();
                              finished->store(true);
                            }),
                            finished});
}

void WorkerThreads::joinAll() {
  while (true) {
    std::vector<Worker> workers;
    {
      std::lock_guard lock(mu_);
      // The joins happen outside the lock, because a thread being joined may itself need the lock
      // to spawn another.
      workers.swap(workers_);
    }
    if (workers.empty()) return;
    workers.clear();  // joins
  }
}

}  // namespace zelvo
