// libzelvo_fetch.so: HTTPS through libcurl, SHA-256 through OpenSSL.

#include <curl/curl.h>
#include <openssl/evp.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <mutex>

#include "desktop/fetch_module.hpp"

namespace zelvo::desktop {
namespace {

// State that libcurl hands back to the callbacks as a plain pointer. get fills in body and
// download fills in file, and onData picks its branch by that. The pointers are borrowed, which
// holds because curl_easy_perform returns before the locals they point to go away.
struct Sink {
  std::string* body = nullptr;  // get: kept in memory
  FILE* file = nullptr;         // download: written through
  // done counts only what went to file; the in-memory branch measures body itself.
  uint64_t max = 0, done = 0;
  bool overflow = false, writeFailed = false;
  int writeErrno = 0;  // read before later calls overwrite errno
  const std::atomic<bool>* cancel = nullptr;
  // Stays 0 until onData asks. libcurl answers -1 for an unknown length, which also stops further
  // asking and is passed on as 0.
  curl_off_t total = 0;
  const std::function<void(uint64_t, uint64_t)>* progress = nullptr;
  CURL* curl = nullptr;
};

// Returning anything but len makes libcurl stop with CURLE_WRITE_ERROR, whatever the cause, so the
// flags in Sink tell the caller which it was.
size_t onData(char* data, size_t one, size_t n, void* user) {
  auto* s = static_cast<Sink*>(user);
  const size_t len = one * n;
  if (s->body) {
    // A body over the cap is cut where the cap ends: the caller reads no more.
    const size_t room = s->max > s->body->size() ? size_t(s->max - s->body->size()) : 0;
    // With max 4096 and 4000 bytes held, room is 96: a chunk of 200 adds 96 bytes, sets overflow
    // and ends the transfer.
    s->body->append(data, std::min(len, room));
    if (len > room) {
      s->overflow = true;
      return 0;  // stops the transfer
    }
    return len;
  }
  // Checked before writing, so the file never grows past max; a body of exactly max bytes still
  // passes.
  if (s->done + len > s->max) {
    s->overflow = true;
    return 0;
  }
  if (std::fwrite(data, 1, len, s->file) != len) {
    s->writeFailed = true;
    s->writeErrno = errno;
    return 0;
  }
  s->done += len;
  // The function itself may be empty, and calling an empty std::function throws.
  if (s->progress && *s->progress) {
    if (!s->total) curl_easy_getinfo(s->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &s->total);
    (*s->progress)(s->done, s->total > 0 ? uint64_t(s->total) : 0);
  }
  return len;
}

int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  const auto* s = static_cast<Sink*>(user);
  return s->cancel && s->cancel->load() ? 1 : 0;  // non-zero ends the transfer
}

// Options shared by both kinds of request. The protocol list for redirects is set apart from the
// one for the first address, so an https address cannot lead on to http.
void secure(CURL* c, const FetchLimits& limits) {
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 5L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  // Keeps libcurl from using signals for its timeouts, which a program with several threads needs.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, long(limits.total.count()));
  // Connecting gets at most 10 seconds of the total: a total of 3000 ms leaves it 3000, one of
  // 60000 leaves it 10000.
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, long(std::min<int64_t>(limits.total.count(), 10000)));
  // A server that stops sending is given up after a minute, not 30.
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, 60L);
  curl_easy_setopt(c, CURLOPT_USERAGENT, "zelvo-update");
  // The usual way to name another trust store; libcurl itself ignores it.
  if (const char* ca = std::getenv("SSL_CERT_FILE"); ca && *ca) curl_easy_setopt(c, CURLOPT_CAINFO, ca);
}

class CurlFetcher : public Fetcher {
 public:
  // Global setup has to come before the first easy handle. The one instance is a static in
  // zelvo_fetcher, so this runs once.
  CurlFetcher() { curl_global_init(CURL_GLOBAL_DEFAULT); }

  // An HTTP error such as 404 is a normal Response here, because CURLOPT_FAILONERROR is not set;
  // only a failed exchange becomes an Error.
  Result<Response> get(const std::string& url, const FetchLimits& limits) override {
    if (!url.starts_with("https://")) return Error("refusing a non-https address: " + url);
    CURL* c = curl_easy_init();
    if (!c) return Error("cannot start an HTTPS request");
    Response r;
    Sink sink;
    sink.body = &r.body;
    sink.max = limits.maxBytes;
    secure(c, limits);
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, onData);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &sink);
    const CURLcode rc = curl_easy_perform(c);
    // The status lives in the handle, so it is read before the cleanup frees it.
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &r.status);
    curl_easy_cleanup(c);
    // A write error with overflow set is onData's own stop at the cap, and the shortened body
    // counts as success.
    if (rc != CURLE_OK && !(rc == CURLE_WRITE_ERROR && sink.overflow)) return Error(describe(rc, url));
    return r;
  }

  Result<long> download(const std::string& url, const std::string& file, const FetchLimits& limits,
                        const std::function<void(uint64_t, uint64_t)>& progress) override {
    if (!url.starts_with("https://")) return Error("refusing a non-https address: " + url);
    // An existing file is emptied here, before the request starts.
    FILE* out = std::fopen(file.c_str(), "wbe");
    if (!out) return Error("create " + file + ": " + std::string(std::strerror(errno)));
    CURL* c = curl_easy_init();
    if (!c) {
      std::fclose(out);
      return Error("cannot start an HTTPS request");
    }
    Sink sink;
    sink.file = out;
    sink.max = limits.maxBytes;
    sink.progress = &progress;
    sink.curl = c;
    sink.cancel = limits.cancel;
    secure(c, limits);
    // Called about once a second even when nothing arrives.
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, onProgress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &sink);
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, onData);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &sink);
    curl_easy_setopt(c, CURLOPT_FAILONERROR, 1L);
    // Refuses by the announced length before the body arrives; onData enforces the same cap when
    // no length was sent.
    curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, curl_off_t(limits.maxBytes));
    const CURLcode rc = curl_easy_perform(c);
    long status = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_cleanup(c);
    // Data still buffered meets a full disk here.
    int closeErrno = 0;
    // errno may be 0 after a failed close, so EIO stands in and closeErrno still marks the
    // failure.
    if (std::fclose(out) != 0) closeErrno = errno ? errno : EIO;
    // From here the order matters: the most specific cause goes first. An overflow and a failed
    // write both arrive as CURLE_WRITE_ERROR, so the flags are looked at before the general text
    // from describe.
    if (rc == CURLE_ABORTED_BY_CALLBACK) return Error(kCancelledDownload);
    // A status of 400 or more is handed back as a value, not as an Error.
    if (rc == CURLE_HTTP_RETURNED_ERROR) return status;
    if (sink.overflow || rc == CURLE_FILESIZE_EXCEEDED) {
      return Error("download is larger than " + std::to_string(limits.maxBytes >> 20) + " MiB");
    }
    if (sink.writeFailed || closeErrno) {
      const int e = sink.writeFailed && sink.writeErrno ? sink.writeErrno : closeErrno ? closeErrno : EIO;
      return Error("write " + file + ": " + std::string(std::strerror(e)));
    }
    if (rc != CURLE_OK) return Error(describe(rc, url));
    return status;
  }

  Result<std::string> sha256File(const std::string& path) override {
    FILE* in = std::fopen(path.c_str(), "rbe");
    if (!in) return Error("open " + path + ": " + std::string(std::strerror(errno)));
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr);
    std::string buf(1 << 20, '\0');
    size_t n;
    while ((n = std::fread(buf.data(), 1, buf.size(), in)) > 0) EVP_DigestUpdate(ctx, buf.data(), n);
    // fread gives 0 at the end and on an error alike; only ferror tells them apart, and it needs
    // the file still open.
    const bool failed = std::ferror(in);
    std::fclose(in);
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned len = 0;
    EVP_DigestFinal_ex(ctx, md, &len);
    EVP_MD_CTX_free(ctx);
    if (failed) return Error("read " + path);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string hex;
    // High half first: 0xAF gives "af" and 0x0A gives "0a", so 32 bytes always make 64 digits.
    for (unsigned i = 0; i < len; ++i) {
      hex.push_back(kHex[md[i] >> 4]);
      hex.push_back(kHex[md[i] & 15]);
    }
    return hex;
  }

 private:
  static std::string describe(CURLcode rc, const std::string& url) {
    if (rc == CURLE_OPERATION_TIMEDOUT) return "request timed out: " + url;
    if (rc == CURLE_UNSUPPORTED_PROTOCOL) return "refusing a non-https address (or redirect): " + url;
    return std::string(curl_easy_strerror(rc)) + ": " + url;
  }
};

}  // namespace
}  // namespace zelvo::desktop

// C linkage keeps the name unmangled and default visibility exports it, so the lookup by
// kFetchModuleSymbol finds it. The fetcher is a static that stays owned by the module; callers
// must not delete it.
extern "C" __attribute__((visibility("default"))) zelvo::desktop::Fetcher* zelvo_fetcher() {
  static zelvo::desktop::CurlFetcher fetcher;
  return &fetcher;
}
