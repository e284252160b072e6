#pragma once
// Which web-search engine the gateway's web_search uses: the named provider
// when it is ready, else the first ready of Sogou, Baidu Search, GLM Search.
// The page shows the same choice the gateway makes.

#include <string>
#include <string_view>

#include "picoclaw/config_store.hpp"

namespace zelvo::picoclaw {

struct EngineReadiness {
  bool enabled = false;  // tools.web.enabled
  std::string provider;  // "auto", "sogou", "baidu_search", "glm_search"
  bool sogou = false, baidu = false, glm = false;  // enabled, with a key where one is needed
};

// "sogou", "baidu_search", "glm_search", or "" when none is ready.
std::string_view chooseSearchEngine(const EngineReadiness& r);
// The same from the documents.
std::string_view searchEngineInUse(const Config& config, const Security& security);

}  // namespace zelvo::picoclaw
