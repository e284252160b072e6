#include "pid_file.hpp"

#include <cstdint>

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

Existing readExisting(const std::string& path) {
  Existing e;
  auto text = fs::readFile(path);
  if (!text) return e;
  auto doc = json::parse(*text);
  if (!doc || doc->type != json::Value::Type::Object) return e;
  for (size_t i = 0; i < doc->keys.size(); ++i) {
    const auto& v = doc->items[i];
    if (doc->keys[i] == "pid" && v.type == json::Value::Type::Number) {
      try {
        e.pid = std::stoll(v.text);
      } catch (...) {
        e.pid = 0;
      }
    }
    if (doc->keys[i] == "version" && v.type == json::Value::Type::String) e.version = v.text;
  }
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
    const bool other = e.pid > 1 && e.pid != content.pid && e.pid <= INT32_MAX;
    if (other && proc::processExists(static_cast<int>(e.pid))) {
      std::string name = proc::processName(static_cast<int>(e.pid));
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
