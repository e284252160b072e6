#pragma once
// The page's methods: every public method of App by name, with its
// arguments checked and its result as JSON.

#include <string_view>
#include <vector>

#include "desktop/bridge_server.hpp"

namespace zelvo::desktop {

class App;

// Every method of the page, in the order of the contract.
const std::vector<std::string_view>& bridgeMethodNames();

std::vector<BridgeMethod> bridgeMethods(App& app);

}  // namespace zelvo::desktop
