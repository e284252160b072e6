// Chat completions over WinHTTP: the system's TLS, certificate store and
// proxy settings. WinHTTP blocks, so each request runs on a thread of its own
// and hands what arrives to the gateway's executor in order.

#include <windows.h>
#include <winhttp.h>

#include <atomic>
#include <boost/asio.hpp>
#include <mutex>
#include <set>
#include <thread>

#include "llm_client.hpp"
#include "platform/windows/wide.hpp"
#include "service_url.hpp"

namespace zelvo::gateway {

namespace asio = boost::asio;
namespace win = platform::win;

namespace {

// Owns one WinHTTP handle and closes it on scope exit; null is skipped. A copy would close the
// same handle twice.
struct Internet {
  HINTERNET h = nullptr;
  ~Internet() {
    if (h) ::WinHttpCloseHandle(h);
  }
};

// Requests in flight, closed when the gateway stops so that no thread hands
// anything to an executor that is gone.
struct Flights {
  // Guards both fields below, and is also held while work is posted to the executor.
  std::mutex mu;
  bool abandoned = false;
  std::set<HINTERNET> open;
};
Flights& flights() {
  static Flights f;
  return f;
}

// A single WinHTTP call can resolve, connect and shake hands, so the code corrects the step the
// caller names: a send that fails with NAME_NOT_RESOLVED is reported as resolution, not
// connection.
TurnError failure(std::string_view step, DWORD code) {
  if (code == ERROR_WINHTTP_NAME_NOT_RESOLVED) step = "解析地址";
  if (code == ERROR_WINHTTP_SECURE_FAILURE) step = "TLS 握手";
  return networkError(step, win::errorText(code, L"winhttp.dll"), code == ERROR_WINHTTP_TIMEOUT);
}

DWORD millis(std::chrono::seconds s) { return static_cast<DWORD>(std::chrono::milliseconds(s).count()); }

struct Exchange {
  ServiceUrl url;
  ModelTarget target;
  std::string body;
  CompletionTimeouts timeouts;
  std::function<void(unsigned, std::string)> onStatus;  // the status and the Retry-After header
  std::function<void(std::string)> onBytes;
  std::shared_ptr<std::atomic<bool>> done;  // the stream said all it will say
};

// The whole request on the calling thread; the transport's error, if any.
std::optional<TurnError> run(const Exchange& x) {
  Internet session{::WinHttpOpen(L"PicoClaw/zelvo", WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                                 WINHTTP_NO_PROXY_BYPASS, 0)};
  if (!session.h) return failure("建立连接", ::GetLastError());
  const DWORD connect = millis(x.timeouts.connect);
  ::WinHttpSetTimeouts(session.h, static_cast<int>(connect), static_cast<int>(connect), static_cast<int>(connect),
                       static_cast<int>(millis(x.timeouts.firstByte)));
  const INTERNET_PORT port = static_cast<INTERNET_PORT>(std::stoi(x.url.port));
  const std::string host = x.url.host.find(':') != std::string::npos ? "[" + x.url.host + "]" : x.url.host;
  Internet conn{::WinHttpConnect(session.h, win::widen(host).c_str(), port, 0)};
  if (!conn.h) return failure("建立连接", ::GetLastError());
  const std::wstring path = win::widen(x.url.path + "/chat/completions");
  HINTERNET request = ::WinHttpOpenRequest(conn.h, L"POST", path.c_str(), nullptr, WINHTTP_NO_REFERER,
                                           WINHTTP_DEFAULT_ACCEPT_TYPES, x.url.tls ? WINHTTP_FLAG_SECURE : 0);
  if (!request) return failure("建立连接", ::GetLastError());
  // Listed while in flight; closed by whoever takes it off the list.
  {
    std::lock_guard lock(flights().mu);
    if (flights().abandoned) {
      ::WinHttpCloseHandle(request);
      return networkError("发送请求", "the gateway is stopping", false);
    }
    flights().open.insert(request);
  }
  struct Listed {
    HINTERNET h;
    ~Listed() {
      std::lock_guard lock(flights().mu);
      if (flights().open.erase(h)) ::WinHttpCloseHandle(h);
    }
  } req{request};

  std::wstring headers;
  for (const auto& [name, value] : completionHeaders(x.target)) headers += win::widen(name + ": " + value + "\r\n");
  if (!::WinHttpSendRequest(req.h, headers.c_str(), static_cast<DWORD>(-1L), const_cast<char*>(x.body.data()),
                            static_cast<DWORD>(x.body.size()), static_cast<DWORD>(x.body.size()), 0)) {
    return failure("建立连接", ::GetLastError());
  }
  if (!::WinHttpReceiveResponse(req.h, nullptr)) return failure("读取响应", ::GetLastError());
  DWORD status = 0, size = sizeof status;
  if (!::WinHttpQueryHeaders(req.h, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER, WINHTTP_HEADER_NAME_BY_INDEX,
                             &status, &size, WINHTTP_NO_HEADER_INDEX)) {
    return failure("读取响应", ::GetLastError());
  }
  wchar_t retry[64] = {0};
  DWORD retrySize = sizeof retry;
  const bool haveRetry = ::WinHttpQueryHeaders(req.h, WINHTTP_QUERY_RETRY_AFTER, WINHTTP_HEADER_NAME_BY_INDEX, retry,
                                               &retrySize, WINHTTP_NO_HEADER_INDEX);
  std::string retryAfter;
  if (haveRetry) {
    for (const wchar_t* c = retry; *c; ++c) retryAfter.push_back(*c < 128 ? static_cast<char>(*c) : '?');
  }
  x.onStatus(status, retryAfter);
  DWORD idle = millis(x.timeouts.idle);
  ::WinHttpSetOption(req.h, WINHTTP_OPTION_RECEIVE_TIMEOUT, &idle, sizeof idle);
  std::string chunk(16384, '\0');
  while (!x.done->load()) {
    DWORD got = 0;
    if (!::WinHttpReadData(req.h, chunk.data(), static_cast<DWORD>(chunk.size()), &got)) {
      return failure("读取响应", ::GetLastError());
    }
    if (got == 0) break;
    x.onBytes(chunk.substr(0, got));
  }
  return std::nullopt;
}

}  // namespace

// The flag is never reset, so later requests end before sending. Clearing the list keeps Listed
// from closing the same handles again.
void abandonModelRequests() {
  std::lock_guard lock(flights().mu);
  flights().abandoned = true;
  for (HINTERNET h : flights().open) ::WinHttpCloseHandle(h);
  flights().open.clear();
}

asio::awaitable<CompletionOutcome> streamChatCompletion(const ModelTarget& target, std::string body, TextFunc onText,
                                                        CompletionTimeouts timeouts, TextFunc onReasoning) {
  auto url = parseServiceUrl(target.apiBase);
  if (!url) {
    CompletionOutcome out;
    out.error = TurnError{"no_api_base", "模型服务地址无效：" + target.apiBase};
    co_return out;
  }
  auto ex = co_await asio::this_coro::executor;
  // The request thread reaches this frame only through posts to our
  // executor, in the order things happened; the frame waits for the last.
  ChatStream reply(std::move(onText), std::move(onReasoning));
  asio::steady_timer wake(ex, asio::steady_timer::time_point::max());
  std::optional<TurnError> error;
  bool finished = false;
  auto done = std::make_shared<std::atomic<bool>>(false);
  auto hand = [ex](auto fn) {
    std::lock_guard lock(flights().mu);
    if (!flights().abandoned) asio::post(ex, std::move(fn));
  };
  Exchange x{*url, target, std::move(body), timeouts,
             [hand, &reply](unsigned status, std::string retryAfter) {
               hand([&reply, status, retryAfter = std::move(retryAfter)] {
                 reply.setStatus(status);
                 reply.setRetryAfter(retryAfter);
               });
             },
             [hand, &reply, done](std::string bytes) {
               hand([&reply, done, bytes = std::move(bytes)] {
                 reply.feed(bytes);
                 if (reply.done()) done->store(true);
               });
             },
             done};
  std::thread([hand, x = std::move(x), &error, &finished, &wake] {
    std::optional<TurnError> failed = run(x);
    hand([&error, &finished, &wake, failed = std::move(failed)] {
      error = failed;
      finished = true;
      wake.cancel();
    });
  }).detach();
  while (!finished) co_await wake.async_wait(asio::as_tuple(asio::use_awaitable));
  co_return reply.finish(std::move(error));
}

}  // namespace zelvo::gateway
