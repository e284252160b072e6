#pragma once
// A numbered, bounded log that a page reads in pages ("give me what came
// after seq N"), and the JSON of its entries.

#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/json_record.hpp"

namespace zelvo::desktop {

struct GatewayLogEntry {
  int64_t seq = 0;
  std::string time;  // local "15:04:05"
  std::string level;
  std::string line;
  static constexpr std::string_view kJsonName = "GatewayLogEntry";
  static constexpr auto jsonFields() {
    return std::make_tuple(json::field("seq", &GatewayLogEntry::seq), json::field("time", &GatewayLogEntry::time),
                           json::field("level", &GatewayLogEntry::level), json::field("line", &GatewayLogEntry::line));
  }
};

struct GatewayLogPayload {
  int64_t next = 0;
  std::vector<GatewayLogEntry> entries;
  static constexpr std::string_view kJsonName = "GatewayLogPayload";
  static constexpr auto jsonFields() {
    return std::make_tuple(json::field("next", &GatewayLogPayload::next),
                           json::field("entries", &GatewayLogPayload::entries));
  }
};

class LogBuffer {
 public:
  explicit LogBuffer(size_t limit) : limit_(limit) {}
  // The new entry, numbered one past the last; the oldest go past the limit.
  GatewayLogEntry append(std::string_view level, std::string_view line);
  // Every entry after seq `after` (all for a negative one), oldest first.
  GatewayLogPayload page(int64_t after) const;
  // Empty, numbering from 1 again.
  void clear();

 private:
  const size_t limit_;
  mutable std::mutex mu_;
  int64_t seq_ = 0;
  std::deque<GatewayLogEntry> entries_;
};

// The local time of day, "15:04:05".
std::string clockText();

}  // namespace zelvo::desktop
