/*
 * Turns the bytes of a streamed reply into one CompletionOutcome. The status must be set before
 * the first feed, since it decides whether bytes are decoded as events or kept as an error body.
 * Events add to the text, the reasoning and the tool calls until the stream ends; finish then
 * closes the outcome and moves it out, so it is called once.
 */
#include "chat_stream.hpp"

#include "pico_protocol.hpp"

namespace zelvo::gateway {

namespace {

TurnError statusError(unsigned status, std::string_view body) {
  std::string detail = errorBodyMessage(body);
  std::string suffix = detail.empty() ? "" : "：" + detail;
  if (status == 401 || status == 403) {
    return {"api_key_rejected", "模型服务拒绝了 API Key（HTTP " + std::to_string(status) + "），请检查模型配置" + suffix};
  }
  if (status == 429) return {"rate_limited", "模型服务请求过于频繁或额度不足（HTTP 429）" + suffix};
  return {"upstream_error", "模型服务返回错误（HTTP " + std::to_string(status) + "）" + suffix};
}

}  // namespace

std::vector<std::pair<std::string, std::string>> completionHeaders(const ModelTarget& target) {
  return {{"Content-Type", "application/json"},
          {"Accept", "text/event-stream"},
          {"User-Agent", "PicoClaw/zelvo"},
          {"Authorization", "Bearer " + target.apiKey}};
}

TurnError networkError(std::string_view step, std::string_view detail, bool timedOut) {
  if (timedOut) return {"timeout", "模型服务响应超时，请稍后重试"};
  return {"upstream_unreachable", "无法连接模型服务（" + std::string(step) + "）：" + std::string(detail)};
}

void ChatStream::feed(std::string_view bytes) {
  if (out_.httpStatus != 200) {
    // Keeps at most 64 KiB: with 65000 bytes held, a piece of 1000 adds only 536.
    if (errorBody_.size() < 65536) errorBody_.append(bytes.substr(0, 65536 - errorBody_.size()));
    return;
  }
  sse_.feed(bytes, [this](std::string_view data) { event(data); });
}

void ChatStream::event(std::string_view data) {
  if (done_) return;
  if (data == "[DONE]") {
    done_ = true;
    return;
  }
  auto delta = parseChatChunk(data);
  if (!delta) return;
  if (delta->error) {
    out_.error = TurnError{"upstream_error", "模型服务返回错误：" + *delta->error};
    done_ = true;
    return;
  }
  if (!delta->reasoning.empty()) {
    out_.reasoning += delta->reasoning;
    if (onReasoning_) onReasoning_(out_.reasoning);
  }
  if (!delta->content.empty()) {
    out_.text += delta->content;
    if (onText_) onText_(out_.text);
  }
  for (auto& t : delta->toolCalls) {
    // Pieces of a call already begun still get through at the limit, or its arguments would end up
    // broken.
    if (calls_.size() >= 64 && !calls_.contains(t.index)) continue;  // no model needs more in one round
    ToolCall& c = calls_[t.index];
    // The id replaces, while name and arguments grow piece by piece under the same index.
    if (!t.id.empty()) c.id = t.id;
    c.name += t.name;
    c.arguments += t.arguments;
  }
}

CompletionOutcome ChatStream::finish(std::optional<TurnError> readError) {
  if (out_.httpStatus != 200) {
    out_.error = statusError(out_.httpStatus, errorBody_);
    return std::move(out_);
  }
  // A read failure after [DONE] costs nothing, as the reply is complete.
  if (readError && !done_ && !out_.error) out_.error = std::move(readError);
  if (!done_) sse_.finish([this](std::string_view data) { event(data); });
  for (auto& [index, c] : calls_) {
    if (c.name.empty()) continue;
    // The result message must refer to its call by id, so a missing one is made up.
    if (c.id.empty()) c.id = "call_" + std::to_string(index) + "_" + newUuid().substr(0, 8);
    out_.toolCalls.push_back(std::move(c));
  }
  // Reasoning alone doesn't count as a reply.
  if (!out_.error && out_.text.empty() && out_.toolCalls.empty()) {
    out_.error = TurnError{"empty_reply", "模型服务没有返回任何内容"};
  }
  return std::move(out_);
}

}  // namespace zelvo::gateway
