#pragma once
// Time and duration texts in the forms our JSON peers write and read.

#include <chrono>
#include <optional>
#include <string>

namespace zelvo {

using WallTime = std::chrono::system_clock::time_point;

// RFC 3339 in local time with as many fractional digits as needed
// ("2026-12-14T08:30:05.25+08:00"); no time is the zero time
// "0001-01-01T00:00:00Z".
std::string formatRFC3339Nano(std::optional<WallTime> t);

// A duration as "1h2m3.5s", "250ms", "0s".
std::string formatGoDuration(std::chrono::nanoseconds d);

}  // namespace zelvo
