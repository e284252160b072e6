/*
 * Turns the bytes from a child's pipes into lines and guards the pipe that feeds its standard
 * input. One mutex covers ChildInput's handle, so a write finishes before another write or a close
 * begins, and once closed_ is set it stays set. LineSplitter keeps an unfinished tail between
 * reads, so finish must follow the last feed or that tail is lost.
 */
#include <csignal>

#include "platform/child.hpp"
#include "platform/line_splitter.hpp"

namespace zelvo::proc {

std::string_view streamName(Stream s) { return s == Stream::Stdout ? "stdout" : "stderr"; }

std::string ExitInfo::describe() const {
  if (signal == 0) return "exit status " + std::to_string(code);
  const char* name = nullptr;
  // Signals 9 and 1 stand as numbers because standard C names neither SIGKILL nor SIGHUP; a signal
  // without a name here is given by its number.
  switch (signal) {
    case 9: name = "killed"; break;
    case SIGTERM: name = "terminated"; break;
    case SIGINT: name = "interrupt"; break;
    case SIGSEGV: name = "segmentation fault"; break;
    case SIGABRT: name = "aborted"; break;
    case 1: name = "hangup"; break;
    default: break;
  }
  return "signal: " + (name ? std::string(name) : std::to_string(signal));
}

ChildInput::~ChildInput() { close(); }

void ChildInput::attach(std::intptr_t handle) {
  std::lock_guard lock(mu_);
  // close may come before the child starts; the late handle is then closed at once, so the child
  // still sees the end of its input.
  if (closed_) {
    detail::closeInput(handle);
    return;
  }
  handle_ = handle;
  attached_.notify_all();
}

void ChildInput::detach() { close(); }

void ChildInput::close() {
  std::lock_guard lock(mu_);
  closed_ = true;
  if (handle_ != -1) detail::closeInput(handle_);
  handle_ = -1;
  attached_.notify_all();
}

Status ChildInput::write(std::string_view bytes) {
  std::unique_lock lock(mu_);
  attached_.wait(lock, [&] { return handle_ != -1 || closed_; });
  if (handle_ == -1) return Error(closed_ ? "the program's input is closed" : "the program has not started");
  return detail::writeInput(handle_, bytes);
}

namespace detail {

void LineSplitter::emit(std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  if (onLine_) onLine_(stream_, line);
}

void LineSplitter::feed(std::string_view bytes) {
  pending_.append(bytes);
  size_t start = 0;
  while (true) {
    size_t nl = pending_.find('\n', start);
    if (nl == std::string::npos) break;
    std::string_view line(pending_.data() + start, nl - start);
    // With maxLine_ 4, "abcdefghij" arrives as abcd, efgh and ij. The test is > and not >=, so
    // "abcdefgh" ends with efgh and no empty line follows.
    while (line.size() > maxLine_) {
      if (onLine_) onLine_(stream_, line.substr(0, maxLine_));
      line.remove_prefix(maxLine_);
    }
    emit(line);
    start = nl + 1;
  }
  pending_.erase(0, start);
  while (pending_.size() > maxLine_) {
    if (onLine_) onLine_(stream_, std::string_view(pending_).substr(0, maxLine_));
    pending_.erase(0, maxLine_);
  }
}

void LineSplitter::finish() {
  if (!pending_.empty()) emit(pending_);
  pending_.clear();
}

}  // namespace detail

}  // namespace zelvo::proc
