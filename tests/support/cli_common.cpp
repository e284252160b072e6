/*
 * Test helpers that need no platform calls: running the built zelvo through whichever runProgram
 * is linked in, and checking and stripping log timestamps.
 */
#include <gtest/gtest.h>

#include "support/cli.hpp"

namespace zelvo::test {

std::string zelvoBinary() { return ZELVO_BIN; }

RunResult runZelvo(const std::vector<std::string>& args, const RunOptions& options) {
  return runProgram(zelvoBinary(), args, options);
}

std::vector<std::string> logLines(const std::string& err) {
  // "YYYY/MM/DD HH:MM:SS "
  auto hasPrefix = [](const std::string& l) {
    // A 9 stands for any digit and other characters must match exactly. The array has 21 bytes
    // with its terminator, so 20 are compared, the same 20 that are cut off below.
    static const char shape[] = "9999/99/99 99:99:99 ";
    if (l.size() < sizeof shape - 1) return false;
    for (size_t i = 0; i + 1 < sizeof shape; ++i) {
      bool digit = l[i] >= '0' && l[i] <= '9';
      if (shape[i] == '9' ? !digit : l[i] != shape[i]) return false;
    }
    return true;
  };
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < err.size()) {
    size_t nl = err.find('\n', start);
    std::string line = err.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
    // A last line without a newline still counts.
    start = nl == std::string::npos ? err.size() : nl + 1;
    if (hasPrefix(line)) {
      lines.push_back(line.substr(20));
    } else {
      ADD_FAILURE() << "log line without time prefix: " << line;
    }
  }
  return lines;
}

}  // namespace zelvo::test
