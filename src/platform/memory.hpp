#pragma once
// Hints about how the process uses its memory.

#include <cstddef>

namespace zelvo::platform {

// A large buffer about to be filled from start to end: backing it with large
// pages spares a page fault per 4 KiB (the pages wholly inside it only).
void preferLargePages(void* data, size_t size);

// Gives back what the process holds but does not use now (after a large
// part of it, such as a web view, has ended): free heap, and the resident
// pages of read-only file mappings, which come back from the file's cache
// when touched. Only the process's footprint changes, never its data.
void trimWorkingSet();

}  // namespace zelvo::platform
