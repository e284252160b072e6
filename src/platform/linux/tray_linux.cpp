/*
 * Refuses each request for a tray icon by returning an error.
 */
#include "platform/tray.hpp"

namespace zelvo::platform {

Result<std::unique_ptr<TrayIcon>> showTrayIcon(TrayIconSpec) {
  return Error("the tray icon lives in the window module here");
}

}  // namespace zelvo::platform
