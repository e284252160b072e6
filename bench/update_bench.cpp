// Self-update's download and checksum through libzelvo_fetch.so: peak
// resident memory growth while a package streams to disk, and SHA-256 speed.
// usage: update_bench URL FILE

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>

#include "desktop/fetch_module.hpp"
#include "platform/module.hpp"

using namespace zelvo;

static long peakKiB() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  }
  return 0;
}

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  auto sym = module::symbol(desktop::kFetchModuleFile, desktop::kFetchModuleSymbol);
  if (!sym) {
    std::fprintf(stderr, "%s\n", sym.error().message().c_str());
    return 1;
  }
  auto* f = reinterpret_cast<desktop::FetcherFactory>(*sym)();
  // Warm the TLS and HTTP code so that only the transfer's memory is measured.
  (void)f->get(argv[1], {std::chrono::milliseconds(5000), 16});
  const long before = peakKiB();
  auto t0 = std::chrono::steady_clock::now();
  auto st = f->download(argv[1], argv[2], {std::chrono::minutes(30), 512ull << 20}, [](uint64_t, uint64_t) {});
  auto t1 = std::chrono::steady_clock::now();
  if (!st || *st != 200) {
    std::fprintf(stderr, "download failed\n");
    return 1;
  }
  const long after = peakKiB();
  auto t2 = std::chrono::steady_clock::now();
  auto sum = f->sha256File(argv[2]);
  auto t3 = std::chrono::steady_clock::now();
  std::ifstream file(argv[2], std::ios::ate | std::ios::binary);
  const double mb = double(file.tellg()) / 1e6;
  const double dl = std::chrono::duration<double>(t1 - t0).count(), sh = std::chrono::duration<double>(t3 - t2).count();
  std::printf("download %.0f MB in %.2f s (%.0f MB/s), peak RSS growth %.1f MiB\n", mb, dl, mb / dl,
              (after - before) / 1024.0);
  std::printf("sha256 %.2f s: %.0f MB/s (%s)\n", sh, mb / sh, sum ? sum->c_str() : "error");
  return 0;
}
