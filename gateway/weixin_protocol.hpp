#pragma once
// WeChat's bot API (iLink 2.1.1) as the channel speaks it: request bodies,
// answers, message text, and what the channel keeps between runs.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/json_value.hpp"

namespace zelvo::gateway::weixin {

inline constexpr int kSessionExpired = -14;
inline constexpr size_t kReplyChars = 4000;

// X-WECHAT-UIN: base64 of the decimal text of a random 32-bit number.
std::string uinHeader(uint32_t random);

// ret, else errcode (absent: 0), and errmsg, of an answer.
struct ServiceStatus {
  int code = 0;
  std::string message;
};
ServiceStatus serviceStatus(const json::Value& answer);

struct Message {
  std::string from, contextToken, id;
  int type = 1;  // 1 user, 2 bot
  std::string text;
};
struct Updates {
  ServiceStatus status;
  std::vector<Message> messages;
  std::string cursor;     // "" when the answer gave none
  long long holdMs = 0;   // longpolling_timeout_ms, 0 when absent
};
Result<Updates> parseUpdates(std::string_view body);
Updates updatesFrom(const json::Value& answer);

// The text of a message's items: text, a voice's transcript, and marks for
// what is not read yet ("[image]", "[file: name]", "[video]").
std::string messageText(const json::Value& message);

// Reply text in pieces of at most kReplyChars characters.
std::vector<std::string> splitReply(std::string_view text, size_t chars = kReplyChars);

std::string getUpdatesBody(const std::string& cursor);  // no cursor key when ""
std::string sendMessageBody(const std::string& to, const std::string& clientId, const std::string& text,
                            const std::string& contextToken);
std::string getConfigBody(const std::string& user, const std::string& contextToken);
std::string sendTypingBody(const std::string& user, const std::string& ticket, int status);

// What the channel keeps between runs, per service and token.
struct State {
  std::string cursor;
  std::map<std::string, std::string> contextTokens;  // user → latest token
  std::map<std::string, std::string> repliedTo;      // user → last message id answered
};
std::string encodeState(const State& s);
State decodeState(std::string_view text);  // unreadable: empty

}  // namespace zelvo::gateway::weixin
