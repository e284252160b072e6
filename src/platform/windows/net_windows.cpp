/*
 * Tests whether a TCP address accepts a connection within a time limit, and whether an address
 * literal belongs to this machine. tcpReachable splits and resolves the text, then hands the
 * results in turn to connectOne until one connects or the shared deadline passes. The probe sends
 * no data and closes its socket either way.
 */
#include <winsock2.h>
#include <ws2tcpip.h>

#include <mutex>

#include "core/net.hpp"

namespace zelvo::net {

namespace {

bool startWinsock() {
  // The static runs WSAStartup once, even when several threads arrive together, and keeps the
  // answer; a failure is not retried.
  static const bool ok = [] {
    WSADATA data;
    return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  return ok;
}

bool connectOne(const addrinfo* ai, std::chrono::steady_clock::time_point deadline) {
  SOCKET s = ::WSASocketW(ai->ai_family, ai->ai_socktype, ai->ai_protocol, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
  if (s == INVALID_SOCKET) return false;
  u_long nonBlocking = 1;
  ::ioctlsocket(s, FIONBIO, &nonBlocking);
  bool ok = false;
  if (::connect(s, ai->ai_addr, static_cast<int>(ai->ai_addrlen)) == 0) {
    ok = true;
  } else if (::WSAGetLastError() == WSAEWOULDBLOCK) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // A negative timeout would make WSAPoll wait without limit. The cast drops fractions, so 0.6
    // ms left becomes 0 and counts as expired.
    if (left.count() > 0) {
      WSAPOLLFD p{s, POLLOUT, 0};
      if (::WSAPoll(&p, 1, static_cast<INT>(left.count())) > 0 && (p.revents & POLLOUT)) {
        int soerr = 0;
        int len = sizeof soerr;
        // Writable alone does not prove a connection; SO_ERROR tells how the connect ended, with 0
        // for success.
        ok = ::getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&soerr), &len) == 0 && soerr == 0;
      }
    }
  }
  ::closesocket(s);
  return ok;
}

}  // namespace

bool tcpReachable(const std::string& address, std::chrono::milliseconds timeout) {
  if (!startWinsock()) return false;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  size_t colon = address.rfind(':');
  if (colon == std::string::npos) return false;
  std::string host = address.substr(0, colon), port = address.substr(colon + 1);
  // "[::1]:8080" splits at its last colon into "[::1]" and "8080"; getaddrinfo takes the host
  // without brackets.
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  if (port.empty()) return false;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  // An empty host, as in ":8080", is passed as null, which resolves to loopback.
  if (::getaddrinfo(host.empty() ? nullptr : host.c_str(), port.c_str(), &hints, &list) != 0) return false;
  bool ok = false;
  for (addrinfo* ai = list; ai && !ok; ai = ai->ai_next) {
    if (std::chrono::steady_clock::now() >= deadline) break;
    ok = connectOne(ai, deadline);
  }
  ::freeaddrinfo(list);
  return ok;
}

// Windows handles are inherited only when a child is started asking for it.
void setCloseOnExec(int) {}

}  // namespace zelvo::net

#include <cstring>

namespace zelvo::net {

// The addresses the machine's own name resolves to are its interfaces'.
bool isLocalAddress(std::string_view literal) {
  // inet_pton needs a terminated string, which a string_view does not promise.
  const std::string text(literal);
  in_addr v4{};
  in6_addr v6{};
  const bool isV4 = ::inet_pton(AF_INET, text.c_str(), &v4) == 1;
  if (!isV4 && ::inet_pton(AF_INET6, text.c_str(), &v6) != 1) return false;
  if (isV4 && (ntohl(v4.s_addr) >> 24) == 127) return true;
  static const in6_addr loopback6 = IN6ADDR_LOOPBACK_INIT;
  if (!isV4 && std::memcmp(&v6, &loopback6, sizeof v6) == 0) return true;
  char name[256];
  if (::gethostname(name, sizeof name) != 0) return false;
  addrinfo hints{};
  // Asking for the literal's own family keeps the address casts below valid.
  hints.ai_family = isV4 ? AF_INET : AF_INET6;
  addrinfo* list = nullptr;
  if (::getaddrinfo(name, nullptr, &hints, &list) != 0) return false;
  bool found = false;
  for (addrinfo* a = list; a && !found; a = a->ai_next) {
    if (isV4) found = reinterpret_cast<const sockaddr_in*>(a->ai_addr)->sin_addr.s_addr == v4.s_addr;
    else found = std::memcmp(&reinterpret_cast<const sockaddr_in6*>(a->ai_addr)->sin6_addr, &v6, sizeof v6) == 0;
  }
  ::freeaddrinfo(list);
  return found;
}

}  // namespace zelvo::net
