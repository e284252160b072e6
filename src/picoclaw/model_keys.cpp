/*
 * Derives the name a model entry's API key is stored under from the entry and, for well-known
 * namespaces, its place in the list, so reordering entries that share a base key changes their
 * numbers.
 */
#include "picoclaw/model_keys.hpp"

#include "core/unicode.hpp"

namespace zelvo::picoclaw {

std::string modelSecurityNamespace(const ModelConfig& m) {
  std::string provider(text::trimSpace(m.provider));
  if (!provider.empty()) return provider;
  std::string_view model = text::trimSpace(m.model);
  size_t slash = model.find('/');
  if (slash == std::string_view::npos) return {};
  return std::string(text::trimSpace(model.substr(0, slash)));
}

bool isWellKnownNamespace(std::string_view ns) { return ns == "deepseek" || ns == "kimi" || ns == "minimax"; }

std::string modelSecurityBaseKey(const ModelConfig& m) {
  std::string ns = modelSecurityNamespace(m);
  std::string name(text::trimSpace(m.modelName));
  // Named deepseek entries are numbered per model name, while kimi and minimax entries share one
  // count per namespace.
  if (ns == "deepseek" && !name.empty()) return name;
  if (isWellKnownNamespace(ns)) return ns;
  return name;
}

std::string modelSecurityKeyAt(const std::vector<ModelConfig>& list, size_t i) {
  if (i >= list.size()) return {};
  const ModelConfig& m = list[i];
  if (!isWellKnownNamespace(modelSecurityNamespace(m))) return std::string(text::trimSpace(m.modelName));
  std::string base = modelSecurityBaseKey(m);
  size_t ordinal = 0;
  // Base keys are compared, not namespaces: deepseek entries named "a", "b", "a" get "a:0", "b:0",
  // "a:1".
  for (size_t k = 0; k < i; ++k) {
    if (modelSecurityBaseKey(list[k]) == base) ++ordinal;
  }
  return base + ":" + std::to_string(ordinal);
}

}  // namespace zelvo::picoclaw
