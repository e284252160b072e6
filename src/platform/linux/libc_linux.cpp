/*
 * Wraps the C library's time conversion, error text, file opening and byte search for the rest of
 * the program. Time and error text go through the reentrant calls, so threads do not overwrite
 * each other's results.
 */
#include <cstring>

#include "core/libc.hpp"

namespace zelvo::platform {

std::tm localTime(std::time_t t, long* utcOffset) {
  std::tm tm{};
  ::localtime_r(&t, &tm);
  if (utcOffset) *utcOffset = tm.tm_gmtoff;
  return tm;
}

std::tm utcTime(std::time_t t) {
  std::tm tm{};
  ::gmtime_r(&t, &tm);
  return tm;
}

std::string errnoString(int err) {
  char buf[256];
  // GNU strerror_r may return a static string instead of filling buf.
  const char* s = strerror_r(err, buf, sizeof buf);
  return s ? s : "unknown error";
}

std::FILE* openFile(const std::string& path, const char* mode) { return std::fopen(path.c_str(), mode); }

bool containsBytes(std::string_view haystack, std::string_view needle) {
  // Lengths are passed explicitly, so zero bytes match like any others.
  return ::memmem(haystack.data(), haystack.size(), needle.data(), needle.size()) != nullptr;
}

}  // namespace zelvo::platform
