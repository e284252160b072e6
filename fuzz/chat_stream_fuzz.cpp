// A model service's streamed reply as the chat reads it: whatever the bytes,
// no crash, and the same reply, reasoning, calls and error whether the bytes
// come whole or in pieces (the first byte picks the piece size).

#include <cstdint>
#include <string>

#include "chat_stream.hpp"

namespace {

std::string outcome(std::string_view body, size_t step) {
  zelvo::gateway::ChatStream stream({}, {});
  stream.setStatus(200);
  for (size_t i = 0; i < body.size() && !stream.done(); i += step) stream.feed(body.substr(i, step));
  const auto out = stream.finish(std::nullopt);
  std::string all = out.text + '\0' + out.reasoning + '\0' + out.finishReason + '\0' + (out.error ? out.error->message : "");
  for (const auto& c : out.toolCalls) {
    // Ids we make up for calls that came without one differ run to run.
    all += '\0' + (c.id.starts_with("call_") && c.id.size() > 14 ? std::string("made") : c.id) + '\0' + c.name + '\0' + c.arguments;
  }
  return all;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const size_t step = data[0] % 7 + 1;
  const std::string_view body(reinterpret_cast<const char*>(data) + 1, size - 1);
  if (outcome(body, body.size() + 1) != outcome(body, step)) __builtin_trap();
  return 0;
}
