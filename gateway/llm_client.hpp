#pragma once
// A streamed chat completion from an OpenAI-compatible service.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ssl/context.hpp>
#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "model_target.hpp"

namespace zelvo::gateway {

struct CompletionTimeouts {
  std::chrono::seconds connect{30};
  std::chrono::seconds firstByte{120};
  std::chrono::seconds idle{300};
};

struct CompletionOutcome {
  std::string text;  // the whole reply
  std::optional<TurnError> error;
};

// POST {apiBase}/chat/completions with stream true; onText gets the full text
// after every piece that adds to it. TLS peers are verified (certificate
// chain and host name).
boost::asio::awaitable<CompletionOutcome> streamChatCompletion(boost::asio::ssl::context& tls,
                                                               const ModelTarget& target, std::string body,
                                                               std::function<void(const std::string&)> onText,
                                                               CompletionTimeouts timeouts = {});

}  // namespace zelvo::gateway
