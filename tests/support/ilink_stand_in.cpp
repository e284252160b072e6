/*
 * Drives a separate Python server process for tests, talking to it through files in one directory.
 * The constructor makes a certificate, writes the first script and waits for the server to publish
 * its ports. Tests then change its behaviour with script, deliver and expire, and read back what
 * it recorded through requests and posts.
 */
#include "support/ilink_stand_in.hpp"

#include <signal.h>

#include <chrono>
#include <cstdio>
#include <filesystem>

#include "platform/fs.hpp"
#include "support/cli.hpp"
#include "support/temp_dir.hpp"
#include "support/wait.hpp"

namespace zelvo::test {

IlinkStandIn::IlinkStandIn(const std::string& dir) : dir_(dir + "/ilink"), cert_(dir + "/ilink-cert.pem") {
  std::filesystem::create_directories(dir_);
  auto made = runProgram("/usr/bin/openssl", {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1", "-subj",
                                              "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1", "-keyout",
                                              dir + "/ilink-key.pem", "-out", cert_});
  // Without a certificate no server is started, and the destructor then has nothing to stop.
  if (made.status != 0) return;
  // Written before the start, so the server finds a script from its first moment.
  script("wait");
  pid_ = startProgram(std::string(ZELVO_SOURCE_DIR) + "/tests/gateway/ilink_server.py", {dir_, cert_, dir + "/ilink-key.pem"},
                      dir + "/ilink.log");
  // Both port files must exist before the address is set; after ten seconds without them base_ is
  // not assigned.
  if (eventually([&] { return fs::exists(dir_ + "/port") && fs::exists(dir_ + "/tls_port"); }, std::chrono::seconds(10))) {
    base_ = "http://127.0.0.1:" + fs::readFile(dir_ + "/port").value_or("") + "/";
  }
}

IlinkStandIn::~IlinkStandIn() {
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    waitExit(pid_, std::chrono::seconds(5));
  }
}

void IlinkStandIn::script(const std::string& statuses) const { writeText(dir_ + "/statuses", statuses); }

std::string IlinkStandIn::requests() const { return fs::readFile(dir_ + "/requests.log").value_or(""); }

void IlinkStandIn::deliver(const std::string& messageJson) const {
  // The counter is shared by all instances in the process. Zero-padded names such as 000001.json
  // sort in delivery order.
  static int n = 0;
  char name[32];
  std::snprintf(name, sizeof name, "%06d.json", ++n);
  std::filesystem::create_directories(dir_ + "/inbox");
  // Whole, or not at all, when the server looks.
  writeText(dir_ + "/" + name + ".tmp", messageJson);
  std::filesystem::rename(dir_ + "/" + name + ".tmp", dir_ + "/inbox/" + name);
}

std::vector<std::string> IlinkStandIn::posts() const {
  std::vector<std::string> lines;
  const std::string text = fs::readFile(dir_ + "/posts.jsonl").value_or("");
  size_t start = 0;
  while (start < text.size()) {
    const size_t nl = text.find('\n', start);
    if (nl == std::string::npos) break;  // a line being written
    lines.push_back(text.substr(start, nl - start));
    start = nl + 1;
  }
  return lines;
}

// The state is the presence of the file; its content is empty.
void IlinkStandIn::expire(bool on) const {
  if (on) writeText(dir_ + "/expire", "");
  else std::filesystem::remove(dir_ + "/expire");
}

}  // namespace zelvo::test
