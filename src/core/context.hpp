#pragma once
// Cancellation and deadlines for work that may have to stop early. A Context
// is a cheap handle; children end when their parent ends.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "core/error.hpp"

namespace zelvo {

class Context {
 public:
  using Clock = std::chrono::steady_clock;

  // A context that never ends on its own.
  static Context background();
  // A child that ends when cancel() is called or the parent ends.
  static Context withCancel(const Context& parent);
  // A child that also ends at the deadline (or the parent's, if earlier).
  static Context withDeadline(const Context& parent, Clock::time_point deadline);
  static Context withTimeout(const Context& parent, Clock::duration timeout);

  // Ends this context and its children with kind Cancelled. Idempotent.
  void cancel() const;
  bool done() const;
  // Why it ended: "context canceled" (Cancelled) or "context deadline
  // exceeded" (DeadlineExceeded); nothing while it runs.
  std::optional<Error> err() const;
  std::optional<Clock::time_point> deadline() const;
  // Blocks until the context ends or the timeout passes; true when it ended.
  bool waitFor(Clock::duration timeout) const;
  void wait() const;

 private:
  struct State;
  explicit Context(std::shared_ptr<State> s) : s_(std::move(s)) {}
  std::shared_ptr<State> s_;
};

}  // namespace zelvo
