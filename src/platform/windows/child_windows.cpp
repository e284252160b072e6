/*
 * Runs a child program and hands its output on as lines, and looks up, watches or ends processes
 * by pid. A run joins three kinds of thread: one per output pipe, one for fixed input when there
 * is some, and the caller's own, which waits for the exit or a cancel. A job object ties the
 * child's descendants to the run, so that ending the job also releases the pipes the readers wait
 * on. The pid functions go through openLive, whose handle keeps the process object, and so the
 * pid, from being reused while it is open.
 */
#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <iterator>
#include <thread>
#include <vector>

#include "core/path.hpp"
#include "platform/child.hpp"
#include "platform/line_splitter.hpp"
#include "platform/windows/process_windows.hpp"
#include "platform/windows/wide.hpp"

namespace zelvo::proc {

namespace win = platform::win;

int currentPid() { return static_cast<int>(::GetCurrentProcessId()); }

namespace {

// A handle to a process that is still running, or null.
HANDLE openLive(int pid, DWORD access) {
  if (pid <= 0) return nullptr;
  HANDLE h = ::OpenProcess(access | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
  if (!h) return nullptr;
  DWORD code = 0;
  // A process object outlives its process while someone holds a handle, so opening by pid can
  // succeed after the exit; the exit code tells the two apart.
  if (::GetExitCodeProcess(h, &code) && code != STILL_ACTIVE) {
    ::CloseHandle(h);
    return nullptr;
  }
  return h;
}

}  // namespace

bool processExists(int pid) {
  HANDLE h = openLive(pid, 0);
  if (h) ::CloseHandle(h);
  // Another user's process cannot be opened but is there.
  return h != nullptr || (pid > 0 && ::GetLastError() == ERROR_ACCESS_DENIED);
}

std::string processName(int pid) {
  HANDLE h = openLive(pid, 0);
  if (!h) return "";
  wchar_t buf[MAX_PATH * 2];
  // Going in, n is the buffer's capacity; coming out, it is the length without the terminating
  // null.
  DWORD n = static_cast<DWORD>(std::size(buf));
  std::string name;
  if (::QueryFullProcessImageNameW(h, 0, buf, &n)) name = path::base(win::narrowPath(std::wstring_view(buf, n)));
  ::CloseHandle(h);
  return name;
}

// onExit runs on a detached thread, possibly long after this returns, so whatever it captures must
// still be alive then. It is not called when an error is returned.
Status watchProcessExit(int pid, std::function<void()> onExit) {
  HANDLE h = openLive(pid, SYNCHRONIZE);
  if (!h) {
    const DWORD e = ::GetLastError();
    if (e == ERROR_ACCESS_DENIED) return Error("watch process " + std::to_string(pid) + ": access denied");
    return Error("watch process " + std::to_string(pid) + ": no such process", ErrorKind::NotFound);
  }
  // The thread takes over the handle and closes it before calling onExit.
  std::thread([h, onExit = std::move(onExit)] {
    ::WaitForSingleObject(h, INFINITE);
    ::CloseHandle(h);
    onExit();
  }).detach();
  return {};
}

namespace {

// Closes its handle once. Both null and INVALID_HANDLE_VALUE mean empty, because CreatePipe leaves
// null on failure while CreateFileW returns the other.
struct Owned {
  HANDLE h = nullptr;
  Owned() = default;
  explicit Owned(HANDLE handle) : h(handle) {}
  Owned(const Owned&) = delete;
  Owned& operator=(const Owned&) = delete;
  ~Owned() { reset(); }
  void reset() {
    if (h && h != INVALID_HANDLE_VALUE) ::CloseHandle(h);
    h = nullptr;
  }
};

// A job that ends everything in it when its last handle closes: the child
// and whatever it starts die with us.
HANDLE killingJob() {
  HANDLE job = ::CreateJobObjectW(nullptr, nullptr);
  if (!job) return nullptr;
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  // Without this flag, closing the job handle would leave its processes running.
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  ::SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits);
  return job;
}

}  // namespace

namespace detail {

void closeInput(std::intptr_t handle) { ::CloseHandle(reinterpret_cast<HANDLE>(handle)); }

Status writeInput(std::intptr_t handle, std::string_view bytes) {
  while (!bytes.empty()) {
    DWORD wrote = 0;
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(bytes.size(), 65536));
    // A write of zero bytes counts as a failure, since the loop would otherwise make no progress.
    if (!::WriteFile(reinterpret_cast<HANDLE>(handle), bytes.data(), chunk, &wrote, nullptr) || wrote == 0) {
      return sysError("write", "the program's input", win::errnoOf(::GetLastError()));
    }
    bytes.remove_prefix(wrote);
  }
  return {};
}

}  // namespace detail

Result<ExitInfo> runLines(const Context& ctx, const std::string& path, const std::vector<std::string>& args,
                          const LineRunOptions& options, const LineFunc& onLine) {
  Owned outRead, outWrite, errRead, errWrite, inRead, inWrite;
  if (!::CreatePipe(&outRead.h, &outWrite.h, nullptr, 0) || !::CreatePipe(&errRead.h, &errWrite.h, nullptr, 0)) {
    return sysError("pipe", path, win::errnoOf(::GetLastError()));
  }
  if (!options.input.empty() || options.feed) {
    if (!::CreatePipe(&inRead.h, &inWrite.h, nullptr, 0)) return sysError("pipe", path, win::errnoOf(::GetLastError()));
  } else {
    // With no input to give, the child reads from NUL and sees the end at once.
    inRead.h = ::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    if (inRead.h == INVALID_HANDLE_VALUE) return sysError("open", "NUL", win::errnoOf(::GetLastError()));
  }
  // No entries: our own environment.
  const std::wstring block = environmentBlock(options.env);
  Owned job(killingJob());
  auto child = startChild(path, args, inRead.h, outWrite.h, errWrite.h, options.env.empty() ? nullptr : &block, {},
                          CREATE_NO_WINDOW);
  // Our copies of the child's ends must go before reading starts: while a write end stays open
  // here, ReadFile would wait forever instead of reporting the end of the pipe.
  inRead.reset();
  outWrite.reset();
  errWrite.reset();
  if (!child) return child.error();
  Owned process(child->process);
  if (job.h) ::AssignProcessToJobObject(job.h, process.h);

  // Each pipe read to its end, so that the child never blocks on a full one.
  auto pump = [&](HANDLE h, Stream stream) {
    detail::LineSplitter lines(stream, options.maxLine, onLine);
    char buf[65536];
    DWORD n = 0;
    while (::ReadFile(h, buf, sizeof buf, &n, nullptr) && n > 0) lines.feed(std::string_view(buf, n));
    lines.finish();
  };
  std::jthread outThread([&] { pump(outRead.h, Stream::Stdout); });
  std::jthread errThread([&] { pump(errRead.h, Stream::Stderr); });
  std::jthread inThread;
  // The feed now holds the write end; clearing inWrite keeps this function from closing it too.
  if (options.feed) {
    options.feed->attach(reinterpret_cast<std::intptr_t>(inWrite.h));
    inWrite.h = nullptr;
  } else if (inWrite.h) {
    // Input is written on its own thread because a child may fill its output before it reads on;
    // writing here would delay the wait and the cancel check.
    inThread = std::jthread([&] {
      std::string_view data = options.input;
      while (!data.empty()) {
        DWORD wrote = 0;
        if (!::WriteFile(inWrite.h, data.data(), static_cast<DWORD>(std::min<size_t>(data.size(), 65536)), &wrote,
                         nullptr)) {
          // A failed write usually means the child has stopped reading; the run goes on and its
          // exit code decides.
          break;
        }
        data.remove_prefix(wrote);
      }
      // Closing the write end is how the child learns that its input is complete.
      inWrite.reset();
    });
  }
  bool killed = false;
  // The wait wakes every 100 ms to look at ctx, which bounds how late a cancel is noticed.
  while (::WaitForSingleObject(process.h, 100) != WAIT_OBJECT_0) {
    if (ctx.done()) {
      // The whole tree: a child's own children hold our pipes too.
      if (!job.h || !::TerminateJobObject(job.h, 1)) ::TerminateProcess(process.h, 1);
      ::WaitForSingleObject(process.h, INFINITE);
      killed = true;
      break;
    }
  }
  // What the child started lives on only while the pipes matter to us.
  if (job.h) ::TerminateJobObject(job.h, 1);
  if (options.feed) options.feed->detach();
  // The readers use locals of this function and return when the last write end closes, hence the
  // joins after the job has been ended.
  outThread.join();
  errThread.join();
  if (inThread.joinable()) inThread.join();
  DWORD code = 0;
  ::GetExitCodeProcess(process.h, &code);
  ExitInfo info;
  // A cancelled run reports signal 9, as a killed process would elsewhere, not the exit code 1
  // passed to the terminate call.
  if (killed) info.signal = 9;
  else info.code = static_cast<int>(code);
  return info;
}

Result<KillOutcome> killProcessIf(int pid, const std::function<bool(const ProcessFacts&)>& isMeant,
                                  std::chrono::milliseconds wait) {
  // The handle pins the process: the facts and the kill concern the same one.
  Owned h(openLive(pid, PROCESS_TERMINATE | SYNCHRONIZE));
  if (!h.h) {
    if (::GetLastError() == ERROR_ACCESS_DENIED) return sysError("open process", std::to_string(pid), EPERM);
    return KillOutcome::Gone;
  }
  ProcessFacts facts;
  wchar_t buf[MAX_PATH * 2];
  DWORD n = static_cast<DWORD>(std::size(buf));
  if (::QueryFullProcessImageNameW(h.h, 0, buf, &n)) facts.executable = win::narrowPath(std::wstring_view(buf, n));
  facts.name = path::base(facts.executable);
  // If the image name could not be read, the executable is empty here, so isMeant must be ready
  // for that.
  if (!isMeant(facts)) return KillOutcome::NotMatching;
  if (!::TerminateProcess(h.h, 1)) return sysError("kill", std::to_string(pid), win::errnoOf(::GetLastError()));
  ::WaitForSingleObject(h.h, static_cast<DWORD>(wait.count()));
  return KillOutcome::Killed;
}

}  // namespace zelvo::proc
