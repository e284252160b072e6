#include "core/clock.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/libc.hpp"

namespace zelvo::clock {
namespace {

int64_t systemMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

int64_t nowMs() {
  const int64_t real = systemMs();
  const char* file = std::getenv("ZELVO_TEST_CLOCK_FILE");
  if (!file || !*file) return real;
  std::FILE* f = platform::openFile(file, "rb");
  if (!f) return real;
  char buf[64] = {0};
  const size_t n = std::fread(buf, 1, sizeof buf - 1, f);
  std::fclose(f);
  buf[n] = '\0';
  char* end = nullptr;
  const long long set = std::strtoll(buf, &end, 10);
  if (set <= 0) return real;
  const long long setAt = std::strtoll(end, nullptr, 10);
  return setAt > 0 ? set + (real - setAt) : set;
}

std::time_t nowSeconds() { return static_cast<std::time_t>(nowMs() / 1000); }

}  // namespace zelvo::clock
