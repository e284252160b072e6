// Channels: the WeChat sign-in through the gateway and the pico chat channel.

#include "core/json_value.hpp"
#include "core/path.hpp"
#include "core/unicode.hpp"
#include "desktop/app.hpp"
#include "desktop/operations.hpp"
#include "platform/fs.hpp"
#include "platform/random.hpp"

namespace zelvo::desktop {

namespace {

using namespace std::chrono_literals;

std::string trim(std::string_view s) { return std::string(text::trimSpace(s)); }

// Finds the channel or adds it, in memory only: a caller that wants the change kept must save the
// config. The returned reference points into cfg.channelList, so use it only while the lock that
// guards the config is held.
picoclaw::ChannelConfig& ensureNamedChannel(picoclaw::Config& cfg, const std::string& name, const std::string& type) {
  if (!cfg.channelList) cfg.channelList.emplace();
  auto it = cfg.channelList->find(name);
  if (it == cfg.channelList->end()) {
    picoclaw::ChannelConfig c;
    c.type_ = type;
    // A newly added weixin channel starts enabled, others start disabled.
    // GetPicoChatConnectionInfo therefore has to switch a new pico channel on itself.
    c.enabled = name == "weixin";
    it = cfg.channelList->emplace(name, std::move(c)).first;
  }
  // Only a blank type is filled in. A different, non-blank type is left for the caller to deal
  // with.
  if (trim(it->second.type_).empty()) it->second.type_ = type;
  return it->second;
}

// No security data, no entry for the channel and a blank token all come back as "", so callers
// need a single empty() test.
std::string channelToken(const picoclaw::Security* security, const std::string& name) {
  if (!security) return {};
  auto it = security->channelList.find(name);
  return it == security->channelList.end() ? std::string() : trim(it->second.settings.token);
}

}  // namespace

std::string normalizeGatewayConnectHost(std::string_view host) {
  std::string h = trim(host);
  if (size_t comma = h.find(','); comma != std::string::npos) h = trim(h.substr(0, comma));
  while (!h.empty() && (h.front() == '[' || h.front() == ']')) h.erase(h.begin());
  while (!h.empty() && (h.back() == '[' || h.back() == ']')) h.pop_back();
  if (h.empty() || h == "::" || h == "::0" || h == "0.0.0.0") return "127.0.0.1";
  return h;
}

// A colon in the host marks an IPv6 literal, which needs brackets to keep its colons apart from
// the port: "::1" and 18790 give "[::1]:18790". The host must come without brackets, as
// normalizeGatewayConnectHost returns it.
std::string joinHostPort(const std::string& host, int64_t port) {
  if (host.find(':') == std::string::npos) return host + ":" + std::to_string(port);
  return "[" + host + "]:" + std::to_string(port);
}

// Zero and negative counts fall back to 32 before the cast, which would otherwise turn a negative
// value into a huge size.
Result<std::string> generateSecureToken(int n) { return platform::randomHex(n < 1 ? 32 : static_cast<size_t>(n)); }

// The caller must hold configMu_ and have made sure that gateway_ and its config exist, as both
// are dereferenced unchecked. A missing weixin channel is added to the config in memory and not
// saved here.
WeixinChannelState App::weixinStateLocked() {
  auto& ch = ensureNamedChannel(*gateway_->config, "weixin", "weixin");
  WeixinChannelState s;
  s.enabled = ch.enabled;
  s.tokenPresent = !channelToken(gateway_->security.get(), "weixin").empty();
  s.configured = s.enabled && s.tokenPresent;
  s.agentEnabled = s.enabled;
  // The gateway says when the channel's session expired.
  uint64_t size = 0;
  if (auto status = fs::readRegularHead(path::join(gateway_->rootDir, picoclaw::kWeixinStatusFile), 4096, size)) {
    auto doc = json::parse(*status);
    const json::Value* until = doc ? doc->find("paused_until_ms") : nullptr;
    // A missing field or text that is not a number yields 0, which can never lie after now, so
    // such a file reports no pause.
    const int64_t ms = until ? std::atoll(until->text.c_str()) : 0;
    const int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::system_clock::now().time_since_epoch()).count();
    if (ms > now) s.pausedUntil = ms;
  }
  return s;
}

Result<WeixinChannelState> App::GetWeixinChannelState() {
  std::lock_guard lock(configMu_);
  if (!gateway_ || !gateway_->config) return Error("picoclaw config not initialized");
  return weixinStateLocked();
}

Result<WeixinChannelState> App::SetWeixinChannelEnabled(bool enabled) {
  {
    // Released before the gateway reload, so the reload does not run with the config locked, and
    // taken again below to build the state.
    std::lock_guard lock(configMu_);
    if (!gateway_ || !gateway_->config) return Error("picoclaw config not initialized");
    ensureNamedChannel(*gateway_->config, "weixin", "weixin").enabled = enabled;
    if (auto st = gateway_->SaveConfig(); !st) return st.error();
  }
  if (auto st = reloadGatewayForConfigChange("微信通道配置已更新"); !st) return st.error();
  std::lock_guard lock(configMu_);
  return weixinStateLocked();
}

Result<std::string> App::AuthWeixin() {
  if (!daemon_) return Error("daemon manager not initialized");
  ClearWeixinAuthLogs();
  appendWeixinAuthLog("info", "开始执行: picoclaw auth weixin");
  Context run = Context::withTimeout(lifetime_, 120s);
  {
    // weixinAuthStop_ is both the handle CancelWeixinAuth uses and the mark that a sign-in is
    // running. Nothing returns between setting it and the reset below; an early return added there
    // would leave later sign-ins refused.
    std::lock_guard lock(weixinAuthMu_);
    if (weixinAuthStop_) return Error("weixin auth command is already running");
    weixinAuthStop_ = run;
  }
  // The gateway gives up a moment before we would stop it, and signs in to
  // the service (and through the proxy) the channel is set to use.
  std::vector<std::string> args = {"auth", "weixin", "--timeout", "115"};
  {
    std::lock_guard lock(configMu_);
    if (gateway_ && gateway_->config && gateway_->config->channelList) {
      // Channels are matched by type and not by name, and the first match ends the search, so the
      // options are passed at most once.
      for (const auto& [name, ch] : *gateway_->config->channelList) {
        if (ch.type_ != "weixin") continue;
        if (!trim(ch.baseUrl).empty()) args.insert(args.end(), {"--base-url", trim(ch.baseUrl)});
        if (!trim(ch.proxy).empty()) args.insert(args.end(), {"--proxy", trim(ch.proxy)});
        break;
      }
    }
  }
  std::string output;
  Status result = daemon_->RunCommandWithLog(
      run, [this](std::string_view stream, std::string_view line) { appendWeixinAuthLog(stream, line); }, args, output);
  // Must be read before run.cancel() below, or that clean-up call would make every run look as if
  // the user had stopped it.
  const bool cancelled = run.err() && run.err()->is(ErrorKind::Cancelled);
  run.cancel();  // releases the deadline
  {
    std::lock_guard lock(weixinAuthMu_);
    weixinAuthStop_.reset();
  }
  const std::string out = trim(output);
  // Logs the collected output line by line and skips blank lines: "a\n\nb" logs "a" and "b". A
  // last line without a newline leaves through the break.
  size_t start = 0;
  while (start < out.size()) {
    size_t nl = out.find('\n', start);
    std::string line = trim(out.substr(start, nl == std::string::npos ? std::string::npos : nl - start));
    if (!line.empty()) appendWeixinAuthLog("stdout", line);
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
  // Runs even after a failed sign-in, so that memory matches what is on disk by then. The lambda
  // confines the lock to the two reloads and lets either one stop early.
  Status reread = [&]() -> Status {
    std::lock_guard lock(configMu_);
    if (!gateway_) return Error("picoclaw config not initialized");
    if (auto st = gateway_->ReloadConfig(); !st) return st;
    return gateway_->ReloadSecurity();
  }();
  if (!reread) {
    appendWeixinAuthLog("error", "重新加载微信通道配置失败: " + reread.error().message());
    // A reload failure becomes the result only if the command itself succeeded; otherwise the
    // command's own error, the earlier cause, is kept.
    if (result) result = reread.error();
  }
  if (!result) {
    if (cancelled || result.error().is(ErrorKind::Cancelled)) {
      appendWeixinAuthLog("warn", "wechat auth interrupted");
    } else {
      appendWeixinAuthLog("error", "auth failed: " + result.error().message());
    }
    return result.error();
  }
  appendWeixinAuthLog("info", "auth completed");
  return out;
}

Status App::CancelWeixinAuth() {
  std::optional<Context> stop;
  {
    std::lock_guard lock(weixinAuthMu_);
    // The handle is copied and cancelled outside the lock, which AuthWeixin needs in order to
    // clear the slot. With no sign-in running the call does nothing and still succeeds.
    stop = weixinAuthStop_;
  }
  if (stop) stop->cancel();
  return {};
}

// Where the page reaches the gateway: its host as a client must name it.
static std::pair<std::string, int64_t> gatewayConnectAddress(const picoclaw::Config& cfg) {
  std::string host = "127.0.0.1";
  int64_t port = 18790;
  if (cfg.gateway) {
    if (!trim(cfg.gateway->host).empty()) host = trim(cfg.gateway->host);
    if (cfg.gateway->port > 0) port = cfg.gateway->port;
  }
  return {normalizeGatewayConnectHost(host), port};
}

std::string App::pageConnectSources() {
  std::lock_guard lock(configMu_);
  if (!gateway_ || !gateway_->config) return "";
  const auto [host, port] = gatewayConnectAddress(*gateway_->config);
  const std::string hp = joinHostPort(host, port);
  if (host.find(':') != std::string::npos) return "";  // see the bridge: no IPv6 literal sources
  return "http://" + hp + " ws://" + hp + " wss://" + hp;
}

// More than a getter: it makes sure that the pico channel exists, is enabled and has a token,
// saves what it had to change, and then has the gateway reload.
Result<PicoChatConnectionInfo> App::GetPicoChatConnectionInfo() {
  PicoChatConnectionInfo info;
  bool changed = false;
  {
    std::lock_guard lock(configMu_);
    if (!gateway_ || !gateway_->config) return Error("picoclaw config not initialized");
    auto& cfg = *gateway_->config;
    // Worked out before ensureNamedChannel, which adds the entry; afterwards a new channel could
    // not be told from an old one and would not be saved.
    bool configChanged = !cfg.channelList || !cfg.channelList->contains("pico");
    auto& ch = ensureNamedChannel(cfg, "pico", "pico");
    if (trim(ch.type_) != "pico") ch.type_ = "pico", configChanged = true;
    if (!ch.enabled) ch.enabled = true, configChanged = true;
    if (!gateway_->security) return Error("picoclaw security not initialized");
    // The subscript adds an empty entry when there is none, so a first call finds a blank token
    // and draws one below.
    auto& secret = gateway_->security->channelList["pico"];
    std::string token = trim(secret.settings.token);
    bool securityChanged = false;
    if (token.empty()) {
      auto fresh = generateSecureToken(32);
      if (!fresh) return fresh.error();
      token = *fresh;
      // Stored so that later calls hand out the same token. A fresh one on every call would mean a
      // save and a gateway reload each time.
      secret.settings.token = token;
      securityChanged = true;
    }
    if (configChanged) {
      if (auto st = gateway_->SaveConfig(); !st) return st.error();
    }
    if (securityChanged) {
      if (auto st = gateway_->SaveSecurity(); !st) return st.error();
    }
    changed = configChanged || securityChanged;
    const auto [host, port] = gatewayConnectAddress(cfg);
    const std::string hp = joinHostPort(host, port);
    info.enabled = ch.enabled;
    info.tokenPresent = !token.empty();
    info.configured = info.enabled && info.tokenPresent;
    info.token = token;
    info.host = host;
    info.port = port;
    info.wssUrl = "wss://" + hp + "/pico/ws";
    info.wsUrl = "ws://" + hp + "/pico/ws";
  }
  // Runs after the lock is released, and only when something was written, so repeated calls on a
  // complete setup leave the gateway alone.
  if (changed) {
    if (auto st = reloadGatewayForConfigChange("Pico 聊天通道配置已更新"); !st) return st.error();
  }
  return info;
}

}  // namespace zelvo::desktop
