// The skills of the workspace, the web-search engines and the MCP servers, read-only.

#include <algorithm>

#include "core/json_value.hpp"
#include "core/path.hpp"
#include "core/unicode.hpp"
#include "desktop/app.hpp"
#include "picoclaw/search_engine.hpp"
#include "desktop/operations.hpp"
#include "picoclaw/skill_front_matter.hpp"
#include "platform/fs.hpp"

namespace zelvo::desktop {

namespace {

std::string trim(std::string_view s) { return std::string(text::trimSpace(s)); }


}  // namespace


Result<std::vector<SkillMetaItem>> App::GetSkillsList() {
  std::string root;
  {
    // The lock covers only the read of the root path. Listing the directory and reading each skill
    // happen after it is released, so a slow disk does not hold up other users of configMu_.
    std::lock_guard lock(configMu_);
    if (!gateway_) return Error("picoclaw config not initialized");
    root = path::join(gateway_->rootDir, "skills");
  }
  std::vector<SkillMetaItem> out;
  auto names = fs::listDir(root);
  if (!names) {
    // A workspace with no skills directory is a normal state and gives an empty list. Any other
    // listing failure goes back to the caller as an error.
    if (names.error().is(ErrorKind::NotFound)) return out;
    return names.error();
  }
  for (const auto& entry : *names) {
    const std::string id = trim(entry);
    // The trimmed name serves only as the id. Paths are built from the untouched entry, because a
    // directory whose name has spaces around it could not be found under the trimmed form.
    if (id.empty() || !fs::isDir(path::join(root, entry))) continue;
    auto text = fs::readFile(path::join(root, entry, "SKILL.md"));
    // A directory without a readable SKILL.md is passed over, so one broken skill does not cost
    // the caller the rest of the list.
    if (!text) continue;
    picoclaw::SkillFrontMatter fm = picoclaw::parseSkillFrontMatter(*text);
    SkillMetaItem item;
    item.id = id;
    item.name = trim(fm.name).empty() ? id : trim(fm.name);
    item.description = trim(fm.description);
    item.license = trim(fm.license);
    // Whether a skill counts as built in is derived from its license alone: "MIT" gives the label
    // "MIT" and isBuiltin false, a blank license gives "内置" and true. The sort below relies on
    // that flag.
    item.label = item.license.empty() ? "内置" : item.license;
    item.isBuiltin = item.license.empty();
    out.push_back(std::move(item));
  }
  // Skills with a license come first, then names in lower-case order. Names that differ only in
  // case compare equal, and the stable sort keeps those in the order the directory listing gave.
  std::stable_sort(out.begin(), out.end(), [](const SkillMetaItem& a, const SkillMetaItem& b) {
    if (a.isBuiltin != b.isBuiltin) return !a.isBuiltin;
    return text::toLower(a.name) < text::toLower(b.name);
  });
  return out;
}

Result<std::vector<SearchEngineItem>> App::GetSearchEngineList() {
  // Held to the end, since cfg below is a reference into the shared config and not a copy.
  std::lock_guard lock(configMu_);
  if (!gateway_ || !gateway_->config) return Error("picoclaw config not initialized");
  if (auto st = gateway_->ReloadConfig(); !st) return st.error();
  std::vector<SearchEngineItem> out;
  // Bound only after the reload, so that it refers to the config the reload left in place.
  const auto& cfg = *gateway_->config;
  // No tools section gives an empty list, while a tools section without web settings still gives
  // all three rows, filled from default values.
  if (!cfg.tools) return out;
  picoclaw::WebToolsConfig web = cfg.tools->web.value_or(picoclaw::WebToolsConfig{});
  // Joins the filled-in settings into one line and leaves out blank ones. With the address "a", a
  // blank engine and maxResults 5 the text is "地址: a · 最大结果数: 5"; with nothing set it is empty,
  // and item() then puts its own placeholder in.
  auto summary = [](std::vector<std::pair<std::string, std::string>> parts, int64_t maxResults) {
    std::string s;
    auto add = [&](const std::string& p) { s += (s.empty() ? "" : " · ") + trim(p); };
    for (const auto& [label, value] : parts) {
      if (!trim(value).empty()) add(label + ": " + trim(value));
    }
    if (maxResults > 0) add("最大结果数: " + std::to_string(maxResults));
    return trim(s);
  };
  // Without loaded security data the view stays empty, so none of the ids below matches and no
  // engine is marked as used.
  const std::string_view inUse =
      gateway_->security ? picoclaw::searchEngineInUse(cfg, *gateway_->security) : std::string_view();
  auto item = [&](std::string id, std::string name, std::string description, bool enabled) {
    // Compared before the next statement moves id away; afterwards the string could no longer be
    // relied on.
    const bool used = id == inUse;
    return SearchEngineItem{std::move(id), std::move(name), description.empty() ? "暂无配置说明" : description,
                            enabled ? "已启用" : "", enabled, used};
  };
  const auto glm = web.glmSearch.value_or(picoclaw::GLMSearchConfig{});
  const auto baidu = web.baiduSearch.value_or(picoclaw::BaiduSearchConfig{});
  const auto sogou = web.sogou.value_or(picoclaw::SogouConfig{});
  out.push_back(item("glm_search", "GLM Search",
                     summary({{"地址", glm.baseUrl}, {"引擎", glm.searchEngine}}, glm.maxResults), glm.enabled));
  out.push_back(item("baidu_search", "Baidu Search", summary({{"地址", baidu.baseUrl}}, baidu.maxResults), baidu.enabled));
  out.push_back(item("sogou", "Sogou", summary({}, sogou.maxResults), sogou.enabled));
  std::stable_sort(out.begin(), out.end(), [](const SearchEngineItem& a, const SearchEngineItem& b) {
    if (a.enabled != b.enabled) return a.enabled;
    return text::toLower(a.name) < text::toLower(b.name);
  });
  return out;
}

Result<std::vector<McpServerItem>> App::GetMcpServerList() {
  std::string statusFile;
  picoclaw::MCPConfig mcp;
  {
    // The MCP settings are copied out under the lock, so the daemon query, the file read and the
    // loop over the servers can run without it.
    std::lock_guard lock(configMu_);
    if (!gateway_ || !gateway_->config) return Error("picoclaw config not initialized");
    if (auto st = gateway_->ReloadConfig(); !st) return st.error();
    if (gateway_->config->tools && gateway_->config->tools->mcp) mcp = *gateway_->config->tools->mcp;
    statusFile = path::join(gateway_->rootDir, ".mcp-status.json");
  }
  // What the gateway wrote counts only while it runs; its servers end with it.
  std::optional<json::Value> status;
  if (GetDaemonStatus().state == picoclaw::DaemonState::Running) {
    // A status file that cannot be read or parsed leaves status empty. Enabled servers then show
    // as "stopped" and the call still succeeds.
    if (auto text = fs::readFile(statusFile)) {
      if (auto doc = json::parse(*text)) status = std::move(*doc);
    }
  }
  // Returns a pointer into status, valid only while status is neither changed nor destroyed. If a
  // name is reported twice, the first entry wins.
  auto reported = [&](const std::string& name) -> const json::Value* {
    const json::Value* servers = status ? status->find("servers") : nullptr;
    if (!servers) return nullptr;
    for (const auto& s : servers->items) {
      if (s.stringAt("name") == name) return &s;
    }
    return nullptr;
  };
  std::vector<McpServerItem> out;
  for (const auto& [name, cfg] : mcp.servers) {
    McpServerItem item;
    item.name = name;
    item.enabled = mcp.enabled && cfg.enabled;
    item.transport = cfg.type_.empty() ? "stdio" : cfg.type_;
    item.command = cfg.command.empty() ? cfg.url : cfg.command;
    // An argument with a space is put in quotes so that its bounds stay visible: npx with the
    // arguments -y and my dir reads npx -y "my dir". When the server has a URL and no command, the
    // arguments follow the URL.
    for (const auto& a : cfg.args) item.command += " " + (a.find(' ') != std::string::npos ? "\"" + a + "\"" : a);
    item.state = item.enabled ? "stopped" : "off";
    // A disabled server is never looked up in the report, so an entry left from when it was
    // enabled cannot override "off".
    if (const json::Value* r = item.enabled ? reported(name) : nullptr) {
      item.state = r->stringAt("state");
      item.error = r->stringAt("error");
      if (const json::Value* tools = r->find("tools")) {
        for (const auto& t : tools->items) item.tools.push_back({t.stringAt("offered_name"), t.stringAt("description")});
      }
    }
    static const std::pair<std::string_view, std::string_view> labels[] = {
        {"running", "运行中"}, {"starting", "启动中"}, {"restarting", "重启中"},
        {"failed", "启动失败"}, {"stopped", "未运行"}, {"off", "未启用"}};
    // The states in the table are distinct, so at most one label matches. A reported state outside
    // the table is passed on as it is, but gets no label from here.
    for (const auto& [state, label] : labels) {
      if (item.state == state) item.label = label;
    }
    out.push_back(std::move(item));
  }
  std::stable_sort(out.begin(), out.end(), [](const McpServerItem& a, const McpServerItem& b) {
    if (a.enabled != b.enabled) return a.enabled;
    return text::toLower(a.name) < text::toLower(b.name);
  });
  return out;
}

}  // namespace zelvo::desktop
