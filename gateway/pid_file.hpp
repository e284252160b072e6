#pragma once
// .picoclaw.pid in the gateway's home: who is serving, where, and the token
// of its reload endpoint.

#include <string>

#include "core/error.hpp"

namespace zelvo::gateway {

struct PidFileContent {
  int pid = 0;
  std::string token;
  std::string version;
  int port = 0;
  std::string host;
};

std::string encodePidFile(const PidFileContent& c);

// Refuses while another live gateway holds the file ("singleton check
// failed: gateway is already running (PID: N, version: V)"); a stale file is
// replaced. Written atomically with mode 0600.
Status claimPidFile(const std::string& path, const PidFileContent& content);

// Removes the file only while it still names this process.
void releasePidFile(const std::string& path, int pid);

}  // namespace zelvo::gateway
