/*
 * Polls a child for its exit, takes a pid out of a JSON file, and collects an HTTP request from a
 * socket, blocking in read until it is complete.
 */
#include "support/wait.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <string>

#include "core/json_value.hpp"
#include "platform/fs.hpp"

namespace zelvo::test {

int waitExit(pid_t pid, std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    // WNOHANG gives 0 while the child still runs, so the loop sleeps and retries; death by signal
    // 9 returns 137.
    if (waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return -1;
}

long long pidInFile(const std::string& path) {
  auto doc = json::parse(fs::readFile(path).value_or(""));
  const json::Value* pid = doc ? doc->find("pid") : nullptr;
  return pid ? std::stoll(pid->text) : 0;
}

std::string readHttpRequest(int fd) {
  std::string in;
  char buf[65536];
  size_t headerEnd = std::string::npos, need = 0;
  while (true) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) break;
    in.append(buf, static_cast<size_t>(n));
    if (headerEnd == std::string::npos && (headerEnd = in.find("\r\n\r\n")) != std::string::npos) {
      std::string lower = in.substr(0, headerEnd);
      for (auto& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
      size_t cl = lower.find("content-length:");
      // Skips the 15 characters of the lowercased name; stoul passes over the space after it.
      need = cl == std::string::npos ? 0 : std::stoul(lower.substr(cl + 15));
    }
    // With headerEnd 100 and a length of 20, stops at 124 bytes, 4 being the blank line's.
    if (headerEnd != std::string::npos && in.size() >= headerEnd + 4 + need) break;
  }
  return in;
}

}  // namespace zelvo::test
