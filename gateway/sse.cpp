#include "sse.hpp"

#include <cstdlib>

#include "core/json_value.hpp"
#include "core/unicode.hpp"

namespace zelvo::gateway {

void SseDecoder::feed(std::string_view bytes, const EventFunc& onEvent) {
  for (char c : bytes) {
    if (c == '\n') {
      if (lastWasCR_) {
        lastWasCR_ = false;
        continue;  // the LF of a CRLF
      }
      line(partial_, onEvent);
      partial_.clear();
    } else if (c == '\r') {
      // CR ends the line at once, and the flag makes a following LF, even one in the next feed,
      // part of the same ending. Without it each CRLF would add a blank line and end the event
      // early.
      lastWasCR_ = true;
      line(partial_, onEvent);
      partial_.clear();
    } else {
      lastWasCR_ = false;
      partial_.push_back(c);
    }
  }
}

void SseDecoder::finish(const EventFunc& onEvent) {
  if (!partial_.empty()) line(partial_, onEvent);
  partial_.clear();
  line("", onEvent);
}

void SseDecoder::line(std::string_view l, const EventFunc& onEvent) {
  if (l.empty()) {
    // The flag, not the text, decides: a bare "data:" line still makes an event, with empty data.
    if (hasData_) onEvent(data_);
    data_.clear();
    hasData_ = false;
    return;
  }
  if (l.front() == ':') return;  // a comment
  size_t colon = l.find(':');
  std::string_view field = l.substr(0, colon);
  std::string_view value = colon == std::string_view::npos ? std::string_view() : l.substr(colon + 1);
  // Only one space belongs to the syntax: "data:  x" keeps " x".
  if (!value.empty() && value.front() == ' ') value.remove_prefix(1);
  if (field != "data") return;
  if (hasData_) data_.push_back('\n');
  data_.append(value);
  hasData_ = true;
}

std::optional<ChatDelta> parseChatChunk(std::string_view data) {
  auto doc = json::parse(data);
  if (!doc || doc->type != json::Value::Type::Object) return std::nullopt;
  ChatDelta d;
  if (const json::Value* err = doc->find("error"); err && !err->isNull()) {
    std::string msg = err->type == json::Value::Type::String ? err->text : err->stringAt("message");
    d.error = msg.empty() ? "unknown error" : msg;
    return d;
  }
  const json::Value* choices = doc->find("choices");
  // A chunk without choices is still valid and gives an empty delta, not nullopt.
  if (!choices || choices->type != json::Value::Type::Array || choices->items.empty()) return d;
  const json::Value& first = choices->items.front();
  d.finishReason = first.stringAt("finish_reason");
  const json::Value* delta = first.find("delta");
  if (!delta) delta = first.find("message");
  if (delta) {
    d.content = delta->stringAt("content");
    d.reasoning = delta->stringAt("reasoning_content");
    if (d.reasoning.empty()) d.reasoning = delta->stringAt("reasoning");
    if (const json::Value* calls = delta->find("tool_calls"); calls && calls->type == json::Value::Type::Array) {
      int position = 0;
      for (const auto& c : calls->items) {
        ToolCallDelta t;
        // The place in the array stands in when the service sends no numeric index.
        t.index = position++;
        if (const json::Value* idx = c.find("index"); idx && idx->type == json::Value::Type::Number) {
          t.index = std::atoi(idx->text.c_str());
        }
        t.id = c.stringAt("id");
        if (const json::Value* fn = c.find("function")) {
          t.name = fn->stringAt("name");
          t.arguments = fn->stringAt("arguments");
        }
        d.toolCalls.push_back(std::move(t));
      }
    }
  }
  return d;
}

std::string errorBodyMessage(std::string_view body) {
  std::string msg;
  if (auto doc = json::parse(body)) {
    if (const json::Value* err = doc->find("error")) {
      msg = err->type == json::Value::Type::String ? err->text : err->stringAt("message");
    }
    if (msg.empty()) msg = doc->stringAt("message");
    if (const json::Value* base = doc->find("base_resp"); msg.empty() && base) msg = base->stringAt("status_msg");
  }
  if (msg.empty()) msg = std::string(text::trimSpace(body));
  if (msg.size() > 300) {
    size_t cut = 300;
    while (cut > 0 && (static_cast<unsigned char>(msg[cut]) & 0xC0) == 0x80) --cut;
    msg = msg.substr(0, cut) + "…";
  }
  return msg;
}

}  // namespace zelvo::gateway
