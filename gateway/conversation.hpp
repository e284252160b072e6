#pragma once
// What each chat session said so far, bounded, and the request body of a
// streamed chat completion.

#include <cstddef>
#include <deque>
#include <list>
#include <map>
#include <string>
#include <vector>

namespace zelvo::gateway {

struct ChatMessage {
  std::string role;  // "user" or "assistant"
  std::string content;
  std::vector<std::string> images;  // data URLs (user messages only)
};

class ConversationStore {
 public:
  struct Limits {
    size_t messagesPerSession = 40;
    size_t charsPerSession = 200000;  // bytes of text kept per session
    size_t sessions = 200;
  };
  ConversationStore() = default;
  explicit ConversationStore(Limits limits) : limits_(limits) {}

  const std::deque<ChatMessage>& history(const std::string& session);
  void append(const std::string& session, ChatMessage m);
  // Takes back the last message (a user message whose turn failed).
  void dropLast(const std::string& session);
  void clear(const std::string& session);
  size_t sessionCount() const { return sessions_.size(); }

 private:
  struct Entry {
    std::deque<ChatMessage> messages;
    size_t chars = 0;
    std::list<std::string>::iterator lru;
  };
  Entry& touch(const std::string& session);
  Limits limits_;
  std::map<std::string, Entry> sessions_;
  std::list<std::string> order_;  // most recent first
};

// {"model":..., "messages":[system?, history...], "stream":true}
std::string buildChatRequest(const std::string& modelId, const std::string& systemPrompt,
                             const std::deque<ChatMessage>& history);

}  // namespace zelvo::gateway
