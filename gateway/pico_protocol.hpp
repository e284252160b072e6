#pragma once
// The pico channel's frames and its token check.

#include <optional>
#include <utility>
#include <string>
#include <string_view>
#include <vector>

namespace zelvo::gateway {

// Equal texts, in time that depends only on the lengths.
bool constantTimeEquals(std::string_view a, std::string_view b);

struct AuthResult {
  bool ok = false;
  std::string echoProtocol;  // the "token.<t>" entry to send back, when that matched
};

// Bearer header or a "token.<t>" entry of the comma-separated subprotocol
// list; the query token only when allowed. No configured token: refused.
AuthResult authenticate(std::string_view authorization, std::string_view protocols, std::string_view queryToken,
                        bool allowQueryToken, std::string_view token);

// Whether a request's Host names this machine: "localhost", an IP address
// (any port), or one of the names the gateway was told to listen on. A page
// of another site whose name was rebound to us sends its own name.
bool hostAllowed(std::string_view host, const std::vector<std::string>& listenNames);

// Whether a WebSocket's Origin may connect: none (not a browser), or one of
// allowed ("*" allows every origin).
bool originAllowed(std::string_view origin, const std::vector<std::string>& allowed);

// "a=b&session_id=x" → the decoded value of name, or nothing.
std::optional<std::string> queryParam(std::string_view query, std::string_view name);

struct InboundFrame {
  std::string type, id, sessionId;
  std::string content;
  std::vector<std::string> media;  // image data URLs
};

struct FrameError {
  std::string code, message;
};

// A client frame; invalid JSON gives code invalid_message.
std::optional<InboundFrame> parseInboundFrame(std::string_view text, FrameError& error);

// Checks the images of a message: data:image/<jpeg|png|gif|webp|bmp>;base64,
// at most 20 MiB decoded. The reason, or nothing when all are fine.
std::optional<std::string> validateMedia(const std::vector<std::string>& media);

// A server frame. payload is JSON object text or empty (left out).
std::string outboundFrame(std::string_view type, std::string_view sessionId, std::string_view id,
                          std::string_view payload, long long timestampMs);

// Payload texts.
std::string messagePayload(std::string_view content, std::string_view messageId, std::string_view modelName);
// A reasoning message: kind "thought" (and thought true for older pages).
std::string thoughtPayload(std::string_view content, std::string_view messageId, std::string_view modelName);
struct VisibleToolCall {
  std::string id, name, arguments, explanation;
};
// The calls of one round, before they run: kind "tool_calls".
std::string toolCallsPayload(std::string_view content, std::string_view messageId, std::string_view modelName,
                             const std::vector<VisibleToolCall>& calls);
// What a tool call came to, after it ran: kind "tool_result". result is cut
// to resultLimit bytes (with a note); files: {path, size} of what it wrote.
struct ToolCallOutcome {
  std::string callId, name;
  bool ok = true;
  long long durationMs = 0;
  std::string result;
  std::vector<std::pair<std::string, long long>> files;
  std::vector<std::pair<std::string, std::string>> sources = {};  // title, URL
};
std::string toolResultPayload(const ToolCallOutcome& outcome, std::string_view messageId, size_t resultLimit = 4096);
std::string errorPayload(std::string_view code, std::string_view message, std::string_view requestId);

// A random RFC 4122 version 4 id.
std::string newUuid();

}  // namespace zelvo::gateway
