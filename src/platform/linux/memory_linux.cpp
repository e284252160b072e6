#include "platform/memory.hpp"

#include <malloc.h>
#include <sys/mman.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

namespace zelvo::platform {

void preferLargePages(void* data, size_t size) {
  constexpr uintptr_t kHuge = uintptr_t{2} << 20;
  const auto begin = reinterpret_cast<uintptr_t>(data);
  const uintptr_t first = (begin + kHuge - 1) / kHuge * kHuge, last = (begin + size) / kHuge * kHuge;
  // Only a hint: where transparent huge pages are off this does nothing.
  if (last > first) ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

void trimWorkingSet() {
  ::malloc_trim(0);
  // Read-only private file mappings that hold no copied page (relocated
  // data made read-only afterwards does) are the file's own bytes: dropping
  // their pages loses nothing. Writable and shared mappings are left alone.
  FILE* f = std::fopen("/proc/self/smaps", "re");
  if (!f) return;
  struct Range {
    uintptr_t begin, end;
  };
  std::vector<Range> drop;
  char line[4096];
  uintptr_t begin = 0, end = 0;
  bool candidate = false;
  while (std::fgets(line, sizeof line, f)) {
    unsigned long b = 0, e = 0;
    char perms[8] = {};
    int pathAt = 0;
    if (std::sscanf(line, "%lx-%lx %7s %*s %*s %*s %n", &b, &e, perms, &pathAt) == 3 && pathAt > 0) {
      const char* path = line + pathAt;
      begin = b, end = e;
      candidate = perms[1] == '-' && perms[3] == 'p' && path[0] == '/' && std::strncmp(path, "/dev/", 5) != 0;
      continue;
    }
    unsigned long kb = 0;
    if (candidate && std::sscanf(line, "Anonymous: %lu kB", &kb) == 1) {
      if (kb == 0) drop.push_back({begin, end});
      candidate = false;
    }
  }
  std::fclose(f);
  for (const Range& r : drop) ::madvise(reinterpret_cast<void*>(r.begin), r.end - r.begin, MADV_DONTNEED);
}

}  // namespace zelvo::platform
