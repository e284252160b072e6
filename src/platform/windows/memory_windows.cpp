#include "platform/memory.hpp"

namespace zelvo::platform {

// Large pages need a privilege ordinary users lack; the hint does nothing here.
void preferLargePages(void*, size_t) {}

}  // namespace zelvo::platform
