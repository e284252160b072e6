#pragma once
// Reads any DOCX and lists where it departs from GB/T 9704: page and 版心,
// the line grid, body and title fonts, page numbers, the 版记, the date.

#include <string>
#include <vector>

#include "core/error.hpp"

namespace zelvo::ofdoc {

struct Departure {
  std::string item;      // "页面", "版心", "行数", "每行字数", ...
  std::string found;
  std::string expected;
};

// The file is only read. An unreadable file or one that is no DOCX is an error.
Result<std::vector<Departure>> checkDocx(const std::string& path);

}  // namespace zelvo::ofdoc
