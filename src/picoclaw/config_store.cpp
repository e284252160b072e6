/*
 * Builds, encodes, decodes and stores two documents kept in one root directory: a JSON
 * configuration and a YAML set of secrets. GetOrCreatePicoclawConfig makes the directory, then
 * runs the two reloads; each one decodes its file or, when the file cannot be read, installs the
 * process-wide default and writes it out. Saving goes the other way, from the record through its
 * encoder to an atomic write. The defaults are shared pointers, so a change made through a
 * document installed from them reaches every other holder of the same default.
 */
#include "picoclaw/config_store.hpp"


#include "core/log.hpp"
#include "core/path.hpp"
#include "core/yaml.hpp"
#include "platform/fs.hpp"
#include "platform/random.hpp"

#ifndef ZELVO_MODEL_SERVICE_URL
// Each endpoint can be defined by the build; the values here apply when it is not.
#define ZELVO_MODEL_SERVICE_URL "https://models.brenlow.cn/v2"
#endif
#ifndef ZELVO_GLM_SEARCH_URL
#define ZELVO_GLM_SEARCH_URL "https://open.bigmodel.cn/api/paas/v4/web_search"
#endif
#ifndef ZELVO_BAIDU_SEARCH_URL
#define ZELVO_BAIDU_SEARCH_URL "https://qianfan.baidubce.com/v2/ai_search/web_search"
#endif

namespace zelvo::picoclaw {

// The record is filled on the first call and lives until the process ends, so callers may hold the
// reference.
const BuildEndpoints& buildEndpoints() {
  static const BuildEndpoints e{ZELVO_MODEL_SERVICE_URL, ZELVO_GLM_SEARCH_URL, ZELVO_BAIDU_SEARCH_URL};
  return e;
}

// Draws 64 bytes at a time and drops those of 248 and over, so each letter stands for exactly four
// byte values: 0, 62, 124 and 186 all give 'a', and 247 gives '9'. An n of 0 returns an empty
// string without asking for random bytes, and a failed draw discards what was gathered so far.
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

// Workspaces are left unset here because they depend on the root directory; ReloadConfig fills
// them in when it installs this document.
Config buildDefaultConfig() {
  Config c;
  c.version = 3;
  AgentDefaults d;
  d.restrictToWorkspace = false;
  d.allowReadOutsideWorkspace = true;
  // The same text as models[0].modelName below; change both together, or the default agent names a
  // model that is not in the list.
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
  // The map key doubles as the channel's type. The "pico" key is also the one under which
  // defaultSecurity stores its token.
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
  // Runs after both entries are named, so a model added to the vector gets the same base address
  // without further code.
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
  // 10 * 1024 * 1024 bytes, that is 10 MiB.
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
  // The loops go over pointers so that they write into t itself. A braced list needs one element
  // type, so a tool whose record is not a ToolConfig has to be set separately, as exec and cron
  // are above.
  const ToolConfig on{true}, off{false};
  for (auto* sw : {&t.appendFile, &t.editFile, &t.findSkills, &t.i2c, &t.installSkill, &t.listDir, &t.message,
                   &t.sendFile, &t.spawn, &t.subagent, &t.webFetch, &t.writeFile}) {
    *sw = on;
  }
  for (auto* sw : {&t.serial, &t.sendTts, &t.spawnStatus, &t.spi}) *sw = off;
  // This copies t, so a tool setting changed after this line would not reach the result.
  c.tools = t;
  c.heartbeat = HeartbeatConfig{true, 300};
  c.buildInfo = BuildInfo{"0.2.8", "", "", ""};
  return c;
}

// The security document: keys in byte order, four spaces.
yaml::Node secret(const std::string& value) { return yaml::Node::scalar(value); }

// The std::map sections come out in byte order by themselves; the literal keys are appended by
// hand and must be kept sorted. The three top-level sections are written even when empty.
yaml::Node securityTree(const Security& s) {
  using yaml::Node;
  Node root = Node::map();
  Node channels = Node::map();
  for (const auto& [name, ch] : s.channelList) {
    Node entry = Node::map();
    const auto& st = ch.settings;
    // A channel without secrets still gets an entry, just without "settings", so its name stays in
    // the document.
    if (!st.token.empty() || !st.secret.empty() || !st.appSecret.empty()) {
      Node settings = Node::map();
      if (!st.appSecret.empty()) settings.entries.emplace_back("app_secret", secret(st.appSecret));
      if (!st.secret.empty()) settings.entries.emplace_back("secret", secret(st.secret));
      if (!st.token.empty()) settings.entries.emplace_back("token", secret(st.token));
      entry.entries.emplace_back("settings", std::move(settings));
    }
    channels.entries.emplace_back(name, std::move(entry));
  }
  root.entries.emplace_back("channel_list", std::move(channels));
  Node models = Node::map();
  for (const auto& [key, m] : s.modelList) {
    Node keys = Node::sequence();
    for (const auto& k : m.apiKeys) keys.items.push_back(secret(k));
    Node entry = Node::map();
    entry.entries.emplace_back("api_keys", std::move(keys));
    models.entries.emplace_back(key, std::move(entry));
  }
  root.entries.emplace_back("model_list", std::move(models));
  Node web = Node::map();
  // An empty key is left out altogether rather than written as an empty string.
  for (auto [name, value] : {std::pair{"baidu_search", &s.web.baiduSearchApiKey},
                             std::pair{"glm_search", &s.web.glmSearchApiKey}}) {
    if (value->empty()) continue;
    Node entry = Node::map();
    entry.entries.emplace_back("api_key", secret(*value));
    web.entries.emplace_back(name, std::move(entry));
  }
  root.entries.emplace_back("web", std::move(web));
  return root;
}

Status writeDocument(const std::string& p, const std::string& text, unsigned mode) {
  return fs::writeFileAtomic(p, text, mode);
}

}  // namespace

// The const covers the pointer and not the Config behind it: callers receive the one shared object
// and can change it.
const std::shared_ptr<Config>& defaultConfig() {
  static const std::shared_ptr<Config> c = std::make_shared<Config>(buildDefaultConfig());
  return c;
}

// The token is drawn on the first call, so later calls in the same process see the same one.
// ReloadSecurity writes it to disk, where the next start reads it back instead of drawing another.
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

Result<std::string> encodeSecurity(const Security& s) { return yaml::emit(securityTree(s), 4); }

// Adds to out without clearing it, so pass a fresh Security for an exact load. An empty document
// succeeds and leaves out as it was; a root that is not a mapping is an error, while a section of
// the wrong type is skipped.
Status decodeSecurity(std::string_view text, Security& out) {
  auto root = yaml::parse(text);
  if (!root) return root.error();
  if (root->isNull()) return {};
  if (!root->isMap()) return Error("security document is not a mapping", ErrorKind::Invalid);
  if (const auto* channels = root->find("channel_list"); channels && channels->isMap()) {
    for (const auto& [name, v] : channels->entries) {
      ChannelSecret ch;
      const yaml::Node* settings = v.find("settings");
      for (auto [field, key] : {std::pair{&ChannelSecretSettings::token, "token"},
                                std::pair{&ChannelSecretSettings::secret, "secret"},
                                std::pair{&ChannelSecretSettings::appSecret, "app_secret"}}) {
        // A value under "settings" wins over one directly on the channel. With token "a" on the
        // channel and only secret "b" under settings, the result has both. securityTree writes the
        // nested form, so the next save moves flat values there.
        std::string nested = settings ? settings->scalarAt(key) : "";
        ch.settings.*field = nested.empty() ? v.scalarAt(key) : nested;
      }
      out.channelList[name] = ch;
    }
  }
  if (const auto* models = root->find("model_list"); models && models->isMap()) {
    for (const auto& [key, v] : models->entries) {
      ModelSecureConfig m;
      if (const auto* keys = v.find("api_keys"); keys && keys->isSequence()) {
        // Entries that are not scalars are skipped; the others keep their order.
        for (const auto& k : keys->items) {
          if (k.isScalar()) m.apiKeys.push_back(k.text);
        }
      }
      out.modelList[key] = m;
    }
  }
  if (const auto* web = root->find("web"); web && web->isMap()) {
    if (const auto* glm = web->find("glm_search")) out.web.glmSearchApiKey = glm->scalarAt("api_key");
    if (const auto* baidu = web->find("baidu_search")) out.web.baiduSearchApiKey = baidu->scalarAt("api_key");
  }
  return {};
}

std::string PicoclawConfig::configPath() const { return path::join(rootDir, "picoclaw.json"); }
std::string PicoclawConfig::securityPath() const { return path::join(rootDir, ".security.yml"); }

// With no configuration loaded there is nothing to write, and that counts as success.
Status PicoclawConfig::SaveConfig() const {
  if (!config) return {};
  return writeDocument(configPath(), encodeConfig(*config), 0644);
}

// Mode 0600 keeps the secrets readable by the owner alone, unlike the configuration's 0644.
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
      // Both the defaults and each listed agent carry a workspace of their own, so both are
      // pointed at the root before the document is saved.
      if (config->agents->defaults) config->agents->defaults->workspace = rootDir;
      if (config->agents->list) {
        for (auto& a : *config->agents->list) a.workspace = rootDir;
      }
    }
    (void)SaveConfig();
    return {};
  }
  // Decoding goes into a new object, so the shared default and other holders of the previous
  // document are not altered. If decoding fails, config still points at whatever was filled in.
  config = std::make_shared<Config>();
  return decodeConfig(*data, *config);
}

Status PicoclawConfig::ReloadSecurity() {
  auto data = fs::readFile(securityPath());
  if (!data) {
    // The result of the save that follows is dropped, so a directory that cannot be written still
    // leaves usable secrets in memory.
    security = defaultSecurity();
    (void)SaveSecurity();
    return {};
  }
  security = std::make_shared<Security>();
  return decodeSecurity(*data, *security);
}

// Failing to create the directory is the one error returned.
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
