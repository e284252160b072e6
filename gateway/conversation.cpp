#include "conversation.hpp"

#include "core/json_writer.hpp"

namespace zelvo::gateway {

namespace {

size_t weight(const ChatMessage& m) {
  size_t w = m.content.size();
  for (const auto& i : m.images) w += i.size();
  return w;
}

}  // namespace

ConversationStore::Entry& ConversationStore::touch(const std::string& session) {
  auto it = sessions_.find(session);
  if (it != sessions_.end()) {
    order_.splice(order_.begin(), order_, it->second.lru);
    return it->second;
  }
  while (sessions_.size() >= limits_.sessions && !order_.empty()) {
    sessions_.erase(order_.back());
    order_.pop_back();
  }
  order_.push_front(session);
  Entry& e = sessions_[session];
  e.lru = order_.begin();
  return e;
}

const std::deque<ChatMessage>& ConversationStore::history(const std::string& session) {
  return touch(session).messages;
}

void ConversationStore::append(const std::string& session, ChatMessage m) {
  Entry& e = touch(session);
  e.chars += weight(m);
  e.messages.push_back(std::move(m));
  // The oldest messages go first; the newest always stays.
  while (e.messages.size() > 1 &&
         (e.messages.size() > limits_.messagesPerSession || e.chars > limits_.charsPerSession)) {
    e.chars -= weight(e.messages.front());
    e.messages.pop_front();
  }
  // A history must not open with an assistant reply whose question is gone.
  while (e.messages.size() > 1 && e.messages.front().role != "user") {
    e.chars -= weight(e.messages.front());
    e.messages.pop_front();
  }
}

void ConversationStore::dropLast(const std::string& session) {
  Entry& e = touch(session);
  if (e.messages.empty()) return;
  e.chars -= weight(e.messages.back());
  e.messages.pop_back();
}

void ConversationStore::clear(const std::string& session) {
  Entry& e = touch(session);
  e.messages.clear();
  e.chars = 0;
}

std::string buildChatRequest(const std::string& modelId, const std::string& systemPrompt,
                             const std::deque<ChatMessage>& history) {
  json::Writer w("", false);
  w.beginObject();
  w.key("model").string(modelId);
  w.key("messages").beginArray();
  if (!systemPrompt.empty()) {
    w.beginObject().key("role").string("system").key("content").string(systemPrompt).endObject();
  }
  for (const auto& m : history) {
    w.beginObject().key("role").string(m.role).key("content");
    if (m.images.empty()) {
      w.string(m.content);
    } else {
      w.beginArray();
      if (!m.content.empty()) w.beginObject().key("type").string("text").key("text").string(m.content).endObject();
      for (const auto& img : m.images) {
        w.beginObject().key("type").string("image_url").key("image_url").beginObject().key("url").string(img);
        w.endObject().endObject();
      }
      w.endArray();
    }
    w.endObject();
  }
  w.endArray();
  w.key("stream").boolean(true);
  w.endObject();
  return w.take();
}

}  // namespace zelvo::gateway
