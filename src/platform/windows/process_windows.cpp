/*
 * Starts child processes, either detached or with their output collected under limits on time,
 * memory and size. startChild is the common path: it builds the quoted command line, passes on the
 * three standard handles and returns a process handle that its caller must close. run connects
 * those handles to pipes served by three threads while the calling thread watches the process and
 * its limits. The detached starters close the process handle at once, which leaves the child
 * running.
 */
#include <windows.h>
#include <psapi.h>

#include <atomic>
#include <cerrno>
#include <optional>
#include <thread>

#include "core/path.hpp"
#include "platform/console.hpp"
#include "platform/process.hpp"
#include "platform/windows/process_windows.hpp"
#include "platform/windows/wide.hpp"

namespace zelvo::proc {

namespace win = platform::win;

std::wstring quoteArgument(std::wstring_view arg) {
  // An empty argument must still be quoted, or it would vanish from the child's argument list.
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring_view::npos) return std::wstring(arg);
  // The rules of CommandLineToArgvW: backslashes are literal unless they
  // precede a quote, where they are doubled.
  std::wstring out = L"\"";
  size_t backslashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    // One more backslash escapes the quote itself: a\"b has one before the quote, so 1 * 2 + 1 = 3
    // are written, then the quote.
    if (c == L'"') out.append(backslashes * 2 + 1, L'\\');
    else out.append(backslashes, L'\\');
    backslashes = 0;
    out += c;
  }
  out.append(backslashes * 2, L'\\');
  return out + L"\"";
}

std::wstring commandLine(const std::string& program, const std::vector<std::string>& args) {
  // The program comes first because the child reads this first item as its own name.
  std::wstring line = quoteArgument(win::widePath(program));
  for (const auto& a : args) line += L" " + quoteArgument(win::widen(a));
  return line;
}

std::wstring environmentBlock(const std::vector<std::string>& entries) {
  std::wstring block;
  for (const auto& e : entries) block += win::widen(e) + L'\0';
  // Each entry ends in a null and one more closes the block: A=1 and B=2 give A=1\0B=2\0\0.
  return block + L'\0';
}

Result<ChildProcess> startChild(const std::string& program, const std::vector<std::string>& args, HANDLE in,
                                HANDLE out, HANDLE err, const std::wstring* environment, const std::string& cwd,
                                DWORD flags) {
  // The child inherits exactly its three standard handles, nothing else of ours.
  HANDLE handles[3] = {in, out, err};
  for (HANDLE h : handles) ::SetHandleInformation(h, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
  // The first call only reports the size needed; the second sets up the list in attrStore. The
  // list keeps a pointer to handles, so both must outlive CreateProcessW.
  SIZE_T size = 0;
  ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
  std::string attrStore(size, '\0');
  auto* attrs = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attrStore.data());
  const bool listed = ::InitializeProcThreadAttributeList(attrs, 1, 0, &size) &&
                      ::UpdateProcThreadAttribute(attrs, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles,
                                                  sizeof handles, nullptr, nullptr);
  STARTUPINFOEXW si{};
  si.StartupInfo.cb = sizeof si;
  si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  si.StartupInfo.hStdInput = in;
  si.StartupInfo.hStdOutput = out;
  si.StartupInfo.hStdError = err;
  if (listed) si.lpAttributeList = attrs;
  PROCESS_INFORMATION pi{};
  // CreateProcessW may write into the command line, so it needs a mutable buffer of our own.
  std::wstring line = commandLine(program, args);
  const std::wstring dir = cwd.empty() ? std::wstring() : win::widePath(cwd);
  const BOOL ok = ::CreateProcessW(win::widePath(program).c_str(), line.data(), nullptr, nullptr, TRUE,
                                   flags | CREATE_UNICODE_ENVIRONMENT | (listed ? EXTENDED_STARTUPINFO_PRESENT : 0),
                                   environment ? const_cast<wchar_t*>(environment->c_str()) : nullptr,
                                   dir.empty() ? nullptr : dir.c_str(), &si.StartupInfo, &pi);
  // Read at once, before the cleanup calls below can replace the error code.
  const DWORD error = ::GetLastError();
  if (listed) ::DeleteProcThreadAttributeList(attrs);
  for (HANDLE h : handles) ::SetHandleInformation(h, HANDLE_FLAG_INHERIT, 0);
  if (!ok) return sysError("fork/exec", program, win::errnoOf(error));
  ::CloseHandle(pi.hThread);
  return ChildProcess{pi.hProcess, pi.dwProcessId};
}

std::optional<std::string> lookPath(const std::string& program) {
  auto runnable = [](const std::string& p) -> std::optional<std::string> {
    // The bare name is tried first, then the extensions, all in one folder before the next:
    // tool.bat in an earlier PATH folder wins over tool.exe in a later one.
    for (const char* ext : {"", ".exe", ".com", ".bat", ".cmd"}) {
      const std::string c = p + ext;
      const DWORD a = ::GetFileAttributesW(win::widePath(c).c_str());
      if (a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY)) return c;
    }
    return std::nullopt;
  };
  if (program.find_first_of("/\\") != std::string::npos) return runnable(program);
  wchar_t buf[32768];
  const DWORD n = ::GetEnvironmentVariableW(L"PATH", buf, 32768);
  // 0 means unset or empty, and a value of 32768 or more is the size needed, not a length; either
  // way PATH counts as empty.
  const std::string paths = n && n < 32768 ? win::narrowPath(std::wstring_view(buf, n)) : std::string();
  size_t start = 0;
  while (start <= paths.size()) {
    size_t sep = paths.find(';', start);
    std::string dir = paths.substr(start, sep == std::string::npos ? std::string::npos : sep - start);
    if (!dir.empty()) {
      if (auto found = runnable(path::join(dir, program))) return found;
    }
    if (sep == std::string::npos) break;
    start = sep + 1;
  }
  return std::nullopt;
}

void lowerThreadPriority() {
  // Background mode lowers the thread's disk and memory priority as well.
  if (!::SetThreadPriority(::GetCurrentThread(), THREAD_MODE_BACKGROUND_BEGIN)) {
    ::SetThreadPriority(::GetCurrentThread(), THREAD_PRIORITY_LOWEST);
  }
}

Status startDetached(const std::vector<std::string>& argv) {
  if (argv.empty() || !path::isAbs(argv[0])) return Error("startDetached needs an absolute program path");
  HANDLE nul = ::CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                             OPEN_EXISTING, 0, nullptr);
  if (nul == INVALID_HANDLE_VALUE) return Error("start " + argv[0] + ": cannot open NUL");
  auto child = startChild(argv[0], std::vector<std::string>(argv.begin() + 1, argv.end()), nul, nul, nul, nullptr, {},
                          DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP | CREATE_BREAKAWAY_FROM_JOB);
  if (!child) {
    // Outside a job that allows breaking away, start it as a plain detached process.
    child = startChild(argv[0], std::vector<std::string>(argv.begin() + 1, argv.end()), nul, nul, nul, nullptr, {},
                       DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP);
  }
  ::CloseHandle(nul);
  // When both attempts fail, the message is that of the second.
  if (!child) return Error("start " + argv[0] + ": " + child.error().message());
  ::CloseHandle(child->process);
  return {};
}

Status startScriptDetached(const std::string& script) {
  // cmd reads its own command line by rules of its own (a path with "&" or
  // "(" in quotes is split), so the script is named from its own folder.
  std::string cmd = platform::environmentValue("ComSpec");
  if (cmd.empty()) cmd = path::join(platform::environmentValue("SystemRoot"), "System32/cmd.exe");
  HANDLE nul = ::CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                             OPEN_EXISTING, 0, nullptr);
  if (nul == INVALID_HANDLE_VALUE) return Error("start " + script + ": cannot open NUL");
  // /d skips the AutoRun commands from the registry, and /c makes cmd exit after the script. The
  // bare file name resolves because the child starts in the script's folder.
  const std::vector<std::string> args = {"/d", "/c", path::base(script)};
  auto child = startChild(cmd, args, nul, nul, nul, nullptr, path::dir(script),
                          DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP | CREATE_BREAKAWAY_FROM_JOB);
  if (!child) child = startChild(cmd, args, nul, nul, nul, nullptr, path::dir(script), DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP);
  ::CloseHandle(nul);
  if (!child) return Error("start " + script + ": " + child.error().message());
  ::CloseHandle(child->process);
  return {};
}

Result<RunResult> run(const std::string& path, const std::vector<std::string>& args, const RunOptions& options) {
  HANDLE inRead = nullptr, inWrite = nullptr, outRead = nullptr, outWrite = nullptr, errRead = nullptr,
         errWrite = nullptr;
  // Whoever closes a handle or gives it away also nulls it, so this can run at any point without
  // closing one twice.
  auto closeAll = [&] {
    for (HANDLE* h : {&inRead, &inWrite, &outRead, &outWrite, &errRead, &errWrite}) {
      if (*h) ::CloseHandle(*h), *h = nullptr;
    }
  };
  if (!::CreatePipe(&inRead, &inWrite, nullptr, 0) || !::CreatePipe(&outRead, &outWrite, nullptr, 0) ||
      !::CreatePipe(&errRead, &errWrite, nullptr, 0)) {
    const int e = win::errnoOf(::GetLastError());
    closeAll();
    return sysError("pipe", path, e);
  }
  // Our copies of the child's pipe ends are closed right after this, even on failure; while we
  // held a write end, the readers would never see the end of the output.
  auto child = startChild(path, args, inRead, outWrite, errWrite, nullptr, options.cwd, CREATE_NO_WINDOW);
  ::CloseHandle(inRead), inRead = nullptr;
  ::CloseHandle(outWrite), outWrite = nullptr;
  ::CloseHandle(errWrite), errWrite = nullptr;
  if (!child) {
    closeAll();
    return child.error();
  }
  RunResult result;
  std::atomic<bool> overflow{false};
  auto pump = [&](HANDLE h, std::string& sink, bool& truncated) {
    char buf[65536];
    DWORD n = 0;
    while (::ReadFile(h, buf, sizeof buf, &n, nullptr) && n > 0) {
      if (options.truncateOutput) {
        // With maxOutput 100 and 90 bytes stored, a read of 30 keeps 10 and marks truncation. The
        // inner min stops the subtraction from wrapping below zero. Reading goes on past the limit
        // so that the child does not block on a full pipe.
        const size_t room = options.maxOutput - std::min(options.maxOutput, sink.size());
        sink.append(buf, std::min<size_t>(room, n));
        if (n > room) truncated = true;
      } else {
        sink.append(buf, n);
        // This only raises the flag; the wait loop ends the child. Each stream is measured by
        // itself, not as a sum.
        if (sink.size() > options.maxOutput) overflow = true;
      }
    }
  };
  // Both outputs and the input move at the same time; served one after another, a full pipe could
  // leave us and the child waiting for each other.
  std::jthread outThread([&] { pump(outRead, result.out, result.outTruncated); });
  std::jthread errThread([&] { pump(errRead, result.err, result.errTruncated); });
  // The thread takes its own copy of the handle and closes it, which tells the child that its
  // input has ended; inWrite is nulled below so that closeAll leaves it alone.
  std::jthread inThread([&, h = inWrite] {
    std::string_view data = options.input;
    while (!data.empty()) {
      DWORD wrote = 0;
      // A failed write, as when the child exits without reading everything, just ends the input
      // and is not reported.
      if (!::WriteFile(h, data.data(), static_cast<DWORD>(std::min<size_t>(data.size(), 65536)), &wrote, nullptr)) break;
      data.remove_prefix(wrote);
    }
    ::CloseHandle(h);
  });
  inWrite = nullptr;
  const auto deadline = std::chrono::steady_clock::now() + options.timeout;
  auto tooMuchOutput = [&] {
    return Error(path::base(path) + " wrote more than " + std::to_string(options.maxOutput >> 20) + " MiB",
                 ErrorKind::Invalid);
  };
  std::optional<Error> failure;
  while (true) {
    // Exit wakes this wait at once, while the limits are checked only when it expires: every 20 ms
    // with a memory limit, else every 200 ms.
    if (::WaitForSingleObject(child->process, options.maxMemory ? 20 : 200) == WAIT_OBJECT_0) break;
    PROCESS_MEMORY_COUNTERS_EX memory{};
    memory.cb = sizeof memory;
    if (options.cancel && options.cancel->load()) {
      failure = Error(path::base(path) + " cancelled", ErrorKind::Cancelled);
    } else if (overflow) {
      failure = tooMuchOutput();
    } else if (options.maxMemory &&
               ::K32GetProcessMemoryInfo(child->process, reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&memory), sizeof memory) &&
               std::max<size_t>(memory.WorkingSetSize, memory.PrivateUsage) > options.maxMemory) {
      failure = tooMuchMemory(path, options.maxMemory);
    } else if (std::chrono::steady_clock::now() >= deadline) {
      // 1500 reads as "1500ms", 2000 as "2s".
      const long ms = static_cast<long>(options.timeout.count());
      failure = Error(path::base(path) + " timed out after " +
                          (ms % 1000 ? std::to_string(ms) + "ms" : std::to_string(ms / 1000) + "s"),
                      ErrorKind::DeadlineExceeded);
    }
    // Termination is asynchronous, so the process is waited for before its pipes and exit code are
    // dealt with.
    if (failure) {
      ::TerminateProcess(child->process, 1);
      ::WaitForSingleObject(child->process, INFINITE);
      break;
    }
  }
  // The readers finish when the last write end of their pipe closes. They must be joined before
  // result is used and before closeAll takes their handles.
  outThread.join();
  errThread.join();
  inThread.join();
  DWORD code = 0;
  ::GetExitCodeProcess(child->process, &code);
  ::CloseHandle(child->process);
  closeAll();
  if (failure) return *failure;
  // The child can exit before the loop notices the flag, so it is checked again now that all
  // output is in.
  if (overflow) return tooMuchOutput();
  // A nonzero exit is still a result, not an Error. Codes above the int range turn negative:
  // 0xC0000005 becomes -1073741819.
  result.exitStatus = static_cast<int>(code);
  return result;
}

}  // namespace zelvo::proc
