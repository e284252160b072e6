#pragma once
// The native window, as the desktop start sees it. It lives in a module of
// its own (libzelvo_window.so: GTK, WebKitGTK, AppIndicator) that only a
// desktop start with a display loads, so that skill commands never pay for it.

#include <functional>
#include <memory>
#include <span>
#include <string>

#include "core/error.hpp"
#include "desktop/shell.hpp"

namespace zelvo::desktop {

struct WindowRun {
  std::string loginUrl;  // the bridge's one-time address
  std::string origin;    // "http://127.0.0.1:PORT": the only place the page may be
  bool hidden = false;   // --background: not shown until asked
  // Events to the page (the bridge) and the wish to end the application.
  std::function<void(std::string_view, std::string)> emitEvent;
  std::function<void()> requestQuit;
  // The hidden page was let go (WebKit's processes end): a moment to give
  // memory back. Called on the window's thread.
  std::function<void()> pageReleased;
};

class WindowModule {
 public:
  virtual ~WindowModule() = default;
  // Connects to the display on the calling thread, which then owns every
  // window; an error means there is none to use.
  virtual Status open() = 0;
  // The notification-area icon with the given PNG picture.
  virtual std::unique_ptr<Tray> makeTray(std::span<const unsigned char> png) = 0;
  // The shell of the application object; valid after open().
  virtual DesktopShell& shell() = 0;
  // Where events go and how to ask for the end; before the shell is used.
  virtual void configure(WindowRun run) = 0;
  // Shows the page and runs until end() (any thread) is called.
  virtual void run() = 0;
  virtual void end() = 0;
};

// The module's one exported function.
using WindowModuleFactory = WindowModule* (*)();
inline constexpr const char* kWindowModuleFile = "libzelvo_window.so";
inline constexpr const char* kWindowModuleSymbol = "zelvo_window_module";

}  // namespace zelvo::desktop
