#include "platform/memory.hpp"

#include <windows.h>

namespace zelvo::platform {

void trimWorkingSet() { ::SetProcessWorkingSetSize(::GetCurrentProcess(), static_cast<SIZE_T>(-1), static_cast<SIZE_T>(-1)); }


// Large pages need a privilege ordinary users lack; the hint does nothing here.
void preferLargePages(void*, size_t) {}

}  // namespace zelvo::platform
