#pragma once
// Bytes from the system's cryptographic random source.

#include <cstddef>

#include "core/error.hpp"

namespace zelvo::platform {

Status secureRandom(void* buffer, size_t size);

}  // namespace zelvo::platform
