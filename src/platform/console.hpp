#pragma once
// The program's arguments and standard streams as the rest of the program
// expects them: UTF-8 text, bytes written as they are.

#include <string>
#include <vector>

namespace zelvo::platform {

// The arguments after the program name, in UTF-8.
std::vector<std::string> programArguments(int argc, char** argv);
// Standard output and error take UTF-8 bytes unchanged (no line-end
// translation, a UTF-8 console).
void prepareStandardStreams();

}  // namespace zelvo::platform
