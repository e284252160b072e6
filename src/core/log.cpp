#include "core/log.hpp"

#include "core/libc.hpp"

#include <ctime>
#include <mutex>
#include <string>

namespace zelvo::log {

namespace {
std::mutex gMutex;
std::FILE* gOut = nullptr;
}  // namespace

void setOutput(std::FILE* out) {
  std::lock_guard lock(gMutex);
  gOut = out;
}

void line(std::string_view text) {
  std::time_t now = std::time(nullptr);
  const std::tm tm = platform::localTime(now);
  char prefix[32];
  std::strftime(prefix, sizeof prefix, "%Y/%m/%d %H:%M:%S ", &tm);
  std::string out = prefix;
  out += text;
  if (out.empty() || out.back() != '\n') out += '\n';
  std::lock_guard lock(gMutex);
  std::FILE* f = gOut ? gOut : stderr;
  std::fwrite(out.data(), 1, out.size(), f);
  std::fflush(f);
}

}  // namespace zelvo::log
