#pragma once
// What the C libraries of the platforms spell differently: broken-down time
// and error texts. Declared here, where everything can use it; each system
// implements it under src/platform/.

#include <cstdio>
#include <ctime>
#include <string>
#include <string_view>

namespace zelvo::platform {

// Local time of t; utcOffset (when given) receives its offset from UTC in
// seconds, daylight saving included.
std::tm localTime(std::time_t t, long* utcOffset = nullptr);
std::tm utcTime(std::time_t t);
// The C library's text for an errno value.
std::string errnoString(int err);
// std::fopen of a UTF-8 path.
std::FILE* openFile(const std::string& path, const char* mode);
// Whether needle occurs in haystack (the C library's fastest search).
bool containsBytes(std::string_view haystack, std::string_view needle);

}  // namespace zelvo::platform
