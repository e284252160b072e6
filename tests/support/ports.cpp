/*
 * Both functions rest on one trick: the zeroed address keeps port 0, so bind lets the kernel pick
 * a port, and freeLoopbackPort closes that listener at once to keep just the number.
 */
#include "support/ports.hpp"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace zelvo::test {

int listenLoopback(int& port, bool v6) {
  int fd = socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_storage storage{};
  socklen_t len;
  if (v6) {
    auto* a = reinterpret_cast<sockaddr_in6*>(&storage);
    a->sin6_family = AF_INET6;
    a->sin6_addr = in6addr_loopback;
    len = sizeof *a;
  } else {
    auto* a = reinterpret_cast<sockaddr_in*>(&storage);
    a->sin_family = AF_INET;
    a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    len = sizeof *a;
  }
  bind(fd, reinterpret_cast<sockaddr*>(&storage), len);
  listen(fd, 16);
  // Reads back the port the kernel chose, in network byte order, hence ntohs below.
  getsockname(fd, reinterpret_cast<sockaddr*>(&storage), &len);
  port = ntohs(v6 ? reinterpret_cast<sockaddr_in6*>(&storage)->sin6_port
                  : reinterpret_cast<sockaddr_in*>(&storage)->sin_port);
  return fd;
}

int freeLoopbackPort(bool v6) {
  int port = 0;
  close(listenLoopback(port, v6));
  return port;
}

}  // namespace zelvo::test
