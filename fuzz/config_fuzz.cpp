// The gateway's documents: picoclaw.json through the record codec and
// .security.yml through the YAML reader; what reads must write and read back.

#include <cstdint>
#include <string>

#include "picoclaw/config_store.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  zelvo::picoclaw::Config c;
  if (zelvo::picoclaw::decodeConfig(text, c)) {
    zelvo::picoclaw::Config again;
    if (!zelvo::picoclaw::decodeConfig(zelvo::picoclaw::encodeConfig(c), again)) __builtin_trap();
  }
  zelvo::picoclaw::Security s;
  if (zelvo::picoclaw::decodeSecurity(text, s)) {
    auto yaml = zelvo::picoclaw::encodeSecurity(s);
    zelvo::picoclaw::Security back;
    if (yaml && !zelvo::picoclaw::decodeSecurity(*yaml, back)) __builtin_trap();
  }
  return 0;
}
