/*
 * Tests whether a TCP address accepts connections, marks descriptors close-on-exec and tells
 * whether an IP literal belongs to this machine. tcpReachable resolves the address and passes each
 * result to connectOne until one connects; one deadline covers all the attempts. isLocalAddress
 * compares against loopback and the interface list, without any name lookup.
 */
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "core/net.hpp"

namespace zelvo::net {

namespace {

bool connectOne(const addrinfo* ai, std::chrono::steady_clock::time_point deadline) {
  int fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, ai->ai_protocol);
  if (fd < 0) return false;
  bool ok = false;
  if (::connect(fd, ai->ai_addr, ai->ai_addrlen) == 0) {
    ok = true;
  } else if (errno == EINPROGRESS) {
    // A non-blocking connect signals its end, good or bad, as a poll event; SO_ERROR then tells
    // success from refusal.
    pollfd p{fd, POLLOUT, 0};
    while (true) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      int r = ::poll(&p, 1, static_cast<int>(left.count()));
      // The time left is worked out afresh on each pass, so interruptions do not extend the
      // deadline.
      if (r < 0 && errno == EINTR) continue;
      if (r > 0) {
        int soerr = 0;
        socklen_t len = sizeof soerr;
        ok = ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &soerr, &len) == 0 && soerr == 0;
      }
      break;
    }
  }
  ::close(fd);
  return ok;
}

}  // namespace

bool tcpReachable(const std::string& address, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // The last colon separates the port, so "[::1]:443" gives "[::1]" and "443"; the brackets are
  // then removed because getaddrinfo expects "::1".
  size_t colon = address.rfind(':');
  if (colon == std::string::npos) return false;
  std::string host = address.substr(0, colon), port = address.substr(colon + 1);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  if (port.empty()) return false;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  // An empty host, as in ":80", is passed as null, which without AI_PASSIVE means the loopback
  // address.
  if (::getaddrinfo(host.empty() ? nullptr : host.c_str(), port.c_str(), &hints, &list) != 0) return false;
  bool ok = false;
  for (addrinfo* ai = list; ai && !ok; ai = ai->ai_next) {
    if (std::chrono::steady_clock::now() >= deadline) break;
    ok = connectOne(ai, deadline);
  }
  ::freeaddrinfo(list);
  return ok;
}

void setCloseOnExec(int fd) {
  if (fd < 0) return;
  const int flags = ::fcntl(fd, F_GETFD);
  if (flags >= 0 && !(flags & FD_CLOEXEC)) ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
}

}  // namespace zelvo::net

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>

#include <cstring>

namespace zelvo::net {

bool isLocalAddress(std::string_view literal) {
  const std::string text(literal);
  in_addr v4{};
  in6_addr v6{};
  const bool isV4 = ::inet_pton(AF_INET, text.c_str(), &v4) == 1;
  if (!isV4 && ::inet_pton(AF_INET6, text.c_str(), &v6) != 1) return false;
  if (isV4 && (ntohl(v4.s_addr) >> 24) == 127) return true;
  if (!isV4 && IN6_IS_ADDR_LOOPBACK(&v6)) return true;
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return false;
  bool found = false;
  for (ifaddrs* a = list; a && !found; a = a->ifa_next) {
    // An interface without an address is still listed, with a null pointer.
    if (!a->ifa_addr) continue;
    if (isV4 && a->ifa_addr->sa_family == AF_INET) {
      found = reinterpret_cast<const sockaddr_in*>(a->ifa_addr)->sin_addr.s_addr == v4.s_addr;
    } else if (!isV4 && a->ifa_addr->sa_family == AF_INET6) {
      found = std::memcmp(&reinterpret_cast<const sockaddr_in6*>(a->ifa_addr)->sin6_addr, &v6, sizeof v6) == 0;
    }
  }
  ::freeifaddrs(list);
  return found;
}

}  // namespace zelvo::net
