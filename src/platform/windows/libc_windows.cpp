/*
 * Wraps C runtime calls for time, error text and files behind a portable interface, and adds a
 * byte search over string views.
 */
#include <cstring>

#include "core/libc.hpp"
#include "platform/windows/wide.hpp"

namespace zelvo::platform {

std::tm localTime(std::time_t t, long* utcOffset) {
  std::tm tm{};
  ::localtime_s(&tm, &t);
  if (utcOffset) {
    // _mkgmtime may rewrite the struct it is given, so it gets a copy. Two hours ahead of UTC,
    // *utcOffset becomes 7200.
    std::tm copy = tm;
    // The local fields read as UTC, less the instant: the offset.
    *utcOffset = static_cast<long>(::_mkgmtime(&copy) - t);
  }
  return tm;
}

std::tm utcTime(std::time_t t) {
  std::tm tm{};
  ::gmtime_s(&tm, &t);
  return tm;
}

std::string errnoString(int err) {
  char buf[256];
  if (::strerror_s(buf, sizeof buf, err) != 0) return "unknown error";
  return buf;
}

std::FILE* openFile(const std::string& path, const char* mode) {
  return ::_wfopen(win::widePath(path).c_str(), win::widen(mode).c_str());
}

bool containsBytes(std::string_view haystack, std::string_view needle) {
  return haystack.find(needle) != std::string_view::npos;
}

}  // namespace zelvo::platform
