#pragma once
// Plain TCP reachability, for health tests of local services, and the
// descriptor settings of servers. Declared here; each system implements the
// socket calls under src/platform/.

#include <chrono>
#include <string>
#include <string_view>

namespace zelvo::net {

// "host:port", or "[host]:port" when the host holds a colon.
std::string joinHostPort(const std::string& host, long long port);

// Opens and closes a TCP connection to "host:port" / "[v6]:port" within the
// timeout; every address the host resolves to is tried in turn.
bool tcpReachable(const std::string& address, std::chrono::milliseconds timeout);

// Whether an IPv4 or IPv6 literal ("192.168.1.5", "::1", no brackets) is an
// address of this machine: loopback, or one of its interfaces' addresses.
bool isLocalAddress(std::string_view literal);

// Marks a descriptor (a socket a library opened) close-on-exec, so that no
// child process inherits it.
void setCloseOnExec(int fd);

}  // namespace zelvo::net
