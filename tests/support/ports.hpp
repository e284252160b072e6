#pragma once
// Loopback ports for tests that run servers.

namespace zelvo::test {

// A listening socket on 127.0.0.1 (or ::1) at a port the system picked; the
// port is stored in port.
int listenLoopback(int& port, bool v6 = false);
// A port that was free a moment ago.
int freeLoopbackPort(bool v6 = false);

}  // namespace zelvo::test
