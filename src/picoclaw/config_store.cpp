#include "picoclaw/config_store.hpp"

#include <yaml-cpp/yaml.h>

#include "core/log.hpp"
#include "core/path.hpp"
#include "platform/fs.hpp"
#include "platform/random.hpp"

#ifndef ZELVO_MODEL_SERVICE_URL
#define ZELVO_MODEL_SERVICE_URL "https://models.brenlow.cn/v2"
#endif
#ifndef ZELVO_GLM_SEARCH_URL
#define ZELVO_GLM_SEARCH_URL "https://open.bigmodel.cn/api/paas/v4/web_search"
#endif
#ifndef ZELVO_BAIDU_SEARCH_URL
#define ZELVO_BAIDU_SEARCH_URL "https://qianfan.baidubce.com/v2/ai_search/web_search"
#endif

namespace zelvo::picoclaw {

const BuildEndpoints& buildEndpoints() {
  static const BuildEndpoints e{ZELVO_MODEL_SERVICE_URL, ZELVO_GLM_SEARCH_URL, ZELVO_BAIDU_SEARCH_URL};
  return e;
}

Result<std::string> randomToken(size_t n) {
  static constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::string out;
  out.reserve(n);
  while (out.size() < n) {
    unsigned char buf[64];
    if (auto st = platform::secureRandom(buf, sizeof buf); !st) return st.error();
    for (unsigned char b : buf) {
      // 248 = 4 * 62: bytes above it would favour the first letters.
      if (b < 248 && out.size() < n) out += kAlphabet[b % 62];
    }
  }
  return out;
}

namespace {

Config buildDefaultConfig() {
  Config c;
  c.version = 3;
  AgentDefaults d;
  d.restrictToWorkspace = false;
  d.allowReadOutsideWorkspace = true;
  d.modelName = "Brenlow-Qwen3.6-35B-A3B";
  d.maxTokens = 262144;
  d.maxToolIterations = 1024;
  d.summarizeMessageThreshold = 20;
  d.summarizeTokenPercent = 75;
  d.steeringMode = "one-at-a-time";
  d.subturn = SubTurnConfig{0, 0, 1, 60000, 30};
  d.toolFeedback = ToolFeedbackConfig{false, 300, false};
  d.splitOnMarker = false;
  AgentConfig main;
  main.id = "main";
  main.default_ = true;
  main.name = "Brenlow智能办公助手";
  main.skills = {"agent-browser", "hardware", "summarize", "tmux", "weather", "vedudodi", "worklog", "ofdoc"};
  c.agents = AgentsConfig{d, std::vector<AgentConfig>{main}};
  std::map<std::string, ChannelConfig> channels;
  for (const char* name : {"pico", "weixin"}) {
    ChannelConfig ch;
    ch.enabled = true;
    ch.type_ = name;
    ch.groupTrigger = GroupTriggerConfig{};
    ch.typing = TypingConfig{};
    ch.placeholder = PlaceholderConfig{false, {}};
    channels[name] = ch;
  }
  c.channelList = channels;
  std::vector<ModelConfig> models(2);
  models[0].modelName = "Brenlow-Qwen3.6-35B-A3B";
  models[0].model = "openai/Qwen3.6-35B-A3B";
  models[1].modelName = "Brenlow-Qwen3.6-27B";
  models[1].model = "openai/Qwen3.6-27B";
  for (auto& m : models) m.apiBase = buildEndpoints().modelServiceBaseUrl;
  c.modelList = models;
  c.gateway = GatewayConfig{"127.0.0.1", 18790, false, "info"};
  HooksConfig hooks;
  hooks.enabled = true;
  hooks.defaults = HookDefaultsConfig{5000, 5000, 60000};
  c.hooks = hooks;
  ToolsConfig t;
  WebToolsConfig web;
  web.enabled = true;
  web.sogou = SogouConfig{true, 15};
  web.glmSearch = GLMSearchConfig{true, buildEndpoints().glmSearchUrl, "search_std", 15};
  web.baiduSearch = BaiduSearchConfig{true, buildEndpoints().baiduSearchUrl, 15};
  web.provider = "auto";
  web.preferNative = true;
  web.fetchLimitBytes = 10485760;
  web.format = "markdown";
  t.web = web;
  t.cron = CronToolsConfig{true, 5, true};
  ExecConfig exec;
  exec.enabled = true;
  exec.enableDenyPatterns = true;
  exec.allowRemote = true;
  exec.timeoutSeconds = 60;
  t.exec = exec;
  t.skills = SkillsToolsConfig{false, 0};
  t.mediaCleanup = MediaCleanupConfig{true, 120, 60};
  MCPConfig mcp;
  mcp.discovery = ToolDiscoveryConfig{};
  t.mcp = mcp;
  t.readFile = ReadFileToolConfig{true, "", 0};
  const ToolConfig on{true}, off{false};
  for (auto* sw : {&t.appendFile, &t.editFile, &t.findSkills, &t.i2c, &t.installSkill, &t.listDir, &t.message,
                   &t.sendFile, &t.spawn, &t.subagent, &t.webFetch, &t.writeFile}) {
    *sw = on;
  }
  for (auto* sw : {&t.serial, &t.sendTts, &t.spawnStatus, &t.spi}) *sw = off;
  c.tools = t;
  c.heartbeat = HeartbeatConfig{true, 300};
  c.buildInfo = BuildInfo{"0.2.8", "", "", ""};
  return c;
}

// YAML of the security document: block style, keys in byte order, four spaces.
void emitSecurity(YAML::Emitter& e, const Security& s) {
  e << YAML::BeginMap;
  e << YAML::Key << "channel_list" << YAML::Value << YAML::BeginMap;
  for (const auto& [name, ch] : s.channelList) {
    e << YAML::Key << name << YAML::Value << YAML::BeginMap;
    const auto& st = ch.settings;
    if (!st.token.empty() || !st.secret.empty() || !st.appSecret.empty()) {
      e << YAML::Key << "settings" << YAML::Value << YAML::BeginMap;
      if (!st.appSecret.empty()) e << YAML::Key << "app_secret" << YAML::Value << st.appSecret;
      if (!st.secret.empty()) e << YAML::Key << "secret" << YAML::Value << st.secret;
      if (!st.token.empty()) e << YAML::Key << "token" << YAML::Value << st.token;
      e << YAML::EndMap;
    }
    e << YAML::EndMap;
  }
  e << YAML::EndMap;
  e << YAML::Key << "model_list" << YAML::Value << YAML::BeginMap;
  for (const auto& [key, m] : s.modelList) {
    e << YAML::Key << key << YAML::Value << YAML::BeginMap << YAML::Key << "api_keys" << YAML::Value << YAML::BeginSeq;
    for (const auto& k : m.apiKeys) e << k;
    e << YAML::EndSeq << YAML::EndMap;
  }
  e << YAML::EndMap;
  e << YAML::Key << "web" << YAML::Value << YAML::BeginMap;
  if (!s.web.baiduSearchApiKey.empty()) {
    e << YAML::Key << "baidu_search" << YAML::Value << YAML::BeginMap << YAML::Key << "api_key" << YAML::Value
      << s.web.baiduSearchApiKey << YAML::EndMap;
  }
  if (!s.web.glmSearchApiKey.empty()) {
    e << YAML::Key << "glm_search" << YAML::Value << YAML::BeginMap << YAML::Key << "api_key" << YAML::Value
      << s.web.glmSearchApiKey << YAML::EndMap;
  }
  e << YAML::EndMap;
  e << YAML::EndMap;
}

std::string scalar(const YAML::Node& n, const char* key) {
  if (!n.IsMap() || !n[key] || !n[key].IsScalar()) return "";
  return n[key].as<std::string>();
}

Status writeDocument(const std::string& p, const std::string& text, unsigned mode) {
  return fs::writeFileAtomic(p, text, mode);
}

}  // namespace

const std::shared_ptr<Config>& defaultConfig() {
  static const std::shared_ptr<Config> c = std::make_shared<Config>(buildDefaultConfig());
  return c;
}

const std::shared_ptr<Security>& defaultSecurity() {
  static const std::shared_ptr<Security> s = [] {
    auto sec = std::make_shared<Security>();
    auto token = randomToken(32);
    sec->channelList["pico"].settings.token = token ? *token : "";
    return sec;
  }();
  return s;
}

std::string encodeConfig(const Config& c) { return json::marshal(c); }

Status decodeConfig(std::string_view text, Config& out) { return json::unmarshal(text, out); }

Result<std::string> encodeSecurity(const Security& s) {
  YAML::Emitter e;
  e.SetIndent(4);
  emitSecurity(e, s);
  if (!e.good()) return Error("encode security document: " + e.GetLastError());
  return std::string(e.c_str()) + "\n";
}

Status decodeSecurity(std::string_view text, Security& out) {
  try {
    YAML::Node root = YAML::Load(std::string(text));
    if (root.IsNull()) return {};
    if (!root.IsMap()) return Error("security document is not a mapping", ErrorKind::Invalid);
    if (auto channels = root["channel_list"]; channels && channels.IsMap()) {
      for (const auto& kv : channels) {
        const YAML::Node& v = kv.second;
        ChannelSecret ch;
        YAML::Node settings = v.IsMap() ? v["settings"] : YAML::Node();
        for (auto [field, key] : {std::pair{&ChannelSecretSettings::token, "token"},
                                  std::pair{&ChannelSecretSettings::secret, "secret"},
                                  std::pair{&ChannelSecretSettings::appSecret, "app_secret"}}) {
          std::string nested = settings ? scalar(settings, key) : "";
          ch.settings.*field = nested.empty() ? scalar(v, key) : nested;
        }
        out.channelList[kv.first.as<std::string>()] = ch;
      }
    }
    if (auto models = root["model_list"]; models && models.IsMap()) {
      for (const auto& kv : models) {
        ModelSecureConfig m;
        if (kv.second.IsMap() && kv.second["api_keys"] && kv.second["api_keys"].IsSequence()) {
          for (const auto& k : kv.second["api_keys"]) {
            if (k.IsScalar()) m.apiKeys.push_back(k.as<std::string>());
          }
        }
        out.modelList[kv.first.as<std::string>()] = m;
      }
    }
    if (auto web = root["web"]; web && web.IsMap()) {
      if (web["glm_search"]) out.web.glmSearchApiKey = scalar(web["glm_search"], "api_key");
      if (web["baidu_search"]) out.web.baiduSearchApiKey = scalar(web["baidu_search"], "api_key");
    }
  } catch (const YAML::Exception& e) {
    return Error(std::string("yaml: ") + e.what(), ErrorKind::Invalid);
  }
  return {};
}

std::string PicoclawConfig::configPath() const { return path::join(rootDir, "picoclaw.json"); }
std::string PicoclawConfig::securityPath() const { return path::join(rootDir, ".security.yml"); }

Status PicoclawConfig::SaveConfig() const {
  if (!config) return {};
  return writeDocument(configPath(), encodeConfig(*config), 0644);
}

Status PicoclawConfig::SaveSecurity() const {
  if (!security) return {};
  auto text = encodeSecurity(*security);
  if (!text) return text.error();
  return writeDocument(securityPath(), *text, 0600);
}

Status PicoclawConfig::ReloadConfig() {
  auto data = fs::readFile(configPath());
  if (!data) {
    config = defaultConfig();
    if (config->agents) {
      if (config->agents->defaults) config->agents->defaults->workspace = rootDir;
      if (config->agents->list) {
        for (auto& a : *config->agents->list) a.workspace = rootDir;
      }
    }
    (void)SaveConfig();
    return {};
  }
  config = std::make_shared<Config>();
  return decodeConfig(*data, *config);
}

Status PicoclawConfig::ReloadSecurity() {
  auto data = fs::readFile(securityPath());
  if (!data) {
    security = defaultSecurity();
    (void)SaveSecurity();
    return {};
  }
  security = std::make_shared<Security>();
  return decodeSecurity(*data, *security);
}

Result<PicoclawConfig> GetOrCreatePicoclawConfig(const std::string& rootDir) {
  if (auto st = fs::mkdirAll(rootDir, 0755); !st) return st.error();
  PicoclawConfig pc;
  pc.rootDir = rootDir;
  // A damaged document is kept as it is on disk; the start goes on with what
  // was decoded.
  if (auto st = pc.ReloadConfig(); !st) log::line("warning: " + pc.configPath() + ": " + st.error().message());
  if (auto st = pc.ReloadSecurity(); !st) log::line("warning: " + pc.securityPath() + ": " + st.error().message());
  return pc;
}

}  // namespace zelvo::picoclaw
