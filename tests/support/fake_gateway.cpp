// A stand-in gateway for the daemon manager's tests. Modes:
//   exit <code> <after-ms>          ends with the code after a while
//   listen <host> <port> <after-ms> accepts TCP connections after a while, until killed
//   sleep                           does nothing until killed
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

int main(int argc, char** argv) {
  // Without arguments, with an unknown mode or with too few arguments for a mode, control falls
  // through to the endless pause at the end.
  std::string mode = argc > 1 ? argv[1] : "sleep";
  auto pause = [](const char* ms) { std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(ms))); };
  std::printf("fake gateway %s home=%s\n", mode.c_str(), std::getenv("PICOCLAW_HOME") ? std::getenv("PICOCLAW_HOME") : "");
  // Output to a file or pipe is buffered, and a process that gets killed never flushes it, so the
  // line is pushed out now.
  std::fflush(stdout);
  if (mode == "exit" && argc > 3) {
    pause(argv[3]);
    std::fprintf(stderr, "fake gateway exits with %s\n", argv[2]);
    return std::atoi(argv[2]);
  }
  if (mode == "listen" && argc > 4) {
    // The wait comes before the socket exists, so connections are refused until it is over.
    pause(argv[4]);
    std::string host = argv[2];
    // IPv6 literals contain colons and dotted IPv4 ones do not, so this picks the address family.
    const bool v6 = host.find(':') != std::string::npos;
    int fd = socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM, 0);
    int one = 1;
    // Lets a restarted process bind the port while old connections are still in TIME_WAIT.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    int rc;
    if (v6) {
      sockaddr_in6 a{};
      a.sin6_family = AF_INET6;
      a.sin6_port = htons(static_cast<uint16_t>(std::atoi(argv[3])));
      inet_pton(AF_INET6, host.c_str(), &a.sin6_addr);
      rc = bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    } else {
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_port = htons(static_cast<uint16_t>(std::atoi(argv[3])));
      inet_pton(AF_INET, host.c_str(), &a.sin_addr);
      rc = bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    }
    if (rc != 0 || listen(fd, 16) != 0) {
      std::fprintf(stderr, "listen: %s\n", std::strerror(errno));
      return 1;
    }
    while (true) {
      int c = accept(fd, nullptr, nullptr);
      // Connections are dropped at once: a client learns that the port is open but gets no data.
      if (c >= 0) close(c);
    }
  }
  while (true) pause("1000");
}
