#pragma once
// What a streamed chat-completion response means, whatever carried it: the
// reply, the reasoning and the tool calls put together from their pieces, or
// the error a person can act on.

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "conversation.hpp"
#include "model_target.hpp"
#include "sse.hpp"

namespace zelvo::gateway {

using TextFunc = std::function<void(const std::string&)>;

struct CompletionOutcome {
  std::string text;       // the whole reply
  std::string reasoning;  // the model's reasoning, when it shows it
  std::vector<ToolCall> toolCalls;
  unsigned httpStatus = 0;  // 0: no answer
  std::optional<TurnError> error;
  std::string finishReason;
  // The service refused the request because it takes no tools (vLLM without
  // its tool flags, a 400 that names tools or tool_choice).
  bool toolsRefused = false;
  // How long the service asked us to wait (Retry-After, or "try again after
  // N seconds" in its error), in seconds; -1 when it did not say.
  double retryAfterSeconds = -1;
};

// Whether the same request may succeed when sent again: overload, rate
// limits and a connection lost before anything arrived; never a refusal of
// the key, the quota or the request itself.
bool worthRetrying(const CompletionOutcome& outcome);

// What a refused request means for the user, from the status and the
// service's error body (each service has its own envelope).
TurnError refusalError(unsigned status, std::string_view body);

// The headers of the request besides Host and Content-Length.
std::vector<std::pair<std::string, std::string>> completionHeaders(const ModelTarget& target);

// A transport failure at a step ("建立连接", "TLS 握手", "读取响应" …).
TurnError networkError(std::string_view step, std::string_view detail, bool timedOut);

class ChatStream {
 public:
  // onText (onReasoning) gets the whole reply (reasoning) so far after every
  // piece that adds to it.
  ChatStream(TextFunc onText, TextFunc onReasoning) : onText_(std::move(onText)), onReasoning_(std::move(onReasoning)) {}

  void setStatus(unsigned status) { out_.httpStatus = status; }
  // The response's Retry-After header (seconds; a date is not followed).
  void setRetryAfter(std::string_view header);
  // Body bytes as they arrive.
  void feed(std::string_view bytes);
  // The stream said [DONE] or sent an error: nothing more is needed.
  bool done() const { return done_; }
  // readError: the transport failed while reading the body.
  CompletionOutcome finish(std::optional<TurnError> readError);

 private:
  void event(std::string_view data);
  // Content as it arrives: a reply that opens with <think> keeps its
  // reasoning there until </think>.
  void content(std::string_view piece);

  TextFunc onText_, onReasoning_;
  enum class Think { Undecided, Inside, Outside } think_ = Think::Undecided;
  std::string pending_;  // content not yet known to be reply or reasoning
  CompletionOutcome out_;
  std::map<int, ToolCall> calls_;
  std::string errorBody_;
  SseDecoder sse_;
  bool done_ = false;
};

}  // namespace zelvo::gateway
