#pragma once
// The web-search engines of the agent's web_search tool: which one serves,
// what each is asked and how its answer reads.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "picoclaw/config_store.hpp"

namespace zelvo::gateway {

enum class SearchEngine { None, Sogou, Baidu, Glm };

// tools.web and its keys, as the tools use them.
struct WebSettings {
  bool enabled = false;
  bool sogou = false;
  long long sogouMax = 0;
  std::string sogouUrl = "https://wap.sogou.com/web/searchList.jsp";
  bool glm = false;
  std::string glmUrl, glmEngine, glmKey;
  long long glmMax = 0;
  bool baidu = false;
  std::string baiduUrl, baiduKey;
  long long baiduMax = 0;
  std::string provider = "auto";
  bool preferNative = false;
  std::string proxy;
  long long fetchLimit = 10485760;
  bool markdown = true;
  std::vector<std::string> whitelist;
  std::chrono::milliseconds searchTimeout{10000};
  std::chrono::milliseconds baiduTimeout{30000};
};

WebSettings webSettingsFrom(const picoclaw::Config& config, const picoclaw::Security& security);

// A named provider that is ready, else the first ready of Sogou, Baidu, GLM.
SearchEngine chooseEngine(const WebSettings& s);
std::string_view engineName(SearchEngine e);  // "Sogou", "Baidu Search", "GLM Search"
// Why no engine is ready, for a call that came anyway.
std::string noEngineReason(const WebSettings& s);

// The model searches on its own: OpenAI's own host, with a model that takes
// web_search_options in a chat completion (the search models).
bool nativeWebSearch(std::string_view apiBase, std::string_view modelId, bool preferNative);

struct SearchHit {
  std::string title, url, snippet;
};

// The key-free engine's mobile result page.
std::vector<SearchHit> parseSogouPage(std::string_view html);
std::string sogouPageUrl(const WebSettings& s, std::string_view query, std::string_view range, int page);
int sogouPages(int count);

std::string glmRequestBody(const WebSettings& s, std::string_view query, int count, std::string_view range);
Result<std::vector<SearchHit>> parseGlmAnswer(std::string_view body);
std::string baiduRequestBody(std::string_view query, int count, std::string_view range);
Result<std::vector<SearchHit>> parseBaiduAnswer(std::string_view body);

// "Results for: <query> (via <engine>)" and the numbered hits.
std::string searchResultText(std::string_view query, SearchEngine e, const std::vector<SearchHit>& hits);

// The start of a body for an error text: at most max bytes, whole characters.
std::string bodyExcerpt(std::string_view body, size_t max = 300);

}  // namespace zelvo::gateway
