#include "conversation.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <set>

#include "core/hash.hpp"
#include "core/json_value.hpp"
#include "core/json_writer.hpp"
#include "core/path.hpp"
#include "platform/fs.hpp"
#include "tool_list.hpp"

namespace zelvo::gateway {

namespace {

// Counts bytes, not characters, of what makes a request large; reasoning is left out because
// writeMessage doesn't send it. Adding and removing a message must give the same weight, or the
// total in chars drifts.
size_t weight(const ChatMessage& m) {
  size_t w = m.content.size();
  for (const auto& i : m.images) w += i.size();
  for (const auto& c : m.toolCalls) w += c.arguments.size() + c.name.size();
  return w;
}

// Cut at a character boundary, with a note of what was left out.
std::string cutText(const std::string& s, size_t limit) {
  if (s.size() <= limit) return s;
  size_t cut = limit;
  while (cut > 0 && (static_cast<unsigned char>(s[cut]) & 0xC0) == 0x80) --cut;
  // Bytes of the form 10xxxxxx continue a UTF-8 character, so the cut has moved back to a
  // character's first byte. With a limit of 10 in the middle of a three-byte character that starts
  // at 9, 9 bytes are kept. The note comes on top of the limit.
  return s.substr(0, cut) + "\n…[truncated: " + std::to_string(s.size() - cut) + " more bytes]";
}

std::string_view sentArguments(const std::string& arguments) {
  auto doc = json::parse(arguments);
  return doc && doc->type == json::Value::Type::Object ? std::string_view(arguments) : std::string_view("{}");
}

void writeMessage(json::Writer& w, const ChatMessage& m, bool reasoningBack) {
  w.beginObject().key("role").string(m.role);
  w.key("content");
  if (!m.images.empty()) {
    w.beginArray();
    if (!m.content.empty()) w.beginObject().key("type").string("text").key("text").string(m.content).endObject();
    for (const auto& img : m.images) {
      w.beginObject().key("type").string("image_url").key("image_url").beginObject().key("url").string(img);
      w.endObject().endObject();
    }
    w.endArray();
  } else if (m.content.empty() && !m.toolCalls.empty()) {
    w.null();
  } else {
    w.string(m.content);
  }
  if (!m.toolCalls.empty()) {
    w.key("tool_calls").beginArray();
    for (const auto& c : m.toolCalls) {
      w.beginObject().key("id").string(c.id).key("type").string("function");
      w.key("function").beginObject().key("name").string(c.name).key("arguments").string(sentArguments(c.arguments));
      w.endObject();
      w.endObject();
    }
    w.endArray();
  }
  if (m.role == "tool") w.key("tool_call_id").string(m.toolCallId);
  if (reasoningBack && m.role == "assistant") w.key("reasoning_content").string(m.reasoning);
  w.endObject();
}

// Notes written before they were marked as such.
bool legacyNote(const ChatMessage& m) {
  return m.role == "assistant" && m.toolCalls.empty() &&
         (m.content.starts_with("（本轮对话因错误中断：") || m.content.starts_with("（工具调用已达"));
}

}  // namespace

// Makes a file name that can't leave the directory: separators are escaped, and so is a leading
// dot, so ".." becomes "%2E.". "%" itself is escaped as "%25" and can't be mistaken for an escape.
std::string sessionFileName(std::string_view id) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (size_t i = 0; i < id.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(id[i]);
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                       c == '_' || (c == '.' && i > 0);
    if (plain) {
      out.push_back(static_cast<char>(c));
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  if (out.empty()) out = "%00";
  // Escaping can triple the length. A long name keeps its first 80 characters, and the hash of the
  // full id tells apart ids that begin alike: 80 + 1 + 16 characters, plus the extension.
  if (out.size() > 120) {
    char hash[17];
    uint64_t h = fnv1a(id);
    // Fills the digits from the right, taking the lowest four bits of the hash each time.
    for (int i = 15; i >= 0; --i, h >>= 4) hash[i] = kHex[h & 15];
    hash[16] = 0;
    out = out.substr(0, 80) + "~" + hash;
  }
  return out + ".jsonl";
}

// Makes the history one in which each call has its result and each result its call, starting with
// a user message. If an assistant called a and b and only a was answered before the next user
// message, a placeholder result for b is put in between.
void repairHistory(std::deque<ChatMessage>& messages) {
  std::deque<ChatMessage> out;
  std::vector<std::string> open;  // calls of the last assistant still without a result
  auto closeOpen = [&] {
    for (const auto& id : open) out.push_back(ChatMessage{"tool", "(result not kept)", {}, {}, id});
    open.clear();
  };
  for (auto& m : messages) {
    if (m.role == "tool") {
      auto it = std::find(open.begin(), open.end(), m.toolCallId);
      if (it == open.end()) continue;  // its call is gone
      open.erase(it);
      out.push_back(std::move(m));
      continue;
    }
    closeOpen();
    if (m.role != "user" && m.role != "assistant") continue;
    // Its calls are not noted either, so their results find nothing open and are dropped as well.
    if (out.empty() && m.role != "user") continue;
    for (const auto& c : m.toolCalls) open.push_back(c.id);
    out.push_back(std::move(m));
  }
  closeOpen();
  messages = std::move(out);
}

std::string encodeMessageLine(const ChatMessage& m) {
  json::Writer w("", false);
  w.beginObject().key("role").string(m.role).key("content").string(m.content);
  if (!m.images.empty()) {
    w.key("images").beginArray();
    for (const auto& i : m.images) w.string(i);
    w.endArray();
  }
  if (!m.toolCalls.empty()) {
    w.key("tool_calls").beginArray();
    for (const auto& c : m.toolCalls) {
      w.beginObject().key("id").string(c.id).key("name").string(c.name).key("arguments").string(c.arguments).endObject();
    }
    w.endArray();
  }
  if (!m.toolCallId.empty()) w.key("tool_call_id").string(m.toolCallId);
  if (m.ts) w.key("ts").integer(m.ts);
  if (!m.reasoning.empty()) w.key("reasoning").string(m.reasoning);
  if (m.durationMs >= 0) w.key("duration_ms").integer(m.durationMs);
  if (m.failed) w.key("failed").boolean(true);
  if (m.note) w.key("note").boolean(true);
  if (!m.files.empty()) {
    w.key("files").beginArray();
    for (const auto& f : m.files) w.string(f);
    w.endArray();
  }
  w.endObject();
  return w.take();
}

// Matches the exact opening that metaLine writes. With another key first, or a space after the
// brace, load would report the line as damaged.
bool isMetaLine(std::string_view line) { return line.starts_with("{\"meta\":"); }

std::string metaLine(std::string_view key, std::string_view value, long long ts) {
  json::Writer w("", false);
  w.beginObject().key("meta").beginObject().key(key).string(value).key("ts").integer(ts).endObject().endObject();
  return w.take();
}

bool decodeMessageLine(std::string_view line, ChatMessage& m) {
  auto doc = json::parse(line);
  if (!doc || doc->type != json::Value::Type::Object) return false;
  const json::Value* role = doc->find("role");
  const json::Value* content = doc->find("content");
  if (!role || role->type != json::Value::Type::String || !content || content->type != json::Value::Type::String) {
    return false;
  }
  m = ChatMessage{role->text, content->text, {}, {}, doc->stringAt("tool_call_id")};
  if (m.role != "user" && m.role != "assistant" && m.role != "tool") return false;
  if (const json::Value* ts = doc->find("ts"); ts && ts->type == json::Value::Type::Number) m.ts = std::atoll(ts->text.c_str());
  m.reasoning = doc->stringAt("reasoning");
  if (const json::Value* d = doc->find("duration_ms"); d && d->type == json::Value::Type::Number) {
    m.durationMs = std::atoll(d->text.c_str());
  }
  if (const json::Value* f = doc->find("failed"); f && f->type == json::Value::Type::Bool) m.failed = f->boolean;
  if (const json::Value* n = doc->find("note"); n && n->type == json::Value::Type::Bool) m.note = n->boolean;
  if (const json::Value* files = doc->find("files"); files && files->type == json::Value::Type::Array) {
    for (const auto& f : files->items) {
      if (f.type == json::Value::Type::String) m.files.push_back(f.text);
    }
  }
  if (const json::Value* images = doc->find("images"); images && images->type == json::Value::Type::Array) {
    for (const auto& i : images->items) {
      if (i.type == json::Value::Type::String) m.images.push_back(i.text);
    }
  }
  if (const json::Value* calls = doc->find("tool_calls"); calls && calls->type == json::Value::Type::Array) {
    for (const auto& c : calls->items) {
      ToolCall call{c.stringAt("id"), c.stringAt("name"), c.stringAt("arguments")};
      if (call.id.empty() || call.name.empty()) return false;
      m.toolCalls.push_back(std::move(call));
    }
  }
  return m.role != "tool" || !m.toolCallId.empty();
}

// Finds the session or loads it, and makes it the most recent. Moving the list node with splice
// keeps the stored iterator valid.
ConversationStore::Entry& ConversationStore::touch(const std::string& session) {
  auto it = sessions_.find(session);
  if (it != sessions_.end()) {
    order_.splice(order_.begin(), order_, it->second.lru);
    return it->second;
  }
  // Makes room before the new session is added, so the one just asked for is never the one
  // dropped. Dropped sessions are loaded again from their file when next used.
  while (sessions_.size() >= limits_.sessions && !order_.empty()) {
    sessions_.erase(order_.back());
    order_.pop_back();
  }
  order_.push_front(session);
  Entry& e = sessions_[session];
  e.lru = order_.begin();
  load(session, e);
  return e;
}

std::string ConversationStore::filePath(const std::string& session) const {
  return path::join(dir_, sessionFileName(session));
}

void ConversationStore::load(const std::string& session, Entry& e) {
  if (dir_.empty()) return;
  const std::string file = filePath(session);
  auto text = fs::readFile(file);
  if (!text) {
    // A session without a file is simply new; other read errors are logged, and the history starts
    // empty.
    if (!text.error().is(ErrorKind::NotFound) && log_) log_("session file unreadable: " + text.error().message(), file);
    return;
  }
  std::string_view rest = *text;
  size_t lineNo = 0;
  while (!rest.empty()) {
    size_t nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
    ++lineNo;
    if (line.empty() || isMetaLine(line)) continue;
    ChatMessage m;
    if (!decodeMessageLine(line, m)) {
      if (log_) log_("damaged session line " + std::to_string(lineNo) + " skipped", file);
      continue;
    }
    e.messages.push_back(std::move(m));
  }
  // The file stays as it is: it is the conversation's record, damaged lines
  // and all; only the model's view is repaired and bounded.
  repairHistory(e.messages);
  e.chars = 0;
  for (const auto& m : e.messages) e.chars += weight(m);
  trim(e);
}

// Drops the oldest turns until both limits hold. A turn runs up to the next user message, so a
// call is never parted from its result: in user, assistant, user, assistant the first two go
// together.
bool ConversationStore::trim(Entry& e) {
  auto nextTurn = [&] {
    size_t i = 1;
    while (i < e.messages.size() && e.messages[i].role != "user") ++i;
    return i;
  };
  bool trimmed = false;
  while (e.messages.size() > limits_.messagesPerSession || e.chars > limits_.charsPerSession) {
    const size_t n = nextTurn();
    // The newest turn stays even if it alone exceeds the limits, since without it the model would
    // lose the current exchange.
    if (n >= e.messages.size()) break;  // only the newest turn is left
    for (size_t i = 0; i < n; ++i) {
      e.chars -= weight(e.messages.front());
      e.messages.pop_front();
    }
    trimmed = true;
  }
  return trimmed;
}

const std::deque<ChatMessage>& ConversationStore::history(const std::string& session) {
  return touch(session).messages;
}

void ConversationStore::appendTurn(const std::string& session, std::vector<ChatMessage> turn) {
  // Must come before appendLines: a session loaded after the write would already contain this turn
  // and get it twice.
  Entry& e = touch(session);
  for (auto& m : turn) {
    // Shortens the message in turn itself, so the file receives the same cut text as memory.
    if (m.role == "tool") m.content = cutText(m.content, limits_.toolResultChars);
    e.chars += weight(m);
    e.messages.push_back(m);
  }
  trim(e);
  appendLines(session, turn);
}

void ConversationStore::clear(const std::string& session) {
  Entry& e = touch(session);
  e.messages.clear();
  e.chars = 0;
  if (!dir_.empty()) (void)fs::removeFile(filePath(session));
}

void ConversationStore::appendLines(const std::string& session, const std::vector<ChatMessage>& turn) {
  if (dir_.empty() || turn.empty()) return;
  const std::string file = filePath(session);
  std::string text;
  // A new file names its session (a long id's file name is shortened).
  if (!fs::isRegularFile(file)) text = metaLine("id", session, turn.front().ts) + "\n";
  for (const auto& m : turn) text += encodeMessageLine(m) + "\n";
  (void)fs::mkdirAll(dir_, 0755);
  // One write of whole lines: a crash leaves at worst one damaged last line.
  if (auto st = fs::appendFile(file, text, 0600); !st && log_) log_("session file not saved: " + st.error().message(), file);
}

std::string buildChatRequest(const std::string& modelId, const std::string& systemPrompt,
                             const std::deque<ChatMessage>& history, const std::vector<ChatMessage>& turn,
                             const RequestOptions& options) {
  json::Writer w("", false);
  w.beginObject();
  w.key("model").string(modelId);
  w.key("messages").beginArray();
  if (!systemPrompt.empty()) {
    w.beginObject().key("role").string("system").key("content").string(systemPrompt).endObject();
  }
  auto write = [&](const ChatMessage& m) {
    if (!m.note && !legacyNote(m)) writeMessage(w, m, options.reasoningBack);
  };
  for (const auto& m : history) write(m);
  for (const auto& m : turn) write(m);
  w.endArray();
  if (options.tools && !options.tools->empty()) {
    w.key("tools");
    options.tools->write(w);
  }
  if (options.nativeSearch) w.key("web_search_options").beginObject().endObject();
  w.key("stream").boolean(true);
  w.endObject();
  return w.take();
}

}  // namespace zelvo::gateway
