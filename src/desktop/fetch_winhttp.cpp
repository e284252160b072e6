// Self-update's HTTPS on Windows: WinHTTP (the system's TLS, certificate
// store and proxy setting) and SHA-256 through BCrypt, built in: nothing else
// is loaded for them.

#include <windows.h>
#include <bcrypt.h>
#include <winhttp.h>

#include <algorithm>
#include <chrono>
#include <cwchar>
#include <optional>
#include <thread>
#include <utility>

#include "desktop/fetch_module.hpp"
#include "platform/windows/wide.hpp"

namespace zelvo::desktop {

namespace {

namespace win = platform::win;
using Clock = std::chrono::steady_clock;

// Owns a handle; moving hands it on (a copy would close it twice).
struct Internet {
  HINTERNET h = nullptr;
  Internet() = default;
  Internet(Internet&& o) noexcept : h(std::exchange(o.h, nullptr)) {}
  // Assigning over a live handle would have to close the old one first; nothing here needs that,
  // so it is ruled out.
  Internet& operator=(Internet&&) = delete;
  ~Internet() {
    if (h) ::WinHttpCloseHandle(h);
  }
};

// Members are destroyed in reverse order, so the request closes before its connection and the
// connection before its session. Keep the declaration order.
struct Opened {
  Internet session, connection, request;
  long status = 0;
  uint64_t length = 0;  // Content-Length, 0 when not given
};

// Turns a WinHTTP error code into text. The code is taken as an argument, so callers read
// GetLastError before any string work here can change it.
Error failure(const std::string& url, DWORD code) {
  if (code == ERROR_WINHTTP_TIMEOUT) return Error("request timed out: " + url);
  if (code == ERROR_WINHTTP_REDIRECT_FAILED) return Error("refusing a non-https address (or redirect): " + url);
  // The usual failures in words (the system's message table is not always there).
  switch (code) {
    case ERROR_WINHTTP_NAME_NOT_RESOLVED:
      return Error("cannot resolve the host name: " + url);
    case ERROR_WINHTTP_CANNOT_CONNECT:
      return Error("cannot connect: " + url);
    case ERROR_WINHTTP_SECURE_CERT_DATE_INVALID:
    case ERROR_WINHTTP_SECURE_CERT_CN_INVALID:
    case ERROR_WINHTTP_SECURE_INVALID_CA:
    case ERROR_WINHTTP_SECURE_CERT_REV_FAILED:
    case ERROR_WINHTTP_SECURE_CERT_REVOKED:
    case ERROR_WINHTTP_SECURE_INVALID_CERT:
    case ERROR_WINHTTP_SECURE_FAILURE:
      // Several codes share this sentence, so the number is kept to tell them apart.
      return Error("the server's certificate is not trusted (" + std::to_string(code) + "): " + url);
    case ERROR_WINHTTP_SECURE_CHANNEL_ERROR:
      return Error("TLS handshake failed: " + url);
    default:
      break;
  }
  // WinHTTP's own messages are stored in winhttp.dll, so the lookup is pointed there.
  return Error(win::errorText(code, L"winhttp.dll") + ": " + url);
}

// Sends the GET and reads the status; redirects are followed, never from
// https to http.
Result<Opened> open(const std::string& url, const FetchLimits& limits) {
  if (!url.starts_with("https://")) return Error("refusing a non-https address: " + url);
  const std::wstring wide = win::widen(url);
  URL_COMPONENTS parts{};
  parts.dwStructSize = sizeof parts;
  // A length of -1 with a null pointer asks WinHttpCrackUrl for pointers into the given text
  // instead of copies. They are not null-terminated and last only as long as wide does, which is
  // why host and path are built below with explicit lengths.
  parts.dwHostNameLength = parts.dwUrlPathLength = parts.dwExtraInfoLength = static_cast<DWORD>(-1);
  if (!::WinHttpCrackUrl(wide.c_str(), 0, 0, &parts) || parts.nScheme != INTERNET_SCHEME_HTTPS) {
    return Error("refusing a non-https address: " + url);
  }
  Opened o;
  o.session.h = ::WinHttpOpen(L"zelvo-update", WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                              WINHTTP_NO_PROXY_BYPASS, 0);
  if (!o.session.h) return failure(url, ::GetLastError());
  // WinHTTP applies these limits to each step, such as one receive, and not to the exchange as a
  // whole. The loops in get and download therefore keep a deadline of their own. Connecting is
  // capped at 10 seconds: a total of 60000 ms gives it 10000.
  const int total = static_cast<int>(limits.total.count());
  ::WinHttpSetTimeouts(o.session.h, total, std::min(total, 10000), total, total);
  // Other redirects are followed by WinHTTP itself, so the status read below is that of the last
  // response.
  DWORD policy = WINHTTP_OPTION_REDIRECT_POLICY_DISALLOW_HTTPS_TO_HTTP;
  ::WinHttpSetOption(o.session.h, WINHTTP_OPTION_REDIRECT_POLICY, &policy, sizeof policy);
  const std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
  o.connection.h = ::WinHttpConnect(o.session.h, host.c_str(), parts.nPort, 0);
  if (!o.connection.h) return failure(url, ::GetLastError());
  const std::wstring path = std::wstring(parts.lpszUrlPath, parts.dwUrlPathLength) +
                            std::wstring(parts.lpszExtraInfo, parts.dwExtraInfoLength);
  // WINHTTP_FLAG_SECURE is what turns TLS on; the port alone does not.
  o.request.h = ::WinHttpOpenRequest(o.connection.h, L"GET", path.c_str(), nullptr, WINHTTP_NO_REFERER,
                                     WINHTTP_DEFAULT_ACCEPT_TYPES, WINHTTP_FLAG_SECURE);
  if (!o.request.h) return failure(url, ::GetLastError());
  if (!::WinHttpSendRequest(o.request.h, WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0, 0, 0) ||
      !::WinHttpReceiveResponse(o.request.h, nullptr)) {
    return failure(url, ::GetLastError());
  }
  // size goes in as the buffer's bytes and comes out as the bytes written, so it is set anew
  // before the next query.
  DWORD status = 0, size = sizeof status;
  ::WinHttpQueryHeaders(o.request.h, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER, WINHTTP_HEADER_NAME_BY_INDEX,
                        &status, &size, WINHTTP_NO_HEADER_INDEX);
  o.status = static_cast<long>(status);
  // Read as text, because the numeric form used for the status is a 32-bit DWORD and a length of 4
  // GiB or more would not fit.
  wchar_t length[32];
  size = sizeof length;
  if (::WinHttpQueryHeaders(o.request.h, WINHTTP_QUERY_CONTENT_LENGTH, WINHTTP_HEADER_NAME_BY_INDEX, length, &size,
                            WINHTTP_NO_HEADER_INDEX)) {
    o.length = std::wcstoull(length, nullptr, 10);
  }
  return o;
}

class WinHttpFetcher : public Fetcher {
 public:
  Result<Response> get(const std::string& url, const FetchLimits& limits) override {
    auto o = open(url, limits);
    if (!o) return o.error();
    Response r;
    r.status = o->status;
    const auto deadline = Clock::now() + limits.total;
    char buf[16384];
    // Ends at the cap or at the end of the body, whichever comes first; neither is an error. With
    // maxBytes 4096 and a first read of 5000 bytes, 4096 are kept and no further read is made.
    while (r.body.size() < limits.maxBytes) {
      if (Clock::now() > deadline) return Error("request timed out: " + url);
      DWORD got = 0;
      if (!::WinHttpReadData(o->request.h, buf, sizeof buf, &got)) return failure(url, ::GetLastError());
      // A successful read of 0 bytes is how WinHTTP marks the end of the body.
      if (got == 0) break;
      // A body over the cap is cut where the cap ends.
      r.body.append(buf, std::min<uint64_t>(got, limits.maxBytes - r.body.size()));
    }
    return r;
  }

  Result<long> download(const std::string& url, const std::string& file, const FetchLimits& limits,
                        const std::function<void(uint64_t, uint64_t)>& progress) override {
    auto o = open(url, limits);
    if (!o) return o.error();
    // Returned before the file is created, so an error status leaves an existing file as it was.
    if (o->status >= 400) return o->status;
    const std::string tooLarge = "download is larger than " + std::to_string(limits.maxBytes >> 20) + " MiB";
    // Spares the transfer when the announced length is already too big. Without a Content-Length
    // this is 0 and passes, and the loop does the counting.
    if (o->length > limits.maxBytes) return Error(tooLarge);
    // Share mode 0 keeps others from opening the file while it is written.
    HANDLE out = ::CreateFileW(win::widePath(file).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
    if (out == INVALID_HANDLE_VALUE) return Error("create " + file + ": " + win::errorText(::GetLastError()));
    const auto deadline = Clock::now() + limits.total;
    uint64_t done = 0;
    // From here errors are kept instead of returned, so that each way out of the loop passes the
    // join and the close of the file below.
    std::optional<Error> failed;
    std::string buf(1 << 16, '\0');
    // A quit ends a read that waits on a silent server: closing the request
    // from another thread is how WinHTTP cancels a synchronous call.
    std::atomic<bool> closedByWatch{false};
    // Declared after closedByWatch, which its thread writes: should progress throw, the jthread
    // joins in its destructor while the flag still exists.
    std::jthread watch;
    if (limits.cancel) {
      // The handle is copied into the thread, so it never reads o while this function uses it.
      watch = std::jthread([&, h = o->request.h](std::stop_token stop) {
        while (!stop.stop_requested()) {
          if (limits.cancel->load()) {
            closedByWatch = true;
            ::WinHttpCloseHandle(h);
            return;
          }
          // Sets how soon a cancel is noticed, and how long the join below may wait: about 100 ms.
          std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
      });
    }
    while (!failed) {
      if (Clock::now() > deadline) {
        failed = Error("request timed out: " + url);
        break;
      }
      // Leaves without an error of its own; the check after the loop supplies it.
      if (limits.cancel && limits.cancel->load()) break;
      DWORD got = 0;
      if (!::WinHttpReadData(o->request.h, buf.data(), static_cast<DWORD>(buf.size()), &got)) {
        failed = failure(url, ::GetLastError());
        break;
      }
      if (got == 0) break;
      // Tested before writing, so the file holds at most maxBytes.
      if (done + got > limits.maxBytes) {
        failed = Error(tooLarge);
        break;
      }
      DWORD wrote = 0;
      if (!::WriteFile(out, buf.data(), got, &wrote, nullptr) || wrote != got) {
        failed = Error("write " + file + ": " + win::errorText(::GetLastError()));
        break;
      }
      done += got;
      if (progress) progress(done, o->length);
    }
    // The join comes before closedByWatch is read: after it the thread can no longer close the
    // handle, and the answer is final.
    if (watch.joinable()) {
      watch.request_stop();
      watch.join();
    }
    // Without this, the destructor of Internet would close the same handle again.
    if (closedByWatch) o->request.h = nullptr;  // closed already
    // Replaces any earlier failure, since a read cut short by the closed handle reports an error
    // that would hide the cancel. A cancel set just as the last bytes arrive counts as well.
    if (limits.cancel && limits.cancel->load()) failed = Error(kCancelledDownload);
    ::CloseHandle(out);
    if (failed) return *failed;
    return o->status;
  }

  Result<std::string> sha256File(const std::string& path) override {
    HANDLE in = ::CreateFileW(win::widePath(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (in == INVALID_HANDLE_VALUE) return Error("open " + path + ": " + win::errorText(::GetLastError()));
    BCRYPT_ALG_HANDLE alg = nullptr;
    BCRYPT_HASH_HANDLE hash = nullptr;
    unsigned char md[32];
    // The hash is created only if the provider opened. Whatever was not reached stays null, and
    // the cleanup below skips it.
    bool ok = BCRYPT_SUCCESS(::BCryptOpenAlgorithmProvider(&alg, BCRYPT_SHA256_ALGORITHM, nullptr, 0)) &&
              BCRYPT_SUCCESS(::BCryptCreateHash(alg, &hash, nullptr, 0, nullptr, 0, 0));
    std::string buf(1 << 20, '\0');
    DWORD n = 0;
    bool readFailed = false;
    while (ok) {
      // At the end of the file ReadFile succeeds with n at 0, so a false result is a real failure.
      if (!::ReadFile(in, buf.data(), static_cast<DWORD>(buf.size()), &n, nullptr)) {
        readFailed = true;
        break;
      }
      if (n == 0) break;
      ok = BCRYPT_SUCCESS(::BCryptHashData(hash, reinterpret_cast<PUCHAR>(buf.data()), n, 0));
    }
    // md must be exactly the digest's 32 bytes, as BCryptFinishHash checks the size. It is filled
    // only when ok stays true, and the early return below keeps it unread otherwise.
    ok = ok && !readFailed && BCRYPT_SUCCESS(::BCryptFinishHash(hash, md, sizeof md, 0));
    if (hash) ::BCryptDestroyHash(hash);
    if (alg) ::BCryptCloseAlgorithmProvider(alg, 0);
    ::CloseHandle(in);
    if (!ok) return Error("read " + path);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string hex;
    // Two digits for each byte, leading zeros kept: 0x0A gives "0a". This matches the text form of
    // the libcurl fetcher.
    for (unsigned char c : md) {
      hex.push_back(kHex[c >> 4]);
      hex.push_back(kHex[c & 15]);
    }
    return hex;
  }
};

}  // namespace

// One instance, built on the first call and kept until the program ends; callers must not delete
// it.
Result<Fetcher*> loadFetcher() {
  static WinHttpFetcher fetcher;
  return &fetcher;
}

}  // namespace zelvo::desktop
