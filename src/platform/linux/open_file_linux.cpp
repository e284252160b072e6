/*
 * Opens files and folders in the desktop's default application by starting xdg-open detached.
 * showInFolder passes the containing directory through the same helper.
 */
#include <cstdlib>

#include "core/path.hpp"
#include "platform/open_file.hpp"
#include "platform/process.hpp"

namespace zelvo::platform {

namespace {

Status xdgOpen(const std::string& target) {
  const char* display = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  // A variable that is set but empty counts as no display; either X11 or Wayland is enough.
  if ((!display || !*display) && (!wayland || !*wayland)) {
    return Error("no desktop session to open files in", ErrorKind::Unsupported);
  }
  auto program = proc::lookPath("xdg-open");
  if (!program) return Error("xdg-open is not installed", ErrorKind::Unsupported);
  return proc::startDetached({*program, target});
}

}  // namespace

Status openWithDefaultApp(const std::string& path) { return xdgOpen(path); }

// The file managers' "show this item" differ; the folder is what all open.
Status showInFolder(const std::string& path) { return xdgOpen(path::dir(path)); }

}  // namespace zelvo::platform
