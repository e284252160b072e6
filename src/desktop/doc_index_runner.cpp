/*
 * Runs the document index as a child process from one background thread, on a timer or on request.
 * loop waits on the condition variable and calls runOnce with the mutex released, so snapshot,
 * cancel and setChatBusy can work during a run. runOnce publishes its context and input pipe in
 * run_ and feed_ for those calls, and turns the child's output lines into the shared state_. The
 * destructor stops the loop, cancels the run and joins the thread.
 */
#include "desktop/doc_index_runner.hpp"

#include "core/log.hpp"
#include "core/unicode.hpp"

namespace zelvo::desktop {

DocIndexRunner::DocIndexRunner(Setup setup) : setup_(std::move(setup)) {
  thread_ = std::thread([this] { loop(); });
}

DocIndexRunner::~DocIndexRunner() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
    if (run_) run_->cancel();
  }
  life_.cancel();
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void DocIndexRunner::runNow() {
  std::lock_guard lock(mu_);
  requested_ = true;
  wake_.notify_all();
}

void DocIndexRunner::cancel() {
  std::lock_guard lock(mu_);
  requested_ = false;
  if (run_) run_->cancel();
}

void DocIndexRunner::setChatBusy(bool busy) {
  std::shared_ptr<proc::ChildInput> feed;
  {
    std::lock_guard lock(mu_);
    chatBusy_ = busy;
    feed = feed_;
  }
  // Written outside the lock: a pipe may block.
  if (feed) (void)feed->write(busy ? "pause\n" : "resume\n");
}

DocIndexRunner::Snapshot DocIndexRunner::snapshot() const {
  std::lock_guard lock(mu_);
  return state_;
}

void DocIndexRunner::loop() {
  auto next = std::chrono::steady_clock::now() + setup_.firstRunDelay;
  std::unique_lock lock(mu_);
  while (!stopping_) {
    wake_.wait_until(lock, next, [&] { return stopping_ || requested_; });
    if (stopping_) break;
    const bool asked = requested_;
    requested_ = false;
    if (!asked && std::chrono::steady_clock::now() < next) continue;
    // Counted from the start of the run, so a run that outlasts the interval is followed directly
    // by the next one.
    next = std::chrono::steady_clock::now() + setup_.interval;
    lock.unlock();
    if (!setup_.enabled || setup_.enabled()) runOnce();
    lock.lock();
  }
}

void DocIndexRunner::runOnce() {
  auto feed = std::make_shared<proc::ChildInput>();
  const Context ctx = Context::withCancel(life_);
  bool busy;
  {
    std::lock_guard lock(mu_);
    run_ = ctx;
    feed_ = feed;
    // Read under the same lock that publishes feed_: an earlier change reaches the child as
    // --start-paused, a later one is written to the feed.
    busy = chatBusy_;
    state_ = Snapshot{true, false, {}, {}};
  }
  std::vector<std::string> args{"skill", "docsearch"};
  args.insert(args.end(), setup_.globalArgs.begin(), setup_.globalArgs.end());
  args.insert(args.end(), {"index", "--progress", "--control"});
  if (busy) args.emplace_back("--start-paused");
  proc::LineRunOptions options;
  options.feed = feed;
  std::string lastError;
  auto exit = proc::runLines(ctx, setup_.executable, args, options, [&](proc::Stream s, std::string_view line) {
    if (s == proc::Stream::Stderr) {
      // The command's own log line ends "…fail:<why>".
      std::string why(text::trimSpace(line));
      if (const size_t at = why.rfind("fail:"); at != std::string::npos) why = why.substr(at + 5);
      if (!why.empty()) lastError = why;
      return;
    }
    docsearch::Progress p;
    if (!json::unmarshal(line, p)) return;
    std::lock_guard lock(mu_);
    state_.progress = std::move(p);
    state_.paused = state_.progress.paused;
  });
  feed->close();
  std::lock_guard lock(mu_);
  run_.reset();
  feed_.reset();
  state_.running = false;
  state_.paused = false;
  state_.progress.current.clear();
  // Tested before the exit result, so a child ended by cancel shows as cancelled rather than
  // failed. Shutdown leaves no error at all.
  if (ctx.done()) {
    state_.error = life_.done() ? "" : "已取消";
  } else if (!exit) {
    state_.error = exit.error().message();
  } else if (!exit->success()) {
    state_.error = lastError.empty() ? exit->describe() : lastError;
  }
  if (!state_.error.empty()) log::line("document index: " + state_.error);
}

}  // namespace zelvo::desktop
