#pragma once
// What each chat session said, and the request body of a streamed chat
// completion. A session's file keeps everything that was said (the page shows
// it as the conversation); the model gets its newest whole turns within bounds.

#include <cstddef>
#include <deque>
#include <functional>
#include <list>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace zelvo::gateway {

struct ToolCall {
  std::string id;
  std::string name;
  std::string arguments;  // JSON text as the model wrote it
};

struct ChatMessage {
  std::string role;  // "user", "assistant" or "tool"
  std::string content;
  std::vector<std::string> images = {};  // data URLs (user messages only)
  std::vector<ToolCall> toolCalls = {};  // assistant messages that call tools
  std::string toolCallId = {};           // tool results
  // Kept for the conversation's reader, never sent to the model:
  long long ts = 0;                    // when it was said (ms since the epoch)
  std::string reasoning = {};          // assistant: the thoughts before it
  long long durationMs = -1;           // tool results: how long the call ran
  bool failed = false;                 // tool results: the call failed
  std::vector<std::string> files = {};  // tool results: files the call wrote
  // Ours, not the model's ("本轮对话因错误中断…"): the user reads it in the
  // conversation and its export; a service never gets it as something it said.
  bool note = false;
};

// The file name a session is kept under: its id with everything but ASCII
// letters, digits, "-", "_" and inner "." written as %XX, shortened with a
// hash when long. Never a path of more than one element.
std::string sessionFileName(std::string_view sessionId);

// A history the model service accepts: it opens with a user message, every
// tool result follows the call it answers, and every call gets a result
// (a note when it was lost).
void repairHistory(std::deque<ChatMessage>& messages);

class ConversationStore {
 public:
  struct Limits {
    size_t messagesPerSession = 40;
    size_t charsPerSession = 200000;  // bytes of text kept per session
    size_t sessions = 200;            // kept in memory; the rest wait on disk
    size_t toolResultChars = 8192;    // a stored tool result is cut to this
  };
  using LogFunc = std::function<void(const std::string& message, const std::string& file)>;

  ConversationStore() = default;
  // dir: where sessions are kept ("" keeps them in memory only).
  explicit ConversationStore(Limits limits, std::string dir = {}, LogFunc log = {})
      : limits_(limits), dir_(std::move(dir)), log_(std::move(log)) {}

  // What the model is given: the newest whole turns within the bounds,
  // loaded from disk on first use.
  const std::deque<ChatMessage>& history(const std::string& session);
  // Adds one whole turn: the user's message and everything that answered it.
  // It is appended to the file; in memory, older whole turns go while the
  // session is over its bounds (the newest turn always stays).
  void appendTurn(const std::string& session, std::vector<ChatMessage> turn);
  void clear(const std::string& session);
  size_t sessionCount() const { return sessions_.size(); }

 private:
  struct Entry {
    std::deque<ChatMessage> messages;
    size_t chars = 0;
    std::list<std::string>::iterator lru;
  };
  Entry& touch(const std::string& session);
  void load(const std::string& session, Entry& e);
  std::string filePath(const std::string& session) const;
  void appendLines(const std::string& session, const std::vector<ChatMessage>& turn);
  bool trim(Entry& e);

  Limits limits_;
  std::string dir_;
  LogFunc log_;
  std::map<std::string, Entry> sessions_;
  std::list<std::string> order_;  // most recent first
};

// One message as a line of a session file, and back.
std::string encodeMessageLine(const ChatMessage& m);
bool decodeMessageLine(std::string_view line, ChatMessage& m);
// A session file's other lines: {"meta":{"id":…}} opens it, {"meta":{"title":…}}
// renames it (the last one holds). Whether line is one.
bool isMetaLine(std::string_view line);
std::string metaLine(std::string_view key, std::string_view value, long long ts);

class ToolList;

struct RequestOptions {
  const ToolList* tools = nullptr;  // none or empty: no tools offered
  bool nativeSearch = false;        // the service searches the web itself
  bool reasoningBack = false;       // assistant messages carry their reasoning_content
};

// {"model":..., "messages":[system?, history..., turn...], "tools"?:..., "stream":true}
// Notes are left out; a call's arguments that are not a JSON object go as {}
// (its result says why the call failed), since services refuse the history.
std::string buildChatRequest(const std::string& modelId, const std::string& systemPrompt,
                             const std::deque<ChatMessage>& history, const std::vector<ChatMessage>& turn = {},
                             const RequestOptions& options = {});

}  // namespace zelvo::gateway
