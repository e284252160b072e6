/*
 * Chooses the web search engine in two steps: the settings and keys are reduced to one ready flag
 * per engine, then the choice is made from those flags alone.
 */
#include "picoclaw/search_engine.hpp"

#include "core/unicode.hpp"

namespace zelvo::picoclaw {

std::string_view chooseSearchEngine(const EngineReadiness& r) {
  if (!r.enabled) return "";
  // A named engine that is not ready, or a value such as "auto", falls through to the fixed order:
  // "glm" with only Baidu ready gives "baidu_search".
  const std::string p = text::toLower(text::trimSpace(r.provider));
  if (p == "sogou" && r.sogou) return "sogou";
  if ((p == "baidu_search" || p == "baidu") && r.baidu) return "baidu_search";
  if ((p == "glm_search" || p == "glm") && r.glm) return "glm_search";
  if (r.sogou) return "sogou";
  if (r.baidu) return "baidu_search";
  if (r.glm) return "glm_search";
  return "";
}

std::string_view searchEngineInUse(const Config& config, const Security& security) {
  if (!config.tools || !config.tools->web) return "";
  const WebToolsConfig& w = *config.tools->web;
  EngineReadiness r;
  r.enabled = w.enabled;
  r.provider = w.provider;
  // Sogou needs only its switch; the other two also need a base URL and a key that are not blank.
  r.sogou = w.sogou && w.sogou->enabled;
  r.baidu = w.baiduSearch && w.baiduSearch->enabled && !text::isBlank(w.baiduSearch->baseUrl) &&
            !text::isBlank(security.web.baiduSearchApiKey);
  r.glm = w.glmSearch && w.glmSearch->enabled && !text::isBlank(w.glmSearch->baseUrl) &&
          !text::isBlank(security.web.glmSearchApiKey);
  return chooseSearchEngine(r);
}

}  // namespace zelvo::picoclaw
