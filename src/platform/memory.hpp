#pragma once
// Hints about how the process uses its memory.

#include <cstddef>

namespace zelvo::platform {

// A large buffer about to be filled from start to end: backing it with large
// pages spares a page fault per 4 KiB (the pages wholly inside it only).
void preferLargePages(void* data, size_t size);

}  // namespace zelvo::platform
