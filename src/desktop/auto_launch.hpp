#pragma once
// Starting with the system: the registration follows the setting auto_launch.

#include "core/error.hpp"

namespace zelvo::desktop {

Status syncAutoLaunchRegistration(bool enabled);

}  // namespace zelvo::desktop
