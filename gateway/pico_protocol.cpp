/*
 * Holds the rules of the chat page's connection: who may connect, how incoming frames are read and
 * how outgoing ones are written. Host, origin and token checks are independent functions that a
 * caller combines. Incoming text goes through parseInboundFrame, which gathers images without
 * judging them, and validateMedia then accepts or refuses the list. Outgoing frames are built in
 * two steps, a payload function first and outboundFrame around its result. No state is kept
 * between calls.
 */
#include "pico_protocol.hpp"

#include "core/net.hpp"

#include <cstdio>

#include "core/base64.hpp"
#include "core/json_value.hpp"
#include "core/json_writer.hpp"
#include "core/unicode.hpp"
#include "platform/random.hpp"

namespace zelvo::gateway {

bool constantTimeEquals(std::string_view a, std::string_view b) { return platform::constantTimeEqual(a, b); }

// Tries the Authorization header, then the offered WebSocket subprotocols, then the query token if
// the caller permits it. The first match decides; r.ok stays false when none fits.
AuthResult authenticate(std::string_view authorization, std::string_view protocols, std::string_view queryToken,
                        bool allowQueryToken, std::string_view token) {
  AuthResult r;
  // Without a configured token everyone is refused; otherwise a bare "Bearer " would match the
  // empty token.
  if (token.empty()) return r;
  constexpr std::string_view kBearer = "Bearer ";
  if (authorization.starts_with(kBearer) && constantTimeEquals(authorization.substr(kBearer.size()), token)) {
    r.ok = true;
    return r;
  }
  size_t start = 0;
  // Walks the comma-separated list: "chat, token.abc" is tried as "chat" and then "token.abc". The
  // matching entry is returned whole, because a WebSocket server may only answer with a
  // subprotocol the client offered.
  while (start <= protocols.size()) {
    size_t comma = protocols.find(',', start);
    std::string_view entry = text::trimSpace(
        protocols.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
    if (entry.starts_with("token.") && constantTimeEquals(entry.substr(6), token)) {
      r.ok = true;
      r.echoProtocol = std::string(entry);
      return r;
    }
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  if (allowQueryToken && !queryToken.empty() && constantTimeEquals(queryToken, token)) r.ok = true;
  return r;
}

namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "a+b%21" becomes "a b!". A percent sign without two hex digits after it is kept as it stands, so
// "100%" comes through unchanged.
std::string unescapeQuery(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '+') {
      out.push_back(' ');
    } else if (s[i] == '%' && i + 2 < s.size() && hexValue(s[i + 1]) >= 0 &&
               hexValue(s[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hexValue(s[i + 1]) * 16 + hexValue(s[i + 2])));
      i += 2;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

// Accepts a plain string, an object with a url or data_url, or arrays of these nested to any
// depth, and appends what it finds in order.
void collectMedia(const json::Value& v, std::vector<std::string>& out, bool attachment) {
  if (v.type == json::Value::Type::String) {
    out.push_back(v.text);
  } else if (v.type == json::Value::Type::Array) {
    for (const auto& item : v.items) collectMedia(item, out, attachment);
  } else if (v.type == json::Value::Type::Object) {
    if (attachment) {
      // An attachment that names no type is treated as an image; one of another type is passed
      // over silently.
      std::string type = v.stringAt("type");
      if (!type.empty() && type != "image") return;
    }
    std::string url = v.stringAt("url");
    if (url.empty()) url = v.stringAt("data_url");
    // An attachment that merely links somewhere is skipped, whereas the same link under media is
    // collected and left for validateMedia to refuse.
    if (attachment && !url.starts_with("data:")) return;
    if (!url.empty()) out.push_back(url);
  }
}

}  // namespace

// The first parameter of that name wins. For "a=1&b", asking for b gives an empty string and
// asking for c gives nullopt, so a caller can tell empty from absent.
std::optional<std::string> queryParam(std::string_view query, std::string_view name) {
  size_t start = 0;
  while (start <= query.size()) {
    size_t amp = query.find('&', start);
    std::string_view pair = query.substr(start, amp == std::string_view::npos ? std::string_view::npos : amp - start);
    size_t eq = pair.find('=');
    if (unescapeQuery(pair.substr(0, eq)) == name) {
      return eq == std::string_view::npos ? std::string() : unescapeQuery(pair.substr(eq + 1));
    }
    if (amp == std::string_view::npos) break;
    start = amp + 1;
  }
  return std::nullopt;
}

// Only text that is not a JSON object is an error here. The type is not checked against known
// ones, and error is written only on failure.
std::optional<InboundFrame> parseInboundFrame(std::string_view text, FrameError& error) {
  auto doc = json::parse(text);
  if (!doc || doc->type != json::Value::Type::Object) {
    error = {"invalid_message", "failed to parse message"};
    return std::nullopt;
  }
  InboundFrame f;
  f.type = doc->stringAt("type");
  f.id = doc->stringAt("id");
  f.sessionId = doc->stringAt("session_id");
  if (const json::Value* payload = doc->find("payload")) {
    f.content = payload->stringAt("content");
    if (const json::Value* media = payload->find("media")) collectMedia(*media, f.media, false);
    if (const json::Value* att = payload->find("attachments"); att && att->type == json::Value::Type::Array) {
      for (const auto& a : att->items) collectMedia(a, f.media, true);
    }
  }
  return f;
}

// Returns the reason for refusing the first bad item, or nullopt when the whole list, even an
// empty one, is acceptable.
std::optional<std::string> validateMedia(const std::vector<std::string>& media) {
  constexpr size_t kMax = 20u << 20;
  for (const std::string& url : media) {
    size_t comma = url.find(',');
    // Without a comma the head is the whole text, and the check after the loop refuses it. The
    // comparison is exact, so upper case or extra parameters before ";base64" are refused too.
    std::string_view head = std::string_view(url).substr(0, comma);
    bool typeOk = false;
    for (std::string_view t : {"jpeg", "png", "gif", "webp", "bmp"}) {
      if (head == "data:image/" + std::string(t) + ";base64") typeOk = true;
    }
    if (comma == std::string::npos || !typeOk) return "unsupported media: only base64 image data URLs are accepted";
    std::string_view body = std::string_view(url).substr(comma + 1);
    // Four base64 characters carry three bytes, so the size is estimated before memory is spent on
    // decoding. The 3 bytes of slack cover padding: an image of exactly 20971520 bytes has
    // 27962028 characters and is estimated at 20971521. The exact size is checked after decoding.
    if (body.size() / 4 * 3 > kMax + 3) return "media too large: the limit is 20 MiB";
    auto bytes = decodeBase64(body);
    if (!bytes) return "invalid base64 image data";
    if (bytes->size() > kMax) return "media too large: the limit is 20 MiB";
  }
  return std::nullopt;
}

// payload is inserted as raw JSON, so it must be complete and valid, as the payload functions
// below return it. An empty id, session or payload is left out, but the timestamp is always
// written.
std::string outboundFrame(std::string_view type, std::string_view sessionId, std::string_view id,
                          std::string_view payload, long long timestampMs) {
  json::Writer w("");
  w.beginObject();
  w.key("type").string(type);
  if (!id.empty()) w.key("id").string(id);
  if (!sessionId.empty()) w.key("session_id").string(sessionId);
  w.key("timestamp").integer(timestampMs);
  if (!payload.empty()) w.key("payload").raw(payload);
  w.endObject();
  return w.take();
}

std::string messagePayload(std::string_view content, std::string_view messageId, std::string_view modelName) {
  json::Writer w("");
  w.beginObject();
  w.key("content").string(content);
  w.key("message_id").string(messageId);
  if (!modelName.empty()) w.key("model_name").string(modelName);
  w.endObject();
  return w.take();
}

// Differs from messagePayload by the two marks that identify the text as a thought rather than an
// answer.
std::string thoughtPayload(std::string_view content, std::string_view messageId, std::string_view modelName) {
  json::Writer w("");
  w.beginObject();
  w.key("content").string(content);
  w.key("message_id").string(messageId);
  w.key("kind").string("thought");
  w.key("thought").boolean(true);
  if (!modelName.empty()) w.key("model_name").string(modelName);
  w.endObject();
  return w.take();
}

std::string toolCallsPayload(std::string_view content, std::string_view messageId, std::string_view modelName,
                             const std::vector<VisibleToolCall>& calls) {
  json::Writer w("");
  w.beginObject();
  w.key("content").string(content);
  w.key("message_id").string(messageId);
  w.key("kind").string("tool_calls");
  w.key("tool_calls").beginArray();
  for (const auto& c : calls) {
    w.beginObject().key("id").string(c.id).key("type").string("function");
    // arguments is written as a JSON string holding the argument text, not as a nested object, so
    // text that is not valid JSON cannot break the frame.
    w.key("function").beginObject().key("name").string(c.name).key("arguments").string(c.arguments).endObject();
    w.key("extra_content").beginObject().key("tool_feedback_explanation").string(c.explanation).endObject();
    w.endObject();
  }
  w.endArray();
  if (!modelName.empty()) w.key("model_name").string(modelName);
  w.endObject();
  return w.take();
}

// resultLimit counts bytes, not characters. files is always present, if only as an empty array,
// while sources appears only when there are some.
std::string toolResultPayload(const ToolCallOutcome& o, std::string_view messageId, size_t resultLimit) {
  json::Writer w("");
  w.beginObject();
  w.key("message_id").string(messageId);
  w.key("kind").string("tool_result");
  w.key("tool_call_id").string(o.callId);
  w.key("name").string(o.name);
  w.key("ok").boolean(o.ok);
  w.key("duration_ms").integer(o.durationMs);
  std::string result = o.result;
  if (result.size() > resultLimit) {
    // The cut moves back to the start of a UTF-8 character so that none is split. With a limit of
    // 4, "ab€" has 5 bytes and the cut falls inside the euro sign, so it moves back to 2: "ab" is
    // kept and 3 bytes are reported as omitted.
    size_t cut = resultLimit;
    while (cut > 0 && (static_cast<unsigned char>(result[cut]) & 0xC0) == 0x80) --cut;
    // Has to come before the resize, which loses the original length.
    w.key("result_omitted").integer(static_cast<long long>(result.size() - cut));
    result.resize(cut);
  }
  w.key("result").string(result);
  w.key("files").beginArray();
  for (const auto& [path, size] : o.files) w.beginObject().key("path").string(path).key("size").integer(size).endObject();
  w.endArray();
  if (!o.sources.empty()) {
    w.key("sources").beginArray();
    for (const auto& [title, url] : o.sources) w.beginObject().key("title").string(title).key("url").string(url).endObject();
    w.endArray();
  }
  w.endObject();
  return w.take();
}

std::string errorPayload(std::string_view code, std::string_view message, std::string_view requestId) {
  json::Writer w("");
  w.beginObject();
  w.key("code").string(code);
  w.key("message").string(message);
  if (!requestId.empty()) w.key("request_id").string(requestId);
  w.endObject();
  return w.take();
}

std::string newUuid() {
  unsigned char b[16] = {};
  (void)platform::secureRandom(b, sizeof b);
  // Sets the version digit to 4, so 0xAB becomes 0x4B. The next line sets the top two bits of byte
  // 8 to binary 10, the standard variant, so 0xFF becomes 0xBF.
  b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);
  // 32 hex digits, 4 hyphens and the closing null.
  char out[37];
  std::snprintf(out, sizeof out, "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", b[0], b[1],
                b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
  return out;
}

namespace {

// Judges only the form: four groups of one to three digits. Whether the address exists on this
// machine is left to net::isLocalAddress in hostAllowed.
bool isIPv4(std::string_view h) {
  int parts = 0;
  size_t start = 0;
  while (true) {
    size_t dot = h.find('.', start);
    std::string_view p = h.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (p.empty() || p.size() > 3 || p.find_first_not_of("0123456789") != std::string_view::npos) return false;
    ++parts;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return parts == 4;
}

}  // namespace

// Takes the Host header's value, with or without a port. Addresses must belong to this machine,
// and names must be localhost or one of listenNames.
bool hostAllowed(std::string_view host, const std::vector<std::string>& listenNames) {
  std::string_view name = host;
  if (name.starts_with('[')) {
    // "[::1]:8080" splits into the address "::1" and the rest ":8080". Anything but a port after
    // the bracket is refused.
    const size_t close = name.find(']');
    if (close == std::string_view::npos) return false;
    const std::string_view v6 = name.substr(1, close - 1), after = name.substr(close + 1);
    if (!after.empty() && !after.starts_with(':')) return false;
    return !v6.empty() && net::isLocalAddress(v6);
  }
  // The last colon starts the port, so "localhost:8080" becomes "localhost". An IPv6 address is
  // therefore recognised only in brackets.
  if (const size_t colon = name.rfind(':'); colon != std::string_view::npos) name = name.substr(0, colon);
  if (name.empty()) return false;
  if (name == "localhost") return true;
  // An address by number is fine when it is one of ours: a rebound name is not.
  if (isIPv4(name)) return net::isLocalAddress(name);
  // Host names do not depend on case, so both sides are lowered before comparing.
  for (const auto& n : listenNames) {
    if (text::toLower(n) == text::toLower(name)) return true;
  }
  return false;
}

// Browsers send Origin when a page opens a WebSocket, while other programs usually send none, so
// an empty one is let through. Otherwise the match is exact, scheme and port included, unless the
// list holds "*".
bool originAllowed(std::string_view origin, const std::vector<std::string>& allowed) {
  if (origin.empty()) return true;
  for (const auto& a : allowed) {
    if (a == "*" || a == origin) return true;
  }
  return false;
}

}  // namespace zelvo::gateway
