#pragma once
// The notification-area icon where the platform shell draws it (Windows); the
// Linux build's icon lives in its window module.

#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "core/error.hpp"

namespace zelvo::platform {

struct TrayIconSpec {
  std::span<const unsigned char> image;  // PNG (or ICO image) bytes
  std::string tooltip;
  std::vector<std::string> menu;         // item i calls onItem(i)
  std::function<void(int item)> onItem;
  std::function<void()> onActivate;      // a click or double click on the icon
  std::function<void()> onBalloonClick;  // a click on the latest balloon
};

class TrayIcon {
 public:
  virtual ~TrayIcon() = default;  // removes the icon
  // A notification balloon from the icon (any thread).
  virtual void balloon(const std::string& title, const std::string& body) = 0;
};

// Shows the icon from a thread of its own; callbacks run on that thread. The
// icon comes back when the taskbar is created again (a restarted shell, or
// one that was not there yet at sign-in).
Result<std::unique_ptr<TrayIcon>> showTrayIcon(TrayIconSpec spec);

}  // namespace zelvo::platform
