#pragma once
// A streamed chat completion from an OpenAI-compatible service.

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "chat_stream.hpp"

namespace zelvo::gateway {

struct CompletionTimeouts {
  std::chrono::seconds connect{30};
  std::chrono::seconds firstByte{120};
  std::chrono::seconds idle{300};
};

// POST {apiBase}/chat/completions with stream true, read as ChatStream
// reads it. TLS peers are verified (certificate chain and host name) against
// the system's trusted certificates.
boost::asio::awaitable<CompletionOutcome> streamChatCompletion(const ModelTarget& target, std::string body,
                                                               TextFunc onText, CompletionTimeouts timeouts = {},
                                                               TextFunc onReasoning = {});

// Ends requests still in flight once the gateway's executor has stopped (a
// transport that reads on threads of its own must not hand them anything).
void abandonModelRequests();

}  // namespace zelvo::gateway
