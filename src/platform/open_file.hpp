#pragma once
// Hands a file to the desktop: its default application, or the folder that
// holds it. Without a desktop session (a served page on a headless machine)
// both fail with ErrorKind::Unsupported, and the page downloads instead.

#include <string>

#include "core/error.hpp"

namespace zelvo::platform {

Status openWithDefaultApp(const std::string& path);
Status showInFolder(const std::string& path);

}  // namespace zelvo::platform
