/*
 * Keeps the newest log lines in a bounded deque. One mutex covers entries and numbering, so
 * append, page and clear each see both in step, and page also returns the last number given out.
 */
#include "desktop/log_buffer.hpp"
#include "core/libc.hpp"

#include <algorithm>
#include <chrono>
#include <ctime>

namespace zelvo::desktop {

std::string clockText() {
  std::time_t now = std::time(nullptr);
  const std::tm tm = platform::localTime(now);
  char buf[16];
  std::strftime(buf, sizeof buf, "%H:%M:%S", &tm);
  return buf;
}

GatewayLogEntry LogBuffer::append(std::string_view level, std::string_view line) {
  std::lock_guard lock(mu_);
  GatewayLogEntry e{++seq_, clockText(), std::string(level), std::string(line)};
  entries_.push_back(e);
  while (entries_.size() > limit_) entries_.pop_front();
  return e;
}

GatewayLogPayload LogBuffer::page(int64_t after) const {
  const int64_t a = std::max<int64_t>(after, 0);
  std::lock_guard lock(mu_);
  GatewayLogPayload p{seq_, {}};
  // Numbers rise by one along the buffer, so the first wanted one is found by arithmetic.
  if (!entries_.empty()) {
    const int64_t first = entries_.front().seq;
    // With 5 to 9 held and after 6, from is 2, which is entry 7; after 20 is limited to 5, the
    // end, and gives nothing.
    size_t from = a < first ? 0 : static_cast<size_t>(std::min<int64_t>(a - first + 1, static_cast<int64_t>(entries_.size())));
    p.entries.assign(entries_.begin() + static_cast<std::ptrdiff_t>(from), entries_.end());
  }
  return p;
}

void LogBuffer::clear() {
  std::lock_guard lock(mu_);
  entries_.clear();
  seq_ = 0;
}

}  // namespace zelvo::desktop
