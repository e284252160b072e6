#pragma once
// A streamed chat completion from an OpenAI-compatible service.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ssl/context.hpp>
#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "conversation.hpp"
#include "model_target.hpp"

namespace zelvo::gateway {

struct CompletionTimeouts {
  std::chrono::seconds connect{30};
  std::chrono::seconds firstByte{120};
  std::chrono::seconds idle{300};
};

struct CompletionOutcome {
  std::string text;       // the whole reply
  std::string reasoning;  // the model's reasoning, when it shows it
  std::vector<ToolCall> toolCalls;
  unsigned httpStatus = 0;  // 0: no answer
  std::optional<TurnError> error;
};

using TextFunc = std::function<void(const std::string&)>;

// POST {apiBase}/chat/completions with stream true; onText (onReasoning)
// gets the full reply (reasoning) text after every piece that adds to it;
// tool calls are put together from their pieces. TLS peers are verified
// (certificate chain and host name).
boost::asio::awaitable<CompletionOutcome> streamChatCompletion(boost::asio::ssl::context& tls,
                                                               const ModelTarget& target, std::string body,
                                                               TextFunc onText, CompletionTimeouts timeouts = {},
                                                               TextFunc onReasoning = {});

}  // namespace zelvo::gateway
