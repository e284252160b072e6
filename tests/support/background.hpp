#pragma once
// A program running in the background until the test ends (or stop()), its
// output lines collected as one text, how it ended as a last line
// ("[ended: exit status 0]", "[not started: …]"). Portable: both builds.

#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/context.hpp"
#include "platform/child.hpp"

namespace zelvo::test {

class Background {
 public:
  Background(const std::string& program, std::vector<std::string> args, std::vector<std::string> env)
      : ctx_(Context::withCancel(Context::background())) {
    thread_ = std::jthread([this, program, args = std::move(args), env = std::move(env)] {
      proc::LineRunOptions options;
      options.env = env;
      auto ran = proc::runLines(ctx_, program, args, options, [this](proc::Stream, std::string_view line) {
        std::lock_guard lock(mu_);
        text_.append(line).append("\n");
      });
      std::lock_guard lock(mu_);
      text_ += ran ? "[ended: " + ran->describe() + "]\n" : "[not started: " + ran.error().message() + "]\n";
    });
  }
  ~Background() { stop(); }
  Background(const Background&) = delete;
  Background& operator=(const Background&) = delete;

  // Ends the program and whatever it started.
  void stop() {
    ctx_.cancel();
    if (thread_.joinable()) thread_.join();
  }
  std::string text() {
    std::lock_guard lock(mu_);
    return text_;
  }

 private:
  Context ctx_;
  std::mutex mu_;
  std::string text_;
  std::jthread thread_;
};

}  // namespace zelvo::test
