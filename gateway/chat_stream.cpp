#include "chat_stream.hpp"

#include <cstdlib>

#include "core/unicode.hpp"
#include "pico_protocol.hpp"

namespace zelvo::gateway {

namespace {

bool contains(const std::string& haystack, std::string_view needle) { return haystack.find(needle) != std::string::npos; }

// A 400 that says the service takes no tools, in the words services use.
bool refusesTools(unsigned status, const std::string& lower) {
  if (status != 400) return false;
  if (contains(lower, "auto\" tool choice requires") || contains(lower, "enable-auto-tool-choice")) return true;
  return contains(lower, "does not support tools") || contains(lower, "tools is not supported") ||
         contains(lower, "tool calling is not supported") || contains(lower, "function calling is not supported") ||
         contains(lower, "tools not supported") || contains(lower, "not support function");
}

}  // namespace

TurnError refusalError(unsigned status, std::string_view body) {
  const std::string detail = errorBodyMessage(body);
  const std::string lower = text::toLower(std::string(body));
  const std::string suffix = detail.empty() ? "" : "：" + detail;
  const std::string http = "（HTTP " + std::to_string(status) + "）";
  if (status == 401 || status == 403) {
    return {"api_key_rejected", "模型服务拒绝了 API Key" + http + "，请检查模型配置" + suffix};
  }
  if (status == 402 || contains(lower, "quota") || contains(lower, "insufficient balance")) {
    return {"quota_exceeded", "模型服务的额度已用完或余额不足" + http + "，请充值或更换 API Key" + suffix};
  }
  if (status == 429) return {"rate_limited", "模型服务请求过于频繁" + http + "，请稍后重试" + suffix};
  if (contains(lower, "context_length_exceeded") || contains(lower, "context length") ||
      contains(lower, "exceeded model token limit") ||
      contains(lower, "prompt exceeds max length") || contains(lower, "reduce the length")) {
    return {"context_too_long", "对话内容超出了模型的上下文长度" + http + "，请新建对话或缩短内容" + suffix};
  }
  if (contains(lower, "content_filter") || contains(lower, "data_inspection_failed") || contains(lower, "high risk") ||
      contains(lower, "sensitive") || contains(lower, "\"1301\"")) {
    return {"content_filtered", "请求被模型服务的内容审核拦截" + http + suffix};
  }
  if (status == 404 || contains(lower, "model_not_found") || contains(lower, "not found the model") ||
      contains(lower, "does not exist")) {
    return {"model_not_found", "模型服务找不到该模型" + http + "，请检查模型 ID 和服务地址" + suffix};
  }
  return {"upstream_error", "模型服务返回错误" + http + suffix};
}

bool worthRetrying(const CompletionOutcome& o) {
  if (!o.error) return false;
  if (o.httpStatus == 0) return o.error->code == "upstream_unreachable";
  if (o.error->code == "quota_exceeded") return false;
  switch (o.httpStatus) {
    case 429: case 500: case 502: case 503: case 504: case 529: return true;
    default: return false;
  }
}

void ChatStream::setRetryAfter(std::string_view header) {
  const std::string_view t = text::trimSpace(header);
  if (t.empty() || t.find_first_not_of("0123456789.") != std::string_view::npos) return;
  out_.retryAfterSeconds = std::atof(std::string(t).c_str());
}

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
  if (!delta->content.empty()) content(delta->content);
  if (!delta->finishReason.empty()) out_.finishReason = delta->finishReason;
  for (auto& t : delta->toolCalls) {
    if (calls_.size() >= 64 && !calls_.contains(t.index)) continue;  // no model needs more in one round
    ToolCall& c = calls_[t.index];
    if (!t.id.empty()) c.id = t.id;
    // Some services send the whole name again in every piece.
    if (c.name.empty() || t.name == c.name || t.name.starts_with(c.name)) {
      if (!t.name.empty()) c.name = t.name;
    } else {
      c.name += t.name;
    }
    c.arguments += t.arguments;
  }
}

void ChatStream::content(std::string_view piece) {
  static constexpr std::string_view kOpen = "<think>", kClose = "</think>";
  pending_ += piece;
  if (think_ == Think::Undecided) {
    const std::string_view start = text::trimSpace(pending_);
    if (start.size() < kOpen.size() && kOpen.starts_with(start)) return;  // too early to tell
    if (start.starts_with(kOpen)) {
      think_ = Think::Inside;
      pending_ = std::string(start.substr(kOpen.size()));
    } else {
      think_ = Think::Outside;
    }
  }
  if (think_ == Think::Inside) {
    const size_t close = pending_.find(kClose);
    // Hold back what could be the start of </think>.
    size_t keep = close != std::string::npos ? pending_.size() - close : 0;
    if (close == std::string::npos) {
      for (size_t n = std::min(pending_.size(), kClose.size() - 1); n > 0; --n) {
        if (kClose.starts_with(std::string_view(pending_).substr(pending_.size() - n))) {
          keep = n;
          break;
        }
      }
    }
    std::string thought = pending_.substr(0, pending_.size() - keep);
    // The line feed after <think> is not part of the thought.
    if (out_.reasoning.empty()) thought.erase(0, std::min(thought.find_first_not_of(" \t\r\n"), thought.size()));
    if (!thought.empty()) {
      out_.reasoning += thought;
      if (onReasoning_) onReasoning_(out_.reasoning);
    }
    pending_.erase(0, pending_.size() - keep);
    if (close == std::string::npos) return;
    think_ = Think::Outside;
    pending_ = std::string(text::trimSpace(std::string_view(pending_).substr(kClose.size())));
    if (pending_.empty()) return;
  }
  out_.text += pending_;
  pending_.clear();
  if (onText_) onText_(out_.text);
}

CompletionOutcome ChatStream::finish(std::optional<TurnError> readError) {
  if (out_.httpStatus != 200) {
    out_.error = refusalError(out_.httpStatus, errorBody_);
    const std::string lower = text::toLower(errorBody_);
    out_.toolsRefused = refusesTools(out_.httpStatus, lower);
    // "please try again after 1 seconds" (Kimi), "retry after 20s"…
    for (const std::string_view cue : {"try again after ", "retry after ", "try again in "}) {
      const size_t at = lower.find(cue);
      if (out_.retryAfterSeconds >= 0 || at == std::string::npos) continue;
      const char* start = lower.c_str() + at + cue.size();
      char* end = nullptr;
      const double n = std::strtod(start, &end);
      if (end != start && n >= 0) out_.retryAfterSeconds = n;
    }
    return std::move(out_);
  }
  if (readError && !done_ && !out_.error) out_.error = std::move(readError);
  if (!done_) sse_.finish([this](std::string_view data) { event(data); });
  if (!pending_.empty()) {
    // A reply that was only "<thi…" or a thought without its end.
    if (think_ == Think::Inside) {
      out_.reasoning += pending_;
      if (onReasoning_) onReasoning_(out_.reasoning);
    } else {
      out_.text += pending_;
      if (onText_) onText_(out_.text);
    }
    pending_.clear();
  }
  // Cut off: the body ended without [DONE] or a finish reason.
  if (!out_.error && !done_ && out_.finishReason.empty() && (!out_.text.empty() || !out_.reasoning.empty() || !calls_.empty())) {
    out_.error = TurnError{"reply_cut", "模型服务的回复在中途断开，回复可能不完整，请重试"};
    calls_.clear();
  }
  const std::string& why = out_.finishReason;
  if (!out_.error && !why.empty() && why != "stop" && why != "tool_calls" && why != "function_call") {
    if (why == "length") {
      out_.error = TurnError{"reply_cut", "模型的回复超过了长度上限（max_tokens），已被截断"};
    } else if (why == "content_filter" || why == "sensitive") {
      out_.error = TurnError{"content_filtered", "模型服务的内容审核拦截了这次回复（" + why + "）"};
    } else if (why == "insufficient_system_resource") {
      out_.error = TurnError{"upstream_busy", "模型服务资源不足，回复未能完成，请稍后重试"};
    } else {
      out_.error = TurnError{"upstream_error", "模型服务异常结束了回复（finish_reason: " + why + "）"};
    }
    // A call cut short is not run.
    calls_.clear();
  }
  for (auto& [index, c] : calls_) {
    if (c.name.empty()) continue;
    if (c.id.empty()) c.id = "call_" + std::to_string(index) + "_" + newUuid().substr(0, 8);
    out_.toolCalls.push_back(std::move(c));
  }
  if (!out_.error && out_.text.empty() && out_.toolCalls.empty()) {
    out_.error = TurnError{"empty_reply", "模型服务没有返回任何内容"};
  }
  return std::move(out_);
}

}  // namespace zelvo::gateway
