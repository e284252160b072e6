#include "support/ports.hpp"

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

namespace zelvo::test {

namespace {

// The loopback address with port (0: the kernel picks); its length.
socklen_t loopbackAddress(sockaddr_storage& storage, bool v6, int port) {
  storage = {};
  if (v6) {
    auto* a = reinterpret_cast<sockaddr_in6*>(&storage);
    a->sin6_family = AF_INET6;
    a->sin6_addr = in6addr_loopback;
    a->sin6_port = htons(static_cast<uint16_t>(port));
    return sizeof *a;
  }
  auto* a = reinterpret_cast<sockaddr_in*>(&storage);
  a->sin_family = AF_INET;
  a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a->sin_port = htons(static_cast<uint16_t>(port));
  return sizeof *a;
}

}  // namespace

int listenLoopback(int& port, bool v6) {
  int fd = socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_storage storage;
  socklen_t len = loopbackAddress(storage, v6, 0);
  bind(fd, reinterpret_cast<sockaddr*>(&storage), len);
  listen(fd, 16);
  getsockname(fd, reinterpret_cast<sockaddr*>(&storage), &len);
  port = ntohs(v6 ? reinterpret_cast<sockaddr_in6*>(&storage)->sin6_port
                  : reinterpret_cast<sockaddr_in*>(&storage)->sin_port);
  return fd;
}

// A port for a program to listen on later. Not one the kernel hands out by
// itself (the ephemeral range begins at 32768): another process could be
// given it meanwhile, for a listener or a connection. Each test process holds
// a lock on the ports it took (released when it ends), so that two test
// processes running side by side never take the same one.
int freeLoopbackPort(bool v6) {
  static const std::string dir = "/tmp/zelvo-test-ports";
  ::mkdir(dir.c_str(), 01777);
  static int next = 20000 + static_cast<int>(::getpid() % 500) * 20;
  for (int tries = 0; tries < 12000; ++tries) {
    const int port = next;
    next = next + 1 >= 32000 ? 20000 : next + 1;
    const std::string lock = dir + "/" + std::to_string(port);
    const int fd = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) continue;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      ::close(fd);
      continue;
    }
    // Free now, too; the lock stays ours until this process ends.
    const int probe = socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_storage storage;
    const socklen_t len = loopbackAddress(storage, v6, port);
    const bool free = ::bind(probe, reinterpret_cast<sockaddr*>(&storage), len) == 0;
    ::close(probe);
    if (free) return port;
    ::close(fd);
  }
  int port = 0;
  close(listenLoopback(port, v6));
  return port;
}

}  // namespace zelvo::test
