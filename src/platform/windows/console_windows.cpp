#include <windows.h>
#include <shellapi.h>
#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <cwchar>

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

// The C runtime's getenv gives the ANSI code page, which cannot hold every
// Chinese path: the wide environment instead.
std::string environmentValue(const char* name) {
  const std::wstring wname = win::widen(name);
  std::wstring buf(256, L'\0');
  for (int tries = 0; tries < 3; ++tries) {
    const DWORD n = ::GetEnvironmentVariableW(wname.c_str(), buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) return "";
    if (n < buf.size()) return win::narrow(std::wstring_view(buf.data(), n));
    buf.resize(n);
  }
  return "";
}

std::vector<std::string> environmentEntries() {
  std::vector<std::string> out;
  wchar_t* block = ::GetEnvironmentStringsW();
  if (!block) return out;
  for (const wchar_t* e = block; *e; e += std::wcslen(e) + 1) {
    if (*e != L'=') out.push_back(win::narrow(e));  // "=C:=C:\\..." entries are the shell's, not variables
  }
  ::FreeEnvironmentStringsW(block);
  return out;
}

void prepareStandardStreams() {
  ::SetConsoleOutputCP(CP_UTF8);
  ::_setmode(::_fileno(stdout), _O_BINARY);
  ::_setmode(::_fileno(stderr), _O_BINARY);
  ::_setmode(::_fileno(stdin), _O_BINARY);
}

// The C runtime treats line buffering as full buffering: unbuffered instead.
void flushStdoutPerLine() { std::setvbuf(stdout, nullptr, _IONBF, 0); }

}  // namespace zelvo::platform
