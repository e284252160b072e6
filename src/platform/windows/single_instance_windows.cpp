// One running instance per user session: a named mutex says who is first,
// a named pipe carries a later start's message to it.

#include <windows.h>

#include <chrono>
#include <thread>

#include "core/path.hpp"
#include "platform/fs.hpp"
#include "platform/single_instance.hpp"
#include "platform/windows/wide.hpp"

namespace zelvo::platform {

struct InstanceThread {
  HANDLE mutex = nullptr;
  HANDLE stop = nullptr;
  std::jthread thread;
  ~InstanceThread() {
    if (stop) ::SetEvent(stop);
    if (thread.joinable()) thread.join();
    if (stop) ::CloseHandle(stop);
    if (mutex) ::CloseHandle(mutex);  // the next start may be first now
  }
};

namespace {

// Named objects of this user in this session.
std::wstring objectSuffix(const std::string& id) {
  wchar_t user[256];
  DWORD n = 256;
  if (!::GetUserNameW(user, &n)) n = 1, user[0] = L'\0';
  DWORD session = 0;
  ::ProcessIdToSessionId(::GetCurrentProcessId(), &session);
  return win::widen(id) + L"-" + std::to_wstring(session) + L"-" + std::wstring(user);
}

// Hands message to the first instance; false when nobody listens (it is
// coming up or closing) or nobody answers within about a second.
bool handOver(const std::wstring& pipe, const std::string& message) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  while (std::chrono::steady_clock::now() < deadline) {
    HANDLE h = ::CreateFileW(pipe.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
      DWORD mode = PIPE_READMODE_MESSAGE;
      ::SetNamedPipeHandleState(h, &mode, nullptr, nullptr);
      DWORD wrote = 0, got = 0;
      char ack[8];
      const bool ok = ::WriteFile(h, message.data(), static_cast<DWORD>(message.size()), &wrote, nullptr) &&
                      ::ReadFile(h, ack, sizeof ack, &got, nullptr) && got > 0;
      ::CloseHandle(h);
      return ok;
    }
    // Serving another start: wait for it; no pipe at all: ask again later.
    if (::GetLastError() != ERROR_PIPE_BUSY) return false;
    ::WaitNamedPipeW(pipe.c_str(), 500);
  }
  return false;
}

}  // namespace

Result<std::string> userRuntimeDir() {
  wchar_t buf[MAX_PATH + 1];
  const DWORD n = ::GetTempPathW(MAX_PATH + 1, buf);
  if (n == 0) return Error("no temporary directory");
  const std::string dir = path::join(win::narrowPath(std::wstring_view(buf, n)), "zelvo");
  if (auto st = fs::mkdirAll(dir, 0700); !st) return st.error();
  return dir;
}

Result<InstanceLock::Outcome> InstanceLock::acquire(const std::string& id, const std::string& message,
                                                    std::function<void(std::string)> onMessage,
                                                    std::chrono::milliseconds wait) {
  const std::wstring suffix = objectSuffix(id);
  const std::wstring pipe = L"\\\\.\\pipe\\" + suffix;
  std::unique_ptr<InstanceLock> lock(new InstanceLock());
  lock->socketPath_ = win::narrow(pipe);
  lock->thread_ = std::make_unique<InstanceThread>();
  InstanceThread& t = *lock->thread_;
  // The first one answers, or is coming up or closing: asked again until it
  // answers or its mutex is gone.
  const auto deadline = std::chrono::steady_clock::now() + wait;
  while (true) {
    t.mutex = ::CreateMutexW(nullptr, FALSE, (L"Local\\" + suffix).c_str());
    if (!t.mutex) return Error("create instance mutex: " + errnoText(win::errnoOf(::GetLastError())));
    if (::GetLastError() != ERROR_ALREADY_EXISTS) break;
    ::CloseHandle(t.mutex);
    t.mutex = nullptr;
    if (handOver(pipe, message)) return Outcome{nullptr, true};
    if (std::chrono::steady_clock::now() > deadline) {
      return Error("another instance is running but does not answer on " + lock->socketPath_);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  // The first pipe instance is ours, or another program squats the name.
  HANDLE first = ::CreateNamedPipeW(pipe.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_FIRST_PIPE_INSTANCE | FILE_FLAG_OVERLAPPED,
                                    PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1,
                                    4096, 65536, 0, nullptr);
  if (first == INVALID_HANDLE_VALUE) return Error("listen " + lock->socketPath_ + ": " + errnoText(win::errnoOf(::GetLastError())));
  t.stop = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  lock->onMessage_ = std::move(onMessage);
  InstanceLock* self = lock.get();
  t.thread = std::jthread([self, first, stop = t.stop] {
    HANDLE pipeHandle = first;
    HANDLE connected = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    while (true) {
      OVERLAPPED ov{};
      ov.hEvent = connected;
      ::ResetEvent(connected);
      bool ready = ::ConnectNamedPipe(pipeHandle, &ov) || ::GetLastError() == ERROR_PIPE_CONNECTED;
      if (!ready && ::GetLastError() == ERROR_IO_PENDING) {
        HANDLE waits[2] = {connected, stop};
        if (::WaitForMultipleObjects(2, waits, FALSE, INFINITE) != WAIT_OBJECT_0) {
          ::CancelIoEx(pipeHandle, &ov);
          break;
        }
        DWORD ignored = 0;
        ready = ::GetOverlappedResult(pipeHandle, &ov, &ignored, FALSE);
      }
      if (ready) {
        std::string message;
        char buf[4096];
        while (message.size() < 65536) {
          OVERLAPPED rov{};
          rov.hEvent = connected;
          ::ResetEvent(connected);
          DWORD got = 0;
          if (!::ReadFile(pipeHandle, buf, sizeof buf, nullptr, &rov) && ::GetLastError() == ERROR_IO_PENDING &&
              ::WaitForSingleObject(connected, 2000) != WAIT_OBJECT_0) {
            ::CancelIoEx(pipeHandle, &rov);
            ::GetOverlappedResult(pipeHandle, &rov, &got, TRUE);
            break;
          }
          const bool whole = ::GetOverlappedResult(pipeHandle, &rov, &got, FALSE);
          const DWORD err = whole ? ERROR_SUCCESS : ::GetLastError();
          message.append(buf, got);
          if (err != ERROR_MORE_DATA) break;  // the whole message, or the client is gone
        }
        OVERLAPPED wov{};
        wov.hEvent = connected;
        ::ResetEvent(connected);
        DWORD wrote = 0;
        if (!::WriteFile(pipeHandle, "ok", 2, nullptr, &wov) && ::GetLastError() == ERROR_IO_PENDING) {
          ::WaitForSingleObject(connected, 2000);
        }
        ::GetOverlappedResult(pipeHandle, &wov, &wrote, FALSE);
        ::FlushFileBuffers(pipeHandle);
        if (self->onMessage_) self->onMessage_(message);
      }
      ::DisconnectNamedPipe(pipeHandle);
    }
    ::CloseHandle(connected);
    ::CloseHandle(pipeHandle);
  });
  return Outcome{std::move(lock), false};
}

void InstanceLock::closing() {
  if (!thread_) return;
  if (thread_->stop) ::SetEvent(thread_->stop);
  if (thread_->thread.joinable()) thread_->thread.join();  // the pipe is closed with it
}

InstanceLock::~InstanceLock() { thread_.reset(); }

}  // namespace zelvo::platform
