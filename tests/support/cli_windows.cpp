// Running programs from tests on Windows: the same results as on Linux, the
// exit code standing for the status.

#include <windows.h>

#include <gtest/gtest.h>

#include <thread>

#include "platform/console.hpp"
#include "platform/fs.hpp"
#include "platform/windows/process_windows.hpp"
#include "support/cli.hpp"

namespace zelvo::test {

const std::string& privateUserDirs() {
  // Created on first use and kept for the whole process; if that fails, the current directory
  // serves.
  static const std::string dir = fs::makeTempDir("zelvo-test-user-").value_or(".");
  return dir;
}

std::vector<std::string> environmentWith(const EnvChanges& changes) {
  std::vector<std::string> env;
  for (const std::string& kv : platform::environmentEntries()) {
    if (!changes.count(kv.substr(0, kv.find('=')))) env.push_back(kv);
  }
  for (const auto& [k, v] : changes) {
    if (v) env.push_back(k + "=" + *v);
  }
  return env;
}

RunResult runProgram(const std::string& program, const std::vector<std::string>& args, const RunOptions& options) {
  // The zeroed structure leaves bInheritHandle false, so the pipe handles are created
  // non-inheritable.
  SECURITY_ATTRIBUTES none{};
  none.nLength = sizeof none;
  HANDLE inRead, inWrite, outRead, outWrite, errRead, errWrite;
  if (!::CreatePipe(&inRead, &inWrite, &none, 0) || !::CreatePipe(&outRead, &outWrite, &none, 0) ||
      !::CreatePipe(&errRead, &errWrite, &none, 0)) {
    ADD_FAILURE() << "pipes";
    return {};
  }
  const std::wstring block = proc::environmentBlock(environmentWith(options.env));
  // The child's three pipe ends are closed on our side straight afterwards, whether or not it
  // started. While we held the write ends, the pumps would never see the end of the output.
  auto child = proc::startChild(program, args, inRead, outWrite, errWrite, &block, options.cwd, CREATE_NO_WINDOW);
  ::CloseHandle(inRead);
  ::CloseHandle(outWrite);
  ::CloseHandle(errWrite);
  RunResult r;
  if (!child) {
    // The caller gets the default status of -1 along with the test failure.
    ADD_FAILURE() << "cannot start " << program << ": " << child.error().message();
    for (HANDLE h : {inWrite, outRead, errRead}) ::CloseHandle(h);
    return r;
  }
  auto pump = [](HANDLE h, std::string& sink) {
    char buf[65536];
    DWORD n = 0;
    while (::ReadFile(h, buf, sizeof buf, &n, nullptr) && n > 0) sink.append(buf, n);
  };
  // Both readers start before the input is written. A child that fills an output pipe while we are
  // still writing would otherwise block, and so would we.
  std::jthread outThread([&] { pump(outRead, r.out); });
  std::jthread errThread([&] { pump(errRead, r.err); });
  DWORD wrote = 0;
  if (!options.input.empty()) {
    ::WriteFile(inWrite, options.input.data(), static_cast<DWORD>(options.input.size()), &wrote, nullptr);
  }
  ::CloseHandle(inWrite);
  // The timeout is converted to milliseconds, so the default 60 becomes 60000. A child that
  // overruns ends with 137, the value the Linux runner reports after SIGKILL.
  if (::WaitForSingleObject(child->process, static_cast<DWORD>(options.timeoutSeconds) * 1000) != WAIT_OBJECT_0) {
    ::TerminateProcess(child->process, 137);
    ADD_FAILURE() << program << " did not finish in time";
    ::WaitForSingleObject(child->process, INFINITE);
  }
  // The pumps write into r and read from these handles, so they must finish before the handles are
  // closed and r is returned.
  outThread.join();
  errThread.join();
  DWORD code = 0;
  ::GetExitCodeProcess(child->process, &code);
  ::CloseHandle(child->process);
  ::CloseHandle(outRead);
  ::CloseHandle(errRead);
  r.status = static_cast<int>(code);
  return r;
}

}  // namespace zelvo::test
