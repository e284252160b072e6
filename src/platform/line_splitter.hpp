#pragma once
// What the platforms' children share. A child's output as lines, however
// the reads cut it: a line ends at a line feed, a carriage return before it
// goes, a line longer than maxLine arrives in pieces of that size, and a
// last unterminated line counts.

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/child.hpp"

namespace zelvo::proc::detail {

// A pipe's write end, as ChildInput holds it: closed, or written whole.
void closeInput(std::intptr_t handle);
Status writeInput(std::intptr_t handle, std::string_view bytes);

class LineSplitter {
 public:
  LineSplitter(Stream stream, size_t maxLine, const LineFunc& onLine)
      : stream_(stream), maxLine_(maxLine), onLine_(onLine) {}
  void feed(std::string_view bytes);
  void finish();

 private:
  void emit(std::string_view line);
  Stream stream_;
  size_t maxLine_;
  const LineFunc& onLine_;
  std::string pending_;
};

}  // namespace zelvo::proc::detail
