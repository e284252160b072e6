/*
 * Provides no separate page window on this platform: openPageWindow returns an error whatever its
 * arguments.
 */
#include "platform/page_window.hpp"

namespace zelvo::platform {

const bool kPageInBrowserWindow = false;

Status openPageWindow(const std::string&, const std::string&) {
  return Error("the page has a window of its own here");
}

}  // namespace zelvo::platform
