#pragma once
// The web page carried inside zelvo: its built files by path.

#include <optional>
#include <span>
#include <string_view>

#include "desktop/bridge_server.hpp"

namespace zelvo::desktop {

struct PageFile {
  std::string_view path;  // "/index.html", "/assets/index-1a2b3c.js"
  std::string_view contentType;
  std::string_view body;
};

// Empty when this zelvo was built without the page.
std::span<const PageFile> pageFiles();

// The file to serve at path; built files under /assets/ carry a content
// hash in their names, so they may be cached for long.
std::optional<BridgeAsset> pageAsset(std::string_view path);

}  // namespace zelvo::desktop
