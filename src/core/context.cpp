/*
 * Keeps each context as a shared, mutex-guarded state that ends once: by cancel, through its
 * parent or at a deadline. Ending is pushed down the weak child links and wakes waiters through
 * the condition variable, while a deadline is noticed lazily, when a query or a wait looks at the
 * clock. A child copies its parent's deadline at creation, so it can expire by itself.
 */
#include "core/context.hpp"

#include <algorithm>

namespace zelvo {

struct Context::State {
  std::mutex mu;
  std::condition_variable cv;
  std::optional<Error> err;
  std::optional<Clock::time_point> deadline;
  // Weak, so a parent does not keep dropped children alive; withCancel sweeps expired entries
  // before adding one.
  std::vector<std::weak_ptr<State>> children;

  // Ends this state and its children; the first reason wins.
  void finish(const Error& why) {
    std::vector<std::weak_ptr<State>> kids;
    {
      std::lock_guard lock(mu);
      if (err) return;
      err = why;
      // Taking the list out under the lock lets the children be finished without holding this
      // mutex, so two state locks are not held together.
      kids.swap(children);
    }
    cv.notify_all();
    for (auto& w : kids) {
      if (auto k = w.lock()) k->finish(why);
    }
  }

  // Ends the state when its deadline has passed; called by every query so
  // that no timer thread is needed.
  void checkDeadline() {
    std::optional<Clock::time_point> d;
    {
      std::lock_guard lock(mu);
      if (err) return;
      d = deadline;
    }
    if (d && Clock::now() >= *d) finish(Error("context deadline exceeded", ErrorKind::DeadlineExceeded));
  }
};

Context Context::background() { return Context(std::make_shared<State>()); }

Context Context::withCancel(const Context& parent) {
  auto s = std::make_shared<State>();
  parent.s_->checkDeadline();
  std::optional<Error> parentErr;
  {
    // One lock covers both the error check and the registration, so a parent ending meanwhile is
    // either seen here or finds the child in its list.
    std::lock_guard lock(parent.s_->mu);
    s->deadline = parent.s_->deadline;
    if (parent.s_->err) {
      parentErr = parent.s_->err;
    } else {
      auto& kids = parent.s_->children;
      kids.erase(std::remove_if(kids.begin(), kids.end(), [](auto& w) { return w.expired(); }), kids.end());
      kids.push_back(s);
    }
  }
  if (parentErr) s->finish(*parentErr);
  return Context(s);
}

Context Context::withDeadline(const Context& parent, Clock::time_point deadline) {
  Context c = withCancel(parent);
  {
    std::lock_guard lock(c.s_->mu);
    // The earlier one wins: a parent with 2 s left and a timeout of 5 s give 2 s.
    if (!c.s_->deadline || deadline < *c.s_->deadline) c.s_->deadline = deadline;
  }
  c.s_->checkDeadline();
  return c;
}

Context Context::withTimeout(const Context& parent, Clock::duration timeout) {
  return withDeadline(parent, Clock::now() + timeout);
}

void Context::cancel() const { s_->finish(Error("context canceled", ErrorKind::Cancelled)); }

bool Context::done() const { return err().has_value(); }

std::optional<Error> Context::err() const {
  s_->checkDeadline();
  std::lock_guard lock(s_->mu);
  return s_->err;
}

std::optional<Context::Clock::time_point> Context::deadline() const {
  std::lock_guard lock(s_->mu);
  return s_->deadline;
}

bool Context::waitFor(Clock::duration timeout) const {
  auto until = Clock::now() + timeout;
  std::unique_lock lock(s_->mu);
  while (!s_->err) {
    auto limit = until;
    if (s_->deadline && *s_->deadline < limit) limit = *s_->deadline;
    if (Clock::now() >= limit) {
      if (s_->deadline && Clock::now() >= *s_->deadline) {
        // checkDeadline locks the same non-recursive mutex, so it has to be released first.
        lock.unlock();
        s_->checkDeadline();
        return true;
      }
      return false;
    }
    s_->cv.wait_until(lock, limit);
  }
  return true;
}

void Context::wait() const {
  while (!waitFor(std::chrono::hours(24))) {
  }
}

}  // namespace zelvo
