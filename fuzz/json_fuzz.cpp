// JSON reading, the record codec and re-encoding of raw values.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "settings/zelvo_config.hpp"
#include "core/json_record.hpp"

namespace {
struct Doc {
  zelvo::app::ZelvoConfig cfg;
  std::vector<std::string> list;
  std::map<std::string, zelvo::json::RawValue> raws;
  int64_t n = 0;
  static constexpr std::string_view kJsonName = "Doc";
  static constexpr auto jsonFields() {
    using zelvo::json::field;
    return std::make_tuple(field("cfg", &Doc::cfg), field("list", &Doc::list), field("raws", &Doc::raws),
                           field("n", &Doc::n));
  }
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  Doc doc;
  if (zelvo::json::unmarshal(text, doc)) {
    // What was read writes out as valid JSON that reads back.
    std::string out = zelvo::json::marshal(doc);
    if (!zelvo::json::parse(out)) __builtin_trap();
  }
  return 0;
}
