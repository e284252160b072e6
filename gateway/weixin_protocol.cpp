/*
 * Turns JSON of the bot API into plain structs and back, with no network or file access of its
 * own. Incoming text goes through parseUpdates, which checks it and hands the object to
 * updatesFrom; that fills status, cursor and messages, with messageText flattening each message's
 * items into one string. For outgoing requests, each body builder writes its own fields and has
 * baseInfo add the shared block before the outer object closes. encodeState and decodeState carry
 * the cursor and the per-user maps across runs. The functions share no mutable state.
 */
#include "weixin_protocol.hpp"

#include "core/base64.hpp"
#include "core/json_writer.hpp"
#include "core/unicode.hpp"

#include <cstdlib>

namespace zelvo::gateway::weixin {

namespace {

// Adds one member to an object the caller has begun, so it belongs between the outermost
// beginObject and endObject.
void baseInfo(json::Writer& w) { w.key("base_info").beginObject().key("channel_version").string("2.1.1").endObject(); }

// Takes a number sent bare or quoted: 42 and "42" both give 42. A missing key, another type or
// text without leading digits gives 0, so a caller cannot tell these from a real 0.
long long numberAt(const json::Value& v, const char* key) {
  const json::Value* n = v.find(key);
  if (!n) return 0;
  if (n->type == json::Value::Type::Number || n->type == json::Value::Type::String) return std::atoll(n->text.c_str());
  return 0;
}

}  // namespace

// Encodes the decimal digits, not the four raw bytes: 7 becomes the text "7" and then "Nw==".
std::string uinHeader(uint32_t random) { return encodeBase64(std::to_string(random)); }

ServiceStatus serviceStatus(const json::Value& answer) {
  ServiceStatus s;
  s.code = static_cast<int>(numberAt(answer, "ret"));
  // A non-zero ret wins; errcode counts only when ret is 0 or absent. With ret 0 and errcode -14
  // the code is -14, which is kSessionExpired.
  if (s.code == 0) s.code = static_cast<int>(numberAt(answer, "errcode"));
  s.message = answer.stringAt("errmsg");
  return s;
}

// Joins the non-empty pieces with single newlines, so a text item "hi" followed by an image gives
// "hi\n[image]". A message without an item array gives "".
std::string messageText(const json::Value& message) {
  std::string out;
  const json::Value* items = message.find("item_list");
  if (!items || items->type != json::Value::Type::Array) return out;
  for (const json::Value& item : items->items) {
    std::string piece;
    switch (numberAt(item, "type")) {
      case 1:
        if (const json::Value* t = item.find("text_item")) piece = t->stringAt("text");
        break;
      case 2: piece = "[image]"; break;
      case 3:
        if (const json::Value* v = item.find("voice_item")) piece = v->stringAt("text");
        // A voice item without a transcript still leaves a mark, so the message does not come out
        // empty.
        if (piece.empty()) piece = "[voice]";
        break;
      case 4: {
        const json::Value* f = item.find("file_item");
        const std::string name = f ? f->stringAt("file_name") : std::string();
        piece = name.empty() ? "[file]" : "[file: " + name + "]";
        break;
      }
      case 5: piece = "[video]"; break;
      // An unknown item type leaves the piece empty, and the check below drops it without a blank
      // line.
      default: break;
    }
    if (piece.empty()) continue;
    if (!out.empty()) out += '\n';
    out += piece;
  }
  return out;
}

// Fails only when the body is not a JSON object. An error reported by the service still comes back
// as a value, so callers have to look at status.code as well.
Result<Updates> parseUpdates(std::string_view body) {
  auto doc = json::parse(body);
  if (!doc || doc->type != json::Value::Type::Object) return Error("getupdates: not a JSON object");
  return updatesFrom(*doc);
}

Updates updatesFrom(const json::Value& answer) {
  const json::Value* doc = &answer;
  Updates u;
  u.status = serviceStatus(*doc);
  u.cursor = doc->stringAt("get_updates_buf");
  u.holdMs = numberAt(*doc, "longpolling_timeout_ms");
  const json::Value* msgs = doc->find("msgs");
  if (msgs && msgs->type == json::Value::Type::Array) {
    for (const json::Value& m : msgs->items) {
      Message msg;
      msg.from = m.stringAt("from_user_id");
      msg.contextToken = m.stringAt("context_token");
      msg.id = m.stringAt("message_id");
      // The id may also come as a JSON number, which is turned into decimal text so that ids are
      // strings throughout. The find check keeps a missing id empty instead of "0".
      if (msg.id.empty() && m.find("message_id")) msg.id = std::to_string(numberAt(m, "message_id"));
      msg.type = static_cast<int>(numberAt(m, "message_type"));
      msg.text = messageText(m);
      u.messages.push_back(std::move(msg));
    }
  }
  return u;
}

// Counts decoded characters, not bytes, so a multi-byte character is not cut in two: 9000
// characters at the default limit give pieces of 4000, 4000 and 1000. Empty text gives no pieces.
// chars must be at least 1, because only the inner loop moves forward.
std::vector<std::string> splitReply(std::string_view all, size_t chars) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (start < all.size()) {
    size_t i = start, n = 0;
    while (i < all.size() && n < chars) {
      const text::Rune r = text::decodeRune(all, i);
      // A width of 0 still advances one byte; without that the loop could stay on the same
      // position.
      i += static_cast<size_t>(r.width ? r.width : 1);
      ++n;
    }
    parts.emplace_back(all.substr(start, i - start));
    start = i;
  }
  return parts;
}

std::string getUpdatesBody(const std::string& cursor) {
  json::Writer w("", false);
  w.beginObject();
  if (!cursor.empty()) w.key("get_updates_buf").string(cursor);
  baseInfo(w);
  w.endObject();
  return w.take();
}

// Sends the text whole, as a single item of type 1, the type messageText reads as text. Cutting a
// long reply is left to splitReply beforehand.
std::string sendMessageBody(const std::string& to, const std::string& clientId, const std::string& text,
                            const std::string& contextToken) {
  json::Writer w("", false);
  w.beginObject().key("msg").beginObject();
  w.key("to_user_id").string(to).key("client_id").string(clientId);
  w.key("message_type").integer(2).key("message_state").integer(2);
  w.key("item_list").beginArray().beginObject().key("type").integer(1);
  w.key("text_item").beginObject().key("text").string(text).endObject().endObject().endArray();
  w.key("context_token").string(contextToken).endObject();
  baseInfo(w);
  w.endObject();
  return w.take();
}

std::string getConfigBody(const std::string& user, const std::string& contextToken) {
  json::Writer w("", false);
  w.beginObject().key("ilink_user_id").string(user).key("context_token").string(contextToken);
  baseInfo(w);
  w.endObject();
  return w.take();
}

std::string sendTypingBody(const std::string& user, const std::string& ticket, int status) {
  json::Writer w("", false);
  w.beginObject().key("ilink_user_id").string(user).key("typing_ticket").string(ticket).key("status").integer(status);
  baseInfo(w);
  w.endObject();
  return w.take();
}

std::string encodeState(const State& s) {
  json::Writer w("  ", false);
  w.beginObject().key("get_updates_buf").string(s.cursor);
  // One loop writes both maps. The key names here must match those in decodeState, or saved
  // entries are skipped on reading.
  for (auto [key, map] : {std::pair{"context_tokens", &s.contextTokens}, std::pair{"replied_to", &s.repliedTo}}) {
    w.key(key).beginObject();
    for (const auto& [user, value] : *map) w.key(user).string(value);
    w.endObject();
  }
  w.endObject();
  return w.take();
}

// Each part is read on its own: a missing or mistyped map stays empty while the cursor and the
// other map are kept.
State decodeState(std::string_view text) {
  State s;
  auto doc = json::parse(text);
  if (!doc || doc->type != json::Value::Type::Object) return s;
  s.cursor = doc->stringAt("get_updates_buf");
  for (auto [key, map] : {std::pair{"context_tokens", &s.contextTokens}, std::pair{"replied_to", &s.repliedTo}}) {
    const json::Value* m = doc->find(key);
    if (!m || m->type != json::Value::Type::Object) continue;
    // An object's keys and items run in parallel: keys[i] names items[i]. Values that are not
    // strings are skipped, and a repeated key keeps its last string.
    for (size_t i = 0; i < m->keys.size(); ++i) {
      if (m->items[i].type == json::Value::Type::String) (*map)[m->keys[i]] = m->items[i].text;
    }
  }
  return s;
}

}  // namespace zelvo::gateway::weixin
