#pragma once
// Removing what an applied update left behind, run once after start-up.

#include "core/error.hpp"

namespace zelvo::desktop {

Status cleanupAppliedUpdate();

}  // namespace zelvo::desktop
