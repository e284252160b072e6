// Option parsing of arbitrary argument lists: NUL-separated arguments.

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "core/flags.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> args;
  std::string cur;
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == 0) {
      args.push_back(cur);
      cur.clear();
    } else {
      cur += static_cast<char>(data[i]);
    }
  }
  args.push_back(cur);
  static std::FILE* sink = std::fopen("/dev/null", "w");
  zelvo::FlagSet fs("fuzz");
  fs.SetOutput(sink);
  auto* s = fs.String("date", "", "date");
  auto* b = fs.Bool("json", false, "json");
  auto* n = fs.Int("year", 0, "year");
  auto* l = fs.StringList("item", "items");
  auto st = fs.Parse(args);
  // Whatever happened, what is left is a suffix of the input.
  if (fs.Args().size() > args.size()) __builtin_trap();
  (void)s, (void)b, (void)n, (void)l, (void)st;
  (void)zelvo::parseInteger(args[0]);
  return 0;
}
