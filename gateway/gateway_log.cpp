#include "gateway_log.hpp"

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

bool needsQuotes(std::string_view v) {
  if (v.empty()) return true;
  for (char c : v) {
    if (c == ' ' || c == '"' || c == '=' || c == '\n' || c == '\t') return true;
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

void write(Level level, std::string_view component, std::string_view message, Fields fields) {
  if (level < g_level.load()) return;
  static constexpr const char* kNames[] = {"DBG", "INF", "WRN", "ERR"};
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  ::localtime_r(&now, &tm);
  char stamp[16];
  std::strftime(stamp, sizeof stamp, "%H:%M:%S", &tm);
  std::string line = std::string(stamp) + " " + kNames[static_cast<int>(level)] + " " + std::string(component) +
                     " > " + std::string(message);
  for (const auto& [k, v] : fields) {
    line += " " + std::string(k) + "=";
    if (!needsQuotes(v)) {
      line += v;
      continue;
    }
    line.push_back('"');
    for (char c : v) {
      if (c == '"' || c == '\\') line.push_back('\\');
      if (c == '\n') {
        line += "\\n";
        continue;
      }
      line.push_back(c);
    }
    line.push_back('"');
  }
  line.push_back('\n');
  emit(line);
}

void plain(std::string_view text) { emit(std::string(text) + "\n"); }

}  // namespace zelvo::gateway::glog
