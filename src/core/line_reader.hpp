#pragma once
// Streams a file line by line. A line ends at LF; a CR before the LF is
// dropped; the last line needs no LF. Lines longer than the bound fail the
// read instead of growing memory without end.

#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"

namespace zelvo {

class LineReader {
 public:
  static constexpr size_t kDefaultMaxLine = 4 << 20;

  // "open <path>: ..." (kind NotFound when the file does not exist).
  static Result<LineReader> open(const std::string& path, size_t maxLine = kDefaultMaxLine);

  // The next line, valid until the following call; false at the end.
  Result<bool> next(std::string_view& line);

 private:
  struct Closer {
    void operator()(std::FILE* f) const { std::fclose(f); }
  };
  LineReader(std::unique_ptr<std::FILE, Closer> f, std::string path, size_t maxLine)
      : file_(std::move(f)), path_(std::move(path)), maxLine_(maxLine), buf_(64 << 10) {}

  std::unique_ptr<std::FILE, Closer> file_;
  std::string path_;
  size_t maxLine_;
  std::vector<char> buf_;
  size_t start_ = 0, end_ = 0;
  bool eof_ = false;
};

// Splits text into lines the same way (for input already in memory).
std::vector<std::string_view> splitLines(std::string_view text);

}  // namespace zelvo
