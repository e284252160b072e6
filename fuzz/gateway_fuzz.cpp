// What reaches the gateway from outside: pico frames from the page, and the
// byte stream of a model service's server-sent events.

#include <cstdint>
#include <string>

#include "pico_protocol.hpp"
#include "service_url.hpp"
#include "sse.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  zelvo::gateway::FrameError err;
  if (auto f = zelvo::gateway::parseInboundFrame(text, err)) (void)zelvo::gateway::validateMedia(f->media);
  (void)zelvo::gateway::parseServiceUrl(text);
  (void)zelvo::gateway::queryParam(text, "session_id");
  (void)zelvo::gateway::authenticate(text, text, text, true, "token");
  // The same stream fed whole and in pieces must give the same events.
  auto events = [&](size_t step) {
    zelvo::gateway::SseDecoder d;
    std::string all;
    auto on = [&](std::string_view e) {
      all.append(e).push_back('\0');
      if (auto c = zelvo::gateway::parseChatChunk(e)) all += c->content;
    };
    for (size_t i = 0; i < text.size(); i += step) d.feed(text.substr(i, step), on);
    d.finish(on);
    return all;
  };
  if (events(text.size() + 1) != events(3)) __builtin_trap();
  (void)zelvo::gateway::errorBodyMessage(text);
  return 0;
}
