// A child for the process tests: prints each argument on a line, then
// standard input; "--exit=N" sets the exit status, "--sleep=MS" waits first.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#ifdef _WIN32
#include <windows.h>

int wmain(int argc, wchar_t** argv) {
  auto utf8 = [](const wchar_t* w) {
    const int n = ::WideCharToMultiByte(CP_UTF8, 0, w, -1, nullptr, 0, nullptr, nullptr);
    std::string s(static_cast<size_t>(n > 0 ? n - 1 : 0), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, w, -1, s.data(), n, nullptr, nullptr);
    return s;
  };
#else
int main(int argc, char** argv) {
  auto utf8 = [](const char* s) { return std::string(s); };
#endif
  int status = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string a = utf8(argv[i]);
    if (a.rfind("--exit=", 0) == 0) status = std::atoi(a.c_str() + 7);
    if (a.rfind("--sleep=", 0) == 0) std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(a.c_str() + 8)));
    std::printf("[%s]\n", a.c_str());
  }
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, stdin)) > 0) std::fwrite(buf, 1, n, stdout);
  return status;
}
