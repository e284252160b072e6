#pragma once
// Standard base64 (+ and /, padded). Line breaks in the input are ignored.

#include <string>
#include <string_view>

#include "core/error.hpp"

namespace zelvo {

// "illegal base64 data at input byte N" for malformed input.
Result<std::string> decodeBase64(std::string_view in);
std::string encodeBase64(std::string_view in);

}  // namespace zelvo
