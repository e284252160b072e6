#include "core/time_text.hpp"

#include "core/libc.hpp"

#include <ctime>

namespace zelvo {

namespace {

// Digits of frac (a fraction with `digits` places) without trailing zeros.
std::string fractionDigits(long long frac, int digits) {
  std::string s = std::to_string(frac);
  s.insert(0, static_cast<size_t>(digits) - s.size(), '0');
  while (!s.empty() && s.back() == '0') s.pop_back();
  return s;
}

}  // namespace

std::string formatRFC3339Nano(std::optional<WallTime> t) {
  if (!t) return "0001-01-01T00:00:00Z";
  using namespace std::chrono;
  auto ns = duration_cast<nanoseconds>(t->time_since_epoch()).count();
  long long secs = ns / 1000000000, frac = ns % 1000000000;
  if (frac < 0) frac += 1000000000, --secs;
  std::time_t tt = static_cast<std::time_t>(secs);
  long off = 0;
  const std::tm tm = platform::localTime(tt, &off);
  char buf[64];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
  std::string out = buf;
  if (frac) out += "." + fractionDigits(frac, 9);
  if (off == 0) return out + "Z";
  char sign = off < 0 ? '-' : '+';
  if (off < 0) off = -off;
  std::snprintf(buf, sizeof buf, "%c%02ld:%02ld", sign, off / 3600, (off / 60) % 60);
  return out + buf;
}

std::string formatGoDuration(std::chrono::nanoseconds d) {
  long long ns = d.count();
  if (ns == 0) return "0s";
  std::string sign = ns < 0 ? "-" : "";
  unsigned long long u = ns < 0 ? 0ull - static_cast<unsigned long long>(ns) : static_cast<unsigned long long>(ns);
  if (u < 1000000000ull) {
    // Below one second the unit shrinks so that a whole part shows.
    const char* unit = "ns";
    int places = 0;
    if (u >= 1000000) unit = "ms", places = 6;
    else if (u >= 1000) unit = "\u00b5s", places = 3;
    unsigned long long scale = 1;
    for (int i = 0; i < places; ++i) scale *= 10;
    std::string out = sign + std::to_string(u / scale);
    if (places && u % scale) out += "." + fractionDigits(static_cast<long long>(u % scale), places);
    return out + unit;
  }
  unsigned long long secs = u / 1000000000ull, frac = u % 1000000000ull;
  std::string out = sign;
  if (secs >= 3600) out += std::to_string(secs / 3600) + "h";
  if (secs >= 60) out += std::to_string((secs / 60) % 60) + "m";
  out += std::to_string(secs % 60);
  if (frac) out += "." + fractionDigits(static_cast<long long>(frac), 9);
  return out + "s";
}

}  // namespace zelvo
