#pragma once
// What real model services refuse in a chat completion request, per service:
// the status and body each answers with. Every stand-in model service of the
// suites asks this before it answers, so a request no real service would
// take fails the test that sent it.

#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "core/json_value.hpp"

namespace zelvo::test {

enum class ModelProfile {
  OpenAI,      // OpenAI itself (the published API description)
  DeepSeekV4,  // DeepSeek V4 in thinking mode
  Kimi,        // Kimi K2.x with thinking on
  MiniMax,     // MiniMax M2.x
  VllmQwen,    // a Qwen model on vLLM, started with its tool flags
  VllmNoTools  // the same server started without them
};

struct Refusal {
  unsigned status = 400;
  std::string body;
};

// "openai", "deepseek-v4", "kimi", "minimax", "vllm-qwen", "vllm-no-tools".
std::optional<ModelProfile> profileNamed(std::string_view name);
std::string_view profileName(ModelProfile profile);
// ZELVO_MODEL_PROFILE, else OpenAI.
ModelProfile defaultProfile();

// The top-level fields of OpenAI's chat completion request (what its API
// description lists for CreateChatCompletionRequest).
const std::set<std::string>& openAIRequestFields();

// The refusal the service answers body (the request's JSON text) with, or
// nothing when it takes the request.
std::optional<Refusal> refusal(ModelProfile profile, std::string_view body);

}  // namespace zelvo::test
