/*
 * Turns the web settings into a choice of search engine, builds that engine's request and reads
 * its answer into hits, which end up as numbered text. The functions send nothing themselves and
 * keep no state between calls: a caller carries the URL or JSON body out and brings the answer
 * back as text. Settings are trimmed and given defaults in webSettingsFrom, and the later steps
 * take them in that form. The two JSON engines share one hit reader and report a refusal as an
 * Error, while the HTML page is scanned for markers and gives an empty list when none match.
 */
#include "web_search.hpp"

#include <set>

#include "core/json_value.hpp"
#include "core/json_writer.hpp"
#include "core/unicode.hpp"
#include "html_markdown.hpp"
#include "picoclaw/search_engine.hpp"
#include "web_url.hpp"

namespace zelvo::gateway {

namespace {

// Being switched on is not enough: a blank key or URL also keeps the engine out of chooseEngine's
// candidates. Sogou needs no key, so its flag alone is passed there.
bool glmReady(const WebSettings& s) { return s.glm && !text::isBlank(s.glmKey) && !text::isBlank(s.glmUrl); }
bool baiduReady(const WebSettings& s) { return s.baidu && !text::isBlank(s.baiduKey) && !text::isBlank(s.baiduUrl); }

// The value of one attribute inside a start tag's text.
std::string attribute(std::string_view tag, std::string_view name) {
  // A match counts when whitespace stands before the name and '=' right after it, so looking for
  // "class" passes over "data-class=" and "classes=". A failed match resumes behind the name,
  // which keeps the loop moving forward.
  size_t at = 0;
  while ((at = tag.find(name, at)) != std::string_view::npos) {
    const bool startOk = at > 0 && (tag[at - 1] == ' ' || tag[at - 1] == '\t' || tag[at - 1] == '\n');
    size_t eq = at + name.size();
    if (!startOk || eq >= tag.size() || tag[eq] != '=') {
      at = eq;
      continue;
    }
    ++eq;
    // A quoted value runs to the same quote character, so the other kind may appear inside it.
    // Without a closing quote the rest of the tag is taken.
    if (eq < tag.size() && (tag[eq] == '"' || tag[eq] == '\'')) {
      size_t end = tag.find(tag[eq], eq + 1);
      return std::string(tag.substr(eq + 1, end == std::string_view::npos ? std::string_view::npos : end - eq - 1));
    }
    size_t end = tag.find_first_of(" \t\n>", eq);
    return std::string(tag.substr(eq, end == std::string_view::npos ? std::string_view::npos : end - eq));
  }
  return "";
}

// The url= parameter of a redirect link, decoded.
std::string redirectTarget(std::string_view href) {
  // The link comes from HTML source, so it is turned into plain text before the split: an "&amp;"
  // left in place would put "amp;" in front of the next parameter's name and hide "url=".
  std::string h = htmlInlineText(href);
  size_t q = h.find('?');
  std::string_view query = q == std::string::npos ? std::string_view(h) : std::string_view(h).substr(q + 1);
  size_t i = 0;
  // i may equal the size after a trailing '&', which substr accepts as an empty pair. For
  // "?a=1&url=b%2Fc" the first pair is passed over and the second gives "b/c".
  while (i <= query.size()) {
    size_t amp = query.find('&', i);
    std::string_view pair = query.substr(i, amp == std::string_view::npos ? std::string_view::npos : amp - i);
    if (pair.starts_with("url=")) return percentDecode(pair.substr(4), true);
    if (amp == std::string_view::npos) break;
    i = amp + 1;
  }
  return "";
}

// A missing list or one of another type counts as no hits, not as an error. Entries that are not
// objects are skipped, and so are those with neither title nor URL; one of the two is enough to
// keep a hit. The key names are parameters because the engines name the link differently.
std::vector<SearchHit> readHits(const json::Value* list, std::string_view urlKey, std::string_view textKey) {
  std::vector<SearchHit> hits;
  if (!list || list->type != json::Value::Type::Array) return hits;
  for (const json::Value& item : list->items) {
    if (item.type != json::Value::Type::Object) continue;
    SearchHit h{std::string(text::trimSpace(item.stringAt("title"))), std::string(text::trimSpace(item.stringAt(urlKey))),
                std::string(text::trimSpace(item.stringAt(textKey)))};
    if (h.url.empty() && h.title.empty()) continue;
    hits.push_back(std::move(h));
  }
  return hits;
}

// Error codes may arrive as a number or a string; both come back as text, so 0 and "0" compare
// alike. Null and other types give "".
std::string scalarText(const json::Value* v) {
  if (!v) return "";
  return v->type == json::Value::Type::String || v->type == json::Value::Type::Number ? v->text : "";
}

}  // namespace

WebSettings webSettingsFrom(const picoclaw::Config& config, const picoclaw::Security& security) {
  WebSettings s;
  // Without a tools.web section the defaults stand, and their enabled = false keeps web search
  // off.
  if (!config.tools || !config.tools->web) return s;
  const picoclaw::WebToolsConfig& w = *config.tools->web;
  s.enabled = w.enabled;
  if (w.sogou) {
    s.sogou = w.sogou->enabled;
    s.sogouMax = w.sogou->maxResults;
  }
  if (w.glmSearch) {
    s.glm = w.glmSearch->enabled;
    s.glmUrl = std::string(text::trimSpace(w.glmSearch->baseUrl));
    s.glmEngine = std::string(text::trimSpace(w.glmSearch->searchEngine));
    s.glmMax = w.glmSearch->maxResults;
  }
  if (w.baiduSearch) {
    s.baidu = w.baiduSearch->enabled;
    s.baiduUrl = std::string(text::trimSpace(w.baiduSearch->baseUrl));
    s.baiduMax = w.baiduSearch->maxResults;
  }
  s.glmKey = std::string(text::trimSpace(security.web.glmSearchApiKey));
  s.baiduKey = std::string(text::trimSpace(security.web.baiduSearchApiKey));
  s.provider = text::toLower(text::trimSpace(w.provider));
  if (s.provider.empty()) s.provider = "auto";
  s.preferNative = w.preferNative;
  s.proxy = std::string(text::trimSpace(w.proxy));
  // Zero or a negative limit keeps the default instead of forbidding downloads.
  if (w.fetchLimitBytes > 0) s.fetchLimit = w.fetchLimitBytes;
  // A blank format means markdown; another word turns it off.
  s.markdown = text::isBlank(w.format) || text::toLower(text::trimSpace(w.format)) == "markdown";
  s.whitelist = w.privateHostWhitelist;
  return s;
}

SearchEngine chooseEngine(const WebSettings& s) {
  // The choice itself is made on plain readiness flags, and the id that comes back is mapped to
  // the enum. An id not listed below becomes None, for which noEngineReason supplies the text.
  const std::string_view id =
      picoclaw::chooseSearchEngine(picoclaw::EngineReadiness{s.enabled, s.provider, s.sogou, baiduReady(s), glmReady(s)});
  if (id == "sogou") return SearchEngine::Sogou;
  if (id == "baidu_search") return SearchEngine::Baidu;
  if (id == "glm_search") return SearchEngine::Glm;
  return SearchEngine::None;
}

std::string_view engineName(SearchEngine e) {
  switch (e) {
    case SearchEngine::Sogou: return "Sogou";
    case SearchEngine::Baidu: return "Baidu Search";
    case SearchEngine::Glm: return "GLM Search";
    default: return "";
  }
}

std::string noEngineReason(const WebSettings& s) {
  if (!s.enabled) return "web search is turned off (tools.web.enabled)";
  std::string why = "no search engine is ready";
  if (s.glm && text::isBlank(s.glmKey)) why += "; GLM Search needs an API key";
  if (s.baidu && text::isBlank(s.baiduKey)) why += "; Baidu Search needs an API key";
  return why;
}

// Host and scheme are compared on the parsed URL, so a proxy or compatible service with the same
// API does not qualify, nor does plain http.
bool nativeWebSearch(std::string_view apiBase, std::string_view modelId, bool preferNative) {
  if (!preferNative) return false;
  auto url = parseWebUrl(apiBase);
  // Other models refuse the option with a 400, and with it every tool.
  return url && url->tls && url->host == "api.openai.com" && text::toLower(modelId).find("search") != std::string::npos;
}

std::vector<SearchHit> parseSogouPage(std::string_view html) {
  std::vector<SearchHit> hits;
  std::set<std::string> seen;
  size_t at = 0;
  // The scan moves from one anchor to the next, with at always past what was consumed. A tag or
  // link text that is cut off ends the scan and keeps the hits found so far.
  while ((at = html.find("<a ", at)) != std::string_view::npos) {
    size_t tagEnd = html.find('>', at);
    if (tagEnd == std::string_view::npos) break;
    std::string_view tag = html.substr(at, tagEnd - at);
    at = tagEnd + 1;
    std::string klass = attribute(tag, "class");
    if (klass.find("resultLink") == std::string::npos) continue;
    size_t close = html.find("</a>", at);
    if (close == std::string_view::npos) break;
    SearchHit h;
    h.title = htmlInlineText(html.substr(at, close - at));
    h.url = redirectTarget(attribute(tag, "href"));
    at = close + 4;
    // The first link to a URL wins. Later ones are dropped here, after at has moved past them, so
    // the scan goes on behind the duplicate.
    if (h.url.empty() || !seen.insert(h.url).second) continue;
    // The snippet must begin within 2000 bytes and before the next result's marker, otherwise a
    // result without one would take its neighbour's.
    std::string_view after = html.substr(at, 2000);
    size_t next = after.find("resultLink");
    if (next != std::string_view::npos) after = after.substr(0, next);
    if (size_t div = after.find("<div class=\"clamp"); div != std::string_view::npos) {
      size_t open = after.find('>', div);
      size_t end = html.find("</div>", at + open);
      if (open != std::string_view::npos && end != std::string_view::npos) {
        // open counts from at, not from the start of the page: with at = 500 and open = 60 the
        // snippet text starts at 561.
        h.snippet = htmlInlineText(html.substr(at + open + 1, end - (at + open + 1)));
      }
    }
    hits.push_back(std::move(h));
  }
  return hits;
}

std::string sogouPageUrl(const WebSettings& s, std::string_view query, std::string_view range, int page) {
  // The time range travels as words added to the query, since the URL built here has no parameter
  // for it. They are added before formEncode so that they are encoded too; an unknown range adds
  // nothing.
  std::string q(query);
  if (range == "d") q += " 最近一天";
  if (range == "w") q += " 最近一周";
  if (range == "m") q += " 最近一个月";
  if (range == "y") q += " 最近一年";
  return s.sogouUrl + "?keyword=" + formEncode(q) + "&p=" + std::to_string(page) + "&v=5";
}

// Assumes about two usable hits a page and adds one page in reserve, capped at three: a count of 2
// gives 2 pages, 3 gives 3, and 10 still gives 3.
int sogouPages(int count) { return std::min(3, (count + 1) / 2 + 1); }

// An unknown or empty range is sent as "noLimit", so the filter key is present in each request,
// unlike in Baidu's body.
std::string glmRequestBody(const WebSettings& s, std::string_view query, int count, std::string_view range) {
  std::string_view recency = range == "d" ? "oneDay" : range == "w" ? "oneWeek" : range == "m" ? "oneMonth"
                             : range == "y"                          ? "oneYear"
                                                                     : "noLimit";
  json::Writer w("", false);
  w.beginObject().key("search_query").string(query);
  w.key("search_engine").string(s.glmEngine.empty() ? "search_std" : s.glmEngine);
  w.key("search_intent").boolean(false).key("count").integer(count);
  w.key("search_recency_filter").string(recency).key("content_size").string("medium").endObject();
  return w.take();
}

Result<std::vector<SearchHit>> parseGlmAnswer(std::string_view body) {
  auto doc = json::parse(body);
  if (!doc || doc->type != json::Value::Type::Object) return Error("the answer is not JSON: " + bodyExcerpt(body));
  // The error object is checked before the results, so a refusal is not mistaken for an empty
  // search. An answer without "search_result" is a success with no hits.
  if (const json::Value* e = doc->find("error"); e && e->type == json::Value::Type::Object) {
    return Error("code " + scalarText(e->find("code")) + ": " + e->stringAt("message"));
  }
  return readHits(doc->find("search_result"), "link", "content");
}

std::string baiduRequestBody(std::string_view query, int count, std::string_view range) {
  json::Writer w("", false);
  w.beginObject().key("messages").beginArray().beginObject().key("role").string("user");
  w.key("content").string(query).endObject().endArray();
  w.key("search_source").string("baidu_search_v2");
  w.key("resource_type_filter").beginArray().beginObject().key("type").string("web").key("top_k").integer(count);
  w.endObject().endArray();
  // There is no day filter: a day asks for the week.
  if (range == "d" || range == "w") w.key("search_recency_filter").string("week");
  // The range matches at most one of these tests, so the key is written once or, without a known
  // range, left out.
  if (range == "m") w.key("search_recency_filter").string("month");
  if (range == "y") w.key("search_recency_filter").string("year");
  w.endObject();
  return w.take();
}

Result<std::vector<SearchHit>> parseBaiduAnswer(std::string_view body) {
  auto doc = json::parse(body);
  if (!doc || doc->type != json::Value::Type::Object) return Error("the answer is not JSON: " + bodyExcerpt(body));
  // Errors may come with HTTP 200.
  const std::string code = scalarText(doc->find("code"));
  // An absent code and a code of 0 both mean success; the error object below is the second form a
  // refusal can take.
  if (!code.empty() && code != "0") return Error("code " + code + ": " + doc->stringAt("message"));
  if (const json::Value* e = doc->find("error"); e && e->type == json::Value::Type::Object) {
    return Error("code " + scalarText(e->find("code")) + ": " + e->stringAt("message"));
  }
  return readHits(doc->find("references"), "url", "content");
}

std::string searchResultText(std::string_view query, SearchEngine e, const std::vector<SearchHit>& hits) {
  if (hits.empty()) return "No results for: " + std::string(query);
  std::string out = "Results for: " + std::string(query) + " (via " + std::string(engineName(e)) + ")\n";
  int n = 0;
  for (const SearchHit& h : hits) {
    // A hit without a title shows its URL in the title's place as well, so the numbered line is
    // not left blank.
    out += std::to_string(++n) + ". " + (h.title.empty() ? h.url : h.title) + "\n   " + h.url + "\n";
    if (!h.snippet.empty()) out += "   " + h.snippet + "\n";
  }
  return out;
}

std::string bodyExcerpt(std::string_view body, size_t max) {
  // The bytes are made valid UTF-8 first because the cut below relies on it: it steps back over
  // continuation bytes to the start of a character. If a three-byte character fills bytes 299 to
  // 301 and max is 300, the cut falls at 299. The ellipsis comes on top of max.
  std::string s = text::toValidUTF8(text::trimSpace(body));
  if (s.size() <= max) return s;
  size_t cut = max;
  while (cut > 0 && (static_cast<unsigned char>(s[cut]) & 0xC0) == 0x80) --cut;
  return s.substr(0, cut) + "…";
}

}  // namespace zelvo::gateway
