#pragma once
// Where a model entry's API key lives in the security document.

#include <string>
#include <vector>

#include "picoclaw/config_records.hpp"

namespace zelvo::picoclaw {

// The provider namespace: the trimmed provider, else the model id's text
// before its first "/", else empty.
std::string modelSecurityNamespace(const ModelConfig& m);
// deepseek, kimi and minimax
bool isWellKnownNamespace(std::string_view ns);
std::string modelSecurityBaseKey(const ModelConfig& m);
// "<base>:<n>" for the well-known namespaces (n counts earlier entries with the
// same base key), else the trimmed model name; empty outside the list.
std::string modelSecurityKeyAt(const std::vector<ModelConfig>& list, size_t i);

}  // namespace zelvo::picoclaw
