#pragma once
// Bytes from the system's cryptographic random source.

#include <cstddef>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace zelvo::platform {

Status secureRandom(void* buffer, size_t size);

// n lowercase hexadecimal characters from the system's random source.
Result<std::string> randomHex(size_t n);

// Equal secrets, compared in time that depends only on the lengths.
bool constantTimeEqual(std::string_view a, std::string_view b);

}  // namespace zelvo::platform
