/*
 * Supplies an empty file list, which makes pageAsset fall back to its notice.
 */
#include "desktop/page_assets.hpp"

namespace zelvo::desktop {

std::span<const PageFile> pageFiles() { return {}; }

}  // namespace zelvo::desktop
