/*
 * Keeps two gateways from serving one home by means of a small JSON file that names the serving
 * process. claimPidFile reads what is there, asks the platform whether that process still lives,
 * and then refuses or overwrites. releasePidFile reads the file again before deleting it, so a
 * successor's file stays.
 */
#include "pid_file.hpp"

#include <cstdint>
#include <cstdlib>

#include "core/json_value.hpp"
#include "core/json_writer.hpp"
#include "gateway_log.hpp"
#include "platform/child.hpp"
#include "platform/fs.hpp"

namespace zelvo::gateway {

namespace {

struct Existing {
  long long pid = 0;
  std::string version;
};

// A missing file, bad JSON or a pid that is not a number leaves pid at 0, which claimPidFile
// treats as stale.
Existing readExisting(const std::string& path) {
  Existing e;
  auto text = fs::readFile(path);
  if (!text) return e;
  auto doc = json::parse(*text);
  if (!doc) return e;
  if (const json::Value* pid = doc->find("pid"); pid && pid->type == json::Value::Type::Number) {
    e.pid = std::strtoll(pid->text.c_str(), nullptr, 10);
  }
  e.version = doc->stringAt("version");
  return e;
}

}  // namespace

std::string encodePidFile(const PidFileContent& c) {
  json::Writer w("  ");
  w.beginObject();
  w.key("pid").integer(c.pid);
  w.key("token").string(c.token);
  w.key("version").string(c.version);
  w.key("port").integer(c.port);
  w.key("host").string(c.host);
  w.endObject();
  return w.take();
}

Status claimPidFile(const std::string& path, const PidFileContent& content) {
  if (fs::exists(path)) {
    Existing e = readExisting(path);
    // Ids 0 and 1, our own id and values beyond an int do not count as a rival.
    const bool other = e.pid > 1 && e.pid != content.pid && e.pid <= INT32_MAX;
    if (other && proc::processExists(static_cast<int>(e.pid))) {
      std::string name = proc::processName(static_cast<int>(e.pid));
      // The system may have given the id to another program, so the name must contain "picoclaw";
      // an empty name counts as a gateway.
      if (name.empty() || name.find("picoclaw") != std::string::npos) {
        return Error("singleton check failed: gateway is already running (PID: " + std::to_string(e.pid) +
                     ", version: " + e.version + ")");
      }
    }
    glog::warn("gateway", "Removing stale PID file", {{"path", path}, {"pid", std::to_string(e.pid)}});
  }
  return fs::writeFileAtomic(path, encodePidFile(content), 0600);
}

void releasePidFile(const std::string& path, int pid) {
  if (readExisting(path).pid == pid) (void)fs::removeFile(path);
}

}  // namespace zelvo::gateway
