#pragma once
// The notification-area icon's picture: the largest image of the ICO file
// carried inside zelvo.

#include <span>
#include <string_view>

#include "core/error.hpp"

namespace zelvo::desktop {

// The bytes of the image with the largest area (a later entry wins a tie),
// checked against the ICO directory so that no entry reads past the file.
Result<std::span<const unsigned char>> trayIconImageBytes(std::span<const unsigned char> ico);

// The ICO file made for this product at build time (six PNG images, 256 to
// 16 pixels); empty when this build has none.
std::span<const unsigned char> embeddedIcon();

}  // namespace zelvo::desktop
