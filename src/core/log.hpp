#pragma once
// The process-wide logger: standard error, each line prefixed with the local
// date and time ("2026/01/05 09:30:00 "). No levels.

#include <cstdio>
#include <string_view>

namespace zelvo::log {

// Writes one line; a final line feed is added unless the text ends with one.
void line(std::string_view text);

// Redirects the logger (tests); nullptr restores standard error.
void setOutput(std::FILE* out);

}  // namespace zelvo::log
