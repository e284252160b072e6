#include <windows.h>
#include <shellapi.h>
#include <fcntl.h>
#include <io.h>

#include <cstdio>

#include "platform/console.hpp"
#include "platform/windows/wide.hpp"

namespace zelvo::platform {

// argv holds the arguments in the ANSI code page, which cannot hold every
// Chinese name: the wide command line is read instead.
std::vector<std::string> programArguments(int, char**) {
  int n = 0;
  wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &n);
  std::vector<std::string> out;
  for (int i = 1; i < n; ++i) out.push_back(win::narrow(wide[i]));
  ::LocalFree(wide);
  return out;
}

void prepareStandardStreams() {
  ::SetConsoleOutputCP(CP_UTF8);
  ::_setmode(::_fileno(stdout), _O_BINARY);
  ::_setmode(::_fileno(stderr), _O_BINARY);
  ::_setmode(::_fileno(stdin), _O_BINARY);
}

}  // namespace zelvo::platform
