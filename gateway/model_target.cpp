#include "model_target.hpp"

#include <algorithm>

#include "core/unicode.hpp"
#include "picoclaw/model_keys.hpp"

namespace zelvo::gateway {

// The empty answer for an unknown name matters: resolveModelTarget uses it to tell a provider
// prefix from a slash that belongs to the model id.
std::string providerBaseUrl(std::string_view ns) {
  if (ns == "openai") return "https://api.openai.com/v1";
  if (ns == "deepseek") return "https://api.deepseek.com/v1";
  if (ns == "kimi" || ns == "moonshot") return "https://api.moonshot.cn/v1";
  if (ns == "minimax") return "https://api.minimaxi.com/v1";
  return {};
}

namespace {

std::string trimmed(std::string_view s) { return std::string(text::trimSpace(s)); }

// An entry marked default but without a model does not end the search; the next such entry, and
// finally the defaults, are tried.
std::string defaultModelName(const picoclaw::Config& config) {
  if (!config.agents) return {};
  if (config.agents->list) {
    for (const auto& a : *config.agents->list) {
      if (a.default_ && a.model && !trimmed(a.model->primary).empty()) return trimmed(a.model->primary);
    }
  }
  if (config.agents->defaults) return trimmed(config.agents->defaults->modelName);
  return {};
}

}  // namespace

bool passesReasoningBack(const ModelTarget& target) {
  const std::string base = text::toLower(target.apiBase);
  const std::string id = text::toLower(target.modelId);
  const bool deepseek = target.provider == "deepseek" || base.find("deepseek.com") != std::string::npos;
  const bool kimi = target.provider == "kimi" || target.provider == "moonshot" ||
                    base.find("moonshot.cn") != std::string::npos || base.find("moonshot.ai") != std::string::npos;
  if (deepseek) return id.find("reasoner") == std::string::npos;
  return kimi;
}

ResolvedModel resolveModelTarget(const picoclaw::Config& config, const picoclaw::Security& security) {
  const std::string name = defaultModelName(config);
  if (name.empty()) {
    ResolvedModel r;
    r.error = {"no_model", "尚未设置默认模型，请先在模型页面添加模型并设为默认"};
    return r;
  }
  return resolveModelNamed(config, security, name);
}

std::vector<std::string> fallbackModelNames(const picoclaw::Config& config, const std::string& primary) {
  std::vector<std::string> out;
  auto add = [&](const std::vector<std::string>& names) {
    for (const auto& n : names) {
      const std::string t = trimmed(n);
      if (!t.empty() && t != primary && std::find(out.begin(), out.end(), t) == out.end()) out.push_back(t);
    }
  };
  if (config.modelList) {
    for (const auto& m : *config.modelList) {
      if (trimmed(m.modelName) == primary) add(m.fallbacks);
    }
  }
  if (config.agents && config.agents->list) {
    for (const auto& a : *config.agents->list) {
      if (a.default_ && a.model) add(a.model->fallbacks);
    }
  }
  if (config.agents && config.agents->defaults) add(config.agents->defaults->modelFallbacks);
  return out;
}

ResolvedModel resolveModelNamed(const picoclaw::Config& config, const picoclaw::Security& security,
                                const std::string& name) {
  ResolvedModel r;
  const std::vector<picoclaw::ModelConfig> none;
  const auto& list = config.modelList ? *config.modelList : none;
  size_t index = list.size();
  for (size_t i = 0; i < list.size(); ++i) {
    if (trimmed(list[i].modelName) == name) {
      index = i;
      break;
    }
  }
  if (index == list.size()) {
    r.error = {"no_model", "默认模型“" + name + "”不在模型列表中，请检查模型配置"};
    return r;
  }
  const auto& entry = list[index];
  ModelTarget t;
  t.modelName = name;
  if (entry.requestTimeout > 0 && entry.requestTimeout <= 3600) t.requestTimeoutSeconds = static_cast<int>(entry.requestTimeout);

  std::string key;
  for (const std::string& k : {picoclaw::modelSecurityKeyAt(list, index), name}) {
    auto it = security.modelList.find(k);
    if (it != security.modelList.end() && !it->second.apiKeys.empty()) {
      for (const auto& k2 : it->second.apiKeys) {
        if (!trimmed(k2).empty()) t.apiKeys.push_back(trimmed(k2));
      }
      if (!t.apiKeys.empty()) {
        key = t.apiKeys.front();
        break;
      }
    }
  }
  if (key.empty()) {
    r.error = {"no_api_key", "模型“" + name + "”尚未配置 API Key，请在模型页面填写"};
    return r;
  }
  t.apiKey = key;

  std::string provider = trimmed(entry.provider);
  std::string model = trimmed(entry.model);
  std::string ns = provider;
  t.modelId = model;
  if (provider.empty()) {
    size_t slash = model.find('/');
    if (slash != std::string::npos) {
      ns = model.substr(0, slash);
      if (ns == "openai" || !providerBaseUrl(ns).empty()) t.modelId = model.substr(slash + 1);
    } else {
      ns = "openai";
    }
  }
  t.provider = text::toLower(ns);
  t.apiBase = trimmed(entry.apiBase);
  if (t.apiBase.empty()) t.apiBase = providerBaseUrl(ns);
  while (!t.apiBase.empty() && t.apiBase.back() == '/') t.apiBase.pop_back();
  if (t.apiBase.empty()) {
    r.error = {"no_api_base", "模型“" + name + "”没有可用的服务地址（api_base），请检查模型配置"};
    return r;
  }
  if (t.modelId.empty()) {
    r.error = {"no_model", "模型“" + name + "”没有填写模型 ID"};
    return r;
  }
  r.target = std::move(t);
  return r;
}

}  // namespace zelvo::gateway
