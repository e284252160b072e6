#pragma once
// Starting the application when the user signs in: an XDG autostart entry
// here, the registry's Run key on Windows. Error texts are the user's.

#include <string>

#include "core/error.hpp"

namespace zelvo::platform {

// Starts exe with --background at sign-in, replacing an earlier entry.
Status registerAutostart(const std::string& exe);
// Removes the entry; none is success.
Status unregisterAutostart();

// The desktop entry for exe (Exec quoted by the Desktop Entry rules).
std::string autostartEntryText(const std::string& exe);
// Where the entry lives.
std::string autostartEntryPath();

}  // namespace zelvo::platform
