#include "platform/memory.hpp"

#include <sys/mman.h>

#include <cstdint>

namespace zelvo::platform {

void preferLargePages(void* data, size_t size) {
  constexpr uintptr_t kHuge = uintptr_t{2} << 20;
  const auto begin = reinterpret_cast<uintptr_t>(data);
  const uintptr_t first = (begin + kHuge - 1) / kHuge * kHuge, last = (begin + size) / kHuge * kHuge;
  // Only a hint: where transparent huge pages are off this does nothing.
  if (last > first) ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

}  // namespace zelvo::platform
