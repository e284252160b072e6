#pragma once
// Which model service a chat turn goes to, from the gateway's documents.

#include <optional>
#include <string>
#include <vector>

#include "picoclaw/config_store.hpp"

namespace zelvo::gateway {

struct ModelTarget {
  std::string modelName;  // the entry's model_name
  std::string modelId;    // as the service knows it
  std::string apiBase;    // without a trailing "/"
  std::string apiKey;
  std::vector<std::string> apiKeys;  // all of the entry's keys, apiKey first
  std::string provider;   // the entry's provider or the model's namespace ("openai", "deepseek", …)
  int requestTimeoutSeconds = 0;  // the entry's request_timeout; 0: the default
};

// Whether the service wants every earlier assistant message of the
// conversation to carry its reasoning back ("reasoning_content"): DeepSeek's
// thinking models and Kimi refuse a tool turn's history without it; the
// older reasoner refuses it, and other services do not need it.
bool passesReasoningBack(const ModelTarget& target);

// A failure the user sees: a code for the page and a Chinese message.
struct TurnError {
  std::string code;
  std::string message;
};

struct ResolvedModel {
  std::optional<ModelTarget> target;
  TurnError error;
};

// The default agent's model (the agents.list entry marked default, else
// agents.defaults.model_name), its key in the security document and its
// service address.
ResolvedModel resolveModelTarget(const picoclaw::Config& config, const picoclaw::Security& security);
// The model_list entry of that name.
ResolvedModel resolveModelNamed(const picoclaw::Config& config, const picoclaw::Security& security,
                                const std::string& name);
// What to try when primary fails: its own fallbacks, the default agent's,
// then agents.defaults.model_fallbacks; each once, in that order.
std::vector<std::string> fallbackModelNames(const picoclaw::Config& config, const std::string& primary);

// The public OpenAI-compatible address of a known provider namespace, or "".
std::string providerBaseUrl(std::string_view ns);

}  // namespace zelvo::gateway
