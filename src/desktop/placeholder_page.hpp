#pragma once
// The page served until the real one is built in: it connects, says it is
// ready and shows the gateway's status and log as they change.

#include <optional>
#include <string_view>

#include "desktop/bridge_server.hpp"

namespace zelvo::desktop {

std::optional<BridgeAsset> placeholderAsset(std::string_view path);

}  // namespace zelvo::desktop
