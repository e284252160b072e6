#pragma once
// Server-sent events of a streamed chat completion.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zelvo::gateway {

// Splits a byte stream into events; each event's data lines are joined with
// line feeds. Lines may end in LF, CRLF or CR, split anywhere across feeds.
class SseDecoder {
 public:
  using EventFunc = std::function<void(std::string_view data)>;
  void feed(std::string_view bytes, const EventFunc& onEvent);
  // The end of the stream dispatches a last event without its blank line.
  void finish(const EventFunc& onEvent);

 private:
  void line(std::string_view l, const EventFunc& onEvent);
  std::string partial_;
  std::string data_;
  bool hasData_ = false;
  bool lastWasCR_ = false;
};

// One streamed piece of a tool call; pieces with the same index make one call.
struct ToolCallDelta {
  int index = 0;
  std::string id;         // set on the first piece
  std::string name;       // name text to append
  std::string arguments;  // argument text to append
};

struct ChatDelta {
  std::string content;    // text to append
  std::string reasoning;  // reasoning text to append
  std::vector<ToolCallDelta> toolCalls;
  std::string finishReason;
  std::optional<std::string> error;  // an error object the service sent in the stream
};

// One event's data as a completion chunk; nothing for data that is not a
// JSON object.
std::optional<ChatDelta> parseChatChunk(std::string_view data);

// The message of an error body ({"error":{"message":...}} or {"message":...}),
// else the body itself, cut to a readable length.
std::string errorBodyMessage(std::string_view body);

}  // namespace zelvo::gateway
