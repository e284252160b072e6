/*
 * Formats log lines and writes them to standard output. write drops a line below the current level
 * before any formatting, then passes the time of day through formatLine to emit, while plain goes
 * straight to emit and so ignores the level. The level is atomic and can change without a lock;
 * emit holds a mutex across write and flush, so lines of several threads do not mix.
 */
#include "gateway_log.hpp"
#include "core/libc.hpp"

#include <atomic>
#include <cstdio>
#include <ctime>
#include <mutex>

namespace zelvo::gateway::glog {

namespace {

std::atomic<Level> g_level{Level::Info};
std::mutex g_mu;

void emit(const std::string& line) {
  std::lock_guard lock(g_mu);
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

// An empty value is quoted too, so it shows as a pair of quotes. Bytes from 0x80 up need none, so
// UTF-8 text stays bare.
bool needsQuotes(std::string_view v) {
  if (v.empty()) return true;
  for (char c : v) {
    if (c == ' ' || c == '"' || c == '=' || c == '\\' || static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return true;
  }
  return false;
}

}  // namespace

void setLevel(std::string_view name) {
  if (name == "debug") g_level = Level::Debug;
  else if (name == "info") g_level = Level::Info;
  else if (name == "warn" || name == "warning") g_level = Level::Warn;
  else if (name == "error") g_level = Level::Error;
}

std::string formatLine(Level level, std::string_view clock, std::string_view component, std::string_view message,
                       Fields fields) {
  static constexpr const char* kNames[] = {"DBG", "INF", "WRN", "ERR"};
  std::string line = std::string(clock) + " " + kNames[static_cast<int>(level)] + " " + std::string(component) +
                     " > " + std::string(message);
  for (const auto& [k, v] : fields) {
    line += " " + std::string(k) + "=";
    if (!needsQuotes(v)) {
      line += v;
      continue;
    }
    // Values may come from clients: control characters never reach the
    // terminal or the supervisor's log as such.
    line.push_back('"');
    for (char c : v) {
      // As a signed char, a UTF-8 byte would be negative and pass for a control character below
      // 0x20.
      const auto u = static_cast<unsigned char>(c);
      if (c == '"' || c == '\\') {
        line.push_back('\\');
        line.push_back(c);
      } else if (c == '\n') {
        line += "\\n";
      } else if (u < 0x20 || u == 0x7f) {
        // Holds the four characters of an escape and the ending zero: byte 0x1b becomes \x1b.
        char hex[8];
        std::snprintf(hex, sizeof hex, "\\x%02x", u);
        line += hex;
      } else {
        line.push_back(c);
      }
    }
    line.push_back('"');
  }
  return line;
}

void write(Level level, std::string_view component, std::string_view message, Fields fields) {
  if (level < g_level.load()) return;
  std::time_t now = std::time(nullptr);
  const std::tm tm = platform::localTime(now);
  char stamp[16];
  std::strftime(stamp, sizeof stamp, "%H:%M:%S", &tm);
  emit(formatLine(level, stamp, component, message, fields) + "\n");
}

void plain(std::string_view text) { emit(std::string(text) + "\n"); }

}  // namespace zelvo::gateway::glog
