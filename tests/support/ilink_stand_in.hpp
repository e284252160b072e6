#pragma once
// The loopback stand-in of WeChat's bot API (tests/gateway/ilink_server.py):
// plain HTTP for the base URL, HTTPS with a certificate only the test
// trusts for the hosts a redirect names.

#include <sys/types.h>

#include <string>
#include <vector>

namespace zelvo::test {

class IlinkStandIn {
 public:
  // Serves from dir (its script and logs live there); ok() says whether it came up.
  explicit IlinkStandIn(const std::string& dir);
  ~IlinkStandIn();
  IlinkStandIn(const IlinkStandIn&) = delete;
  IlinkStandIn& operator=(const IlinkStandIn&) = delete;

  bool ok() const { return !base_.empty(); }
  const std::string& baseUrl() const { return base_; }       // "http://127.0.0.1:N/"
  const std::string& certificate() const { return cert_; }  // for SSL_CERT_FILE
  // What the status polls of the next sign-in answer, in turn ("wait,scaned,confirmed").
  void script(const std::string& statuses) const;
  std::string requests() const;  // "<scheme> <path> <app id> <client version>" lines
  // A user's message for the next getupdates (a JSON object of the protocol).
  void deliver(const std::string& messageJson) const;
  // The bot calls so far: {"name", "headers", "body"} each.
  std::vector<std::string> posts() const;
  // While set, getupdates answers that the session expired.
  void expire(bool on) const;

 private:
  std::string dir_, cert_, base_;
  pid_t pid_ = -1;
};

}  // namespace zelvo::test
