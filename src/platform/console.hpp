#pragma once
// The program's arguments, environment and standard streams as the rest of the program
// expects them: UTF-8 text, bytes written as they are.

#include <string>
#include <vector>

namespace zelvo::platform {

// The arguments after the program name, in UTF-8.
std::vector<std::string> programArguments(int argc, char** argv);
// An environment variable in UTF-8; empty when unset.
std::string environmentValue(const char* name);
// The whole environment as "NAME=value" entries in UTF-8.
std::vector<std::string> environmentEntries();
// Standard output and error take UTF-8 bytes unchanged (no line-end
// translation, a UTF-8 console).
void prepareStandardStreams();
// Every line written to standard output leaves at once (for output that
// another process reads as a log).
void flushStdoutPerLine();

}  // namespace zelvo::platform
