/*
 * Writes or removes a single desktop entry under the user's configuration directory. Both
 * directions take the path from autostartEntryPath, so an entry is found again only while
 * XDG_CONFIG_HOME and HOME keep their values.
 */
#include <cerrno>
#include <cstdlib>

#include "core/path.hpp"
#include "platform/autostart.hpp"
#include "platform/fs.hpp"

namespace zelvo::platform {

std::string autostartEntryPath() {
  const char* config = std::getenv("XDG_CONFIG_HOME");
  std::string dir;
  // A relative XDG_CONFIG_HOME is ignored, as the XDG rules ask.
  if (config && *config == '/') {
    dir = config;
  } else {
    const char* home = std::getenv("HOME");
    dir = path::join(home && *home ? home : "/", ".config");
  }
  return path::join(dir, "autostart", "zelvo.desktop");
}

std::string autostartEntryText(const std::string& exe) {
  // Inside the quotes ", `, $ and \ take a backslash; then the value's own
  // escaping doubles every backslash, and % is doubled for field codes.
  std::string quoted = "\"";
  // A path /opt/a$b 5% becomes "/opt/a\\$b 5%%", and one backslash becomes four.
  for (char c : exe) {
    if (c == '"' || c == '`' || c == '$') {
      quoted += "\\\\";
      quoted += c;
    } else if (c == '\\') {
      quoted += "\\\\\\\\";
    } else if (c == '%') {
      quoted += "%%";
    } else {
      quoted += c;
    }
  }
  quoted += '"';
  return "[Desktop Entry]\nType=Application\nName=Brenlow智能办公助手\nExec=" + quoted +
         " --background\nX-GNOME-Autostart-enabled=true\n";
}

Status registerAutostart(const std::string& exe) {
  // A line feed in the path would end the Exec line and let the rest be read as further keys, so
  // control characters are refused before anything is written.
  for (char c : exe) {
    if (static_cast<unsigned char>(c) < 0x20) return Error("写入自启动配置失败: 程序路径含有控制字符");
  }
  const std::string file = autostartEntryPath();
  if (auto st = fs::mkdirAll(path::dir(file), 0755); !st) return wrap(st.error(), "打开自启动配置失败");
  if (auto st = fs::writeFileAtomic(file, autostartEntryText(exe), 0644); !st) {
    return wrap(st.error(), "写入自启动配置失败");
  }
  return {};
}

Status unregisterAutostart() {
  auto st = fs::removeFile(autostartEntryPath());
  if (!st && !st.error().is(ErrorKind::NotFound)) return wrap(st.error(), "移除自启动配置失败");
  return {};
}

}  // namespace zelvo::platform
