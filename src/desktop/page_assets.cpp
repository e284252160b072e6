/*
 * Finds a page file by exact path; when no files are built in, "/index.html" alone gets a short
 * notice instead.
 */
#include "desktop/page_assets.hpp"

namespace zelvo::desktop {

namespace {

constexpr std::string_view kNotBuilt =
    "<!doctype html><html lang=\"zh-CN\"><head><meta charset=\"utf-8\"><title>zelvo-v2</title></head>"
    "<body><p>这个 zelvo 构建时没有包含页面（ZELVO_PAGE=OFF）。</p></body></html>";

}  // namespace

std::optional<BridgeAsset> pageAsset(std::string_view path) {
  const auto files = pageFiles();
  for (const PageFile& f : files) {
    // Only names under /assets/ change with their content, so only they set the last flag.
    if (f.path == path) return BridgeAsset{f.contentType, f.body, path.starts_with("/assets/")};
  }
  if (files.empty() && path == "/index.html") return BridgeAsset{"text/html; charset=utf-8", kNotBuilt, false};
  return std::nullopt;
}

}  // namespace zelvo::desktop
