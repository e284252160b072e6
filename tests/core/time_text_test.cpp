#include "core/time_text.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

namespace zelvo {
namespace {

TEST(TimeText, GoDurations) {
  using namespace std::chrono;
  struct Case {
    nanoseconds d;
    const char* want;
  } cases[] = {
      {0ns, "0s"},           {1ns, "1ns"},           {1500ns, "1.5\u00b5s"},   {250ms, "250ms"},
      {1500ms, "1.5s"},      {62500ms, "1m2.5s"},    {3600s, "1h0m0s"},        {3723s + 1ns, "1h2m3.000000001s"},
      {-2s, "-2s"},
  };
  for (const auto& c : cases) EXPECT_EQ(formatGoDuration(c.d), c.want);
}

// TZ in the form both C libraries read ("CST-8": eight hours east of UTC).
void setTimeZone(const char* tz) {
#ifdef _WIN32
  ::_putenv_s("TZ", tz ? tz : "");
  ::_tzset();
#else
  if (tz) ::setenv("TZ", tz, 1);
  else ::unsetenv("TZ");
  ::tzset();
#endif
}

TEST(TimeText, RFC3339WithLocalOffset) {
  const char* old = std::getenv("TZ");
  std::string saved = old ? old : "";
  setTimeZone("CST-8");
  using namespace std::chrono;
  WallTime t{seconds(1765672205) + milliseconds(250)};  // 2025-12-14 00:30:05.25 UTC
  EXPECT_EQ(formatRFC3339Nano(t), "2025-12-14T08:30:05.25+08:00");
  setTimeZone("UTC0");
  EXPECT_EQ(formatRFC3339Nano(WallTime{seconds(1765672205)}), "2025-12-14T00:30:05Z");
  EXPECT_EQ(formatRFC3339Nano(std::nullopt), "0001-01-01T00:00:00Z");
  setTimeZone(old ? saved.c_str() : nullptr);
}

}  // namespace
}  // namespace zelvo
