#pragma once
// The conversations kept in a sessions folder, as the chat page lists,
// searches, opens, renames and deletes them. The files are the gateway's;
// these only read them, add a title line or remove one.

#include <string>
#include <string_view>
#include <vector>

#include "conversation.hpp"
#include "core/error.hpp"

namespace zelvo::gateway {

struct SessionSummary {
  std::string id;
  std::string title;       // the given one, else the first line of the first question
  long long updated = 0;   // ms of the newest message (0: not known)
  size_t messages = 0;     // questions and answers with text
  std::string match;       // search: the line that matched
};

// Newest first.
std::vector<SessionSummary> listSessions(const std::string& dir);
// Conversations with query in any message's text (letters compared without
// case), newest first, each with its first matching line.
std::vector<SessionSummary> searchSessions(const std::string& dir, std::string_view query);

struct SessionRecord {
  std::string id, title;
  std::vector<ChatMessage> messages;
  size_t damaged = 0;  // lines that could not be read and were skipped
};
Result<SessionRecord> readSession(const std::string& dir, const std::string& id);
Status renameSession(const std::string& dir, const std::string& id, std::string_view title, long long nowMs);
Status deleteSession(const std::string& dir, const std::string& id);

// The session id a file name stands for (the reverse of sessionFileName for
// names that were not shortened).
std::string sessionIdFromFileName(std::string_view fileName);

}  // namespace zelvo::gateway
