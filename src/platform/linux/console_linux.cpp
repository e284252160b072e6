/*
 * Hands on the arguments, environment and standard streams as they are, since Linux does no
 * line-end translation on them.
 */
#include <cstdio>
#include <cstdlib>

#include "platform/console.hpp"

extern char** environ;

namespace zelvo::platform {

std::vector<std::string> programArguments(int argc, char** argv) {
  return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
}

std::string environmentValue(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

std::vector<std::string> environmentEntries() {
  std::vector<std::string> out;
  for (char** e = environ; e && *e; ++e) out.emplace_back(*e);
  return out;
}

void prepareStandardStreams() {}

// Standard output to a pipe or file is otherwise fully buffered. Call this before anything is
// written to it.
void flushStdoutPerLine() { std::setvbuf(stdout, nullptr, _IOLBF, 0); }

}  // namespace zelvo::platform
