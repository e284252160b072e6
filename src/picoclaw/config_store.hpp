#pragma once
// The gateway's two documents in memory: the configuration (picoclaw.json)
// and the secrets (.security.yml), with their defaults, loading and saving.

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "picoclaw/config_records.hpp"

namespace zelvo::picoclaw {

struct ChannelSecretSettings {
  std::string token, secret, appSecret;
};
struct ChannelSecret {
  ChannelSecretSettings settings;
};
struct ModelSecureConfig {
  std::vector<std::string> apiKeys;
};
struct WebSecretConfig {
  std::string glmSearchApiKey, baiduSearchApiKey;
};
struct Security {
  std::map<std::string, ChannelSecret> channelList;
  std::map<std::string, ModelSecureConfig> modelList;
  WebSecretConfig web;
};

// Beside picoclaw.json: what the running WeChat channel tells the
// application ({"paused_until_ms", "reason"} while its session has expired).
inline constexpr const char* kWeixinStatusFile = "channels/weixin-status.json";

// Settings of the build.
struct BuildEndpoints {
  std::string modelServiceBaseUrl;  // https://.../v2
  std::string glmSearchUrl;         // https://.../api/paas/v4/web_search
  std::string baiduSearchUrl;       // https://.../v2/ai_search/web_search
};
const BuildEndpoints& buildEndpoints();

struct PicoclawConfig {
  std::string rootDir;
  // Shared so that a document installed from the defaults is the default
  // document itself: a later reinstall carries the changes made since.
  std::shared_ptr<Config> config;
  std::shared_ptr<Security> security;

  std::string configPath() const;
  std::string securityPath() const;
  Status SaveConfig() const;
  Status SaveSecurity() const;
  Status ReloadConfig();
  Status ReloadSecurity();
};

// Creates the root directory and loads both documents; a damaged document
// leaves what was decoded (a warning is logged) and does not fail the start.
Result<PicoclawConfig> GetOrCreatePicoclawConfig(const std::string& rootDir);

// The default documents, built once per process.
const std::shared_ptr<Config>& defaultConfig();
const std::shared_ptr<Security>& defaultSecurity();

// n characters from [a-zA-Z0-9], uniformly, from the system's random source.
Result<std::string> randomToken(size_t n);

std::string encodeConfig(const Config& c);
Status decodeConfig(std::string_view text, Config& out);
Result<std::string> encodeSecurity(const Security& s);
Status decodeSecurity(std::string_view text, Security& out);

}  // namespace zelvo::picoclaw
