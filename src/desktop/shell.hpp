#pragma once
// What the application object needs from whatever shows it: the bridge in
// served mode, the native window later. Tests use a recording fake.

#include <functional>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace zelvo::desktop {

class DesktopShell {
 public:
  virtual ~DesktopShell() = default;
  // Sends an event to every page; data is JSON text.
  virtual void emitEvent(std::string_view event, std::string data) = 0;
  // A message dialog; kind is "info", "warning" or "error".
  virtual Status showMessageDialog(std::string_view kind, std::string_view title, std::string_view message) = 0;
  // Shows the window and un-minimises it (served mode: nothing to show).
  virtual void showWindow() = 0;
  // Ends the application; the shell then calls App::shutdown.
  virtual void quit() = 0;
};

// The notification-area icon. A build without one has no tray at all, which
// is not an error.
class Tray {
 public:
  virtual ~Tray() = default;
  virtual Status start(std::function<void()> showMainWindow, std::function<void()> exitFromTray) = 0;
  virtual void stop() = 0;
  // A desktop notification (any thread); a click on it calls onClick.
  virtual void notify(const std::string& title, const std::string& body, std::function<void()> onClick) = 0;
};

}  // namespace zelvo::desktop
