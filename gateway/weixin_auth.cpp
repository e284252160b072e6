/*
 * Signs a bot in by QR code from the command line. runWeixinAuth parses the flags, asks the
 * service for a code, prints it, then polls its status until it is confirmed, expires or the
 * deadline passes. A confirmed answer carries the bot's token, which saveSignIn merges into the
 * two existing settings files. Everything runs on the calling thread, and one deadline bounds the
 * requests and the pauses between them.
 */
#include "weixin_auth.hpp"

#include <chrono>
#include <thread>

#include "core/json_value.hpp"
#include "core/path.hpp"
#include "core/qr_code.hpp"
#include "core/unicode.hpp"
#include "picoclaw/config_store.hpp"
#include "platform/fs.hpp"
#include "web_client.hpp"
#include "web_url.hpp"

namespace zelvo::gateway {

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

struct Options {
  // Kept ending in '/', since request paths are appended to it directly.
  std::string baseUrl = kWeixinDefaultBaseUrl;
  std::string proxy;
  int timeoutSeconds = 300;
};

std::string withSlash(std::string url) {
  if (!url.ends_with('/')) url += '/';
  return url;
}

// Takes both "--timeout=60" and "--timeout 60". In the second form the next argument is the value
// even if it looks like a flag. A flag given twice keeps its last value.
Result<Options> parseOptions(const std::vector<std::string>& args) {
  Options o;
  for (size_t i = 0; i < args.size(); ++i) {
    std::string name = args[i], value;
    // Splits at the first '=', so a value may itself contain one.
    const size_t eq = name.find('=');
    const bool inline_ = eq != std::string::npos;
    if (inline_) {
      value = name.substr(eq + 1);
      name.resize(eq);
    }
    if (name != "--base-url" && name != "--proxy" && name != "--timeout") return Error("unknown flag: " + args[i]);
    if (!inline_) {
      if (i + 1 >= args.size()) return Error("flag needs an argument: " + name);
      value = args[++i];
    }
    if (name == "--base-url") {
      if (!value.starts_with("https://") && !value.starts_with("http://")) return Error("invalid --base-url: " + value);
      o.baseUrl = withSlash(value);
    } else if (name == "--proxy") {
      o.proxy = value;
    } else {
      int n = 0;
      // A bad character or too many digits turns n negative, which the next line refuses: "x9"
      // goes to -1, then -1 * 10 + 9 = -1. The largest accepted value is 999999, because a seventh
      // digit finds n at 100000 or more unless there are leading zeros.
      for (char c : value) n = (c >= '0' && c <= '9' && n < 100000) ? n * 10 + (c - '0') : -1;
      if (value.empty() || n <= 0) return Error("invalid --timeout: " + value);
      o.timeoutSeconds = n;
    }
  }
  return o;
}

WebClientSettings serviceClient(const Options& o) {
  WebClientSettings s = userServiceClient(o.proxy);
  if (s.proxy.empty()) {
    std::string host = o.baseUrl.substr(o.baseUrl.find("://") + 3);
    host = host.substr(0, host.find_first_of("/:"));
    s.proxy = environmentProxy(o.baseUrl.starts_with("https://"), host);
  }
  return s;
}

// Turns a transport failure, a status outside 2xx and a body that is not a JSON object into an
// Error alike, so callers can read fields without checking the type. Quoted bodies are cut to 200
// bytes to keep messages short.
Result<json::Value> getJson(const WebClientSettings& client, const std::string& url, std::chrono::milliseconds limit) {
  WebRequest r;
  r.url = url;
  r.headers = {{"iLink-App-Id", "bot"}, {"iLink-App-ClientVersion", "131329"}};
  r.total = limit;
  r.connect = std::min<std::chrono::milliseconds>(limit, 15s);
  r.maxBody = 64 << 10;
  auto res = webRequest(client, r);
  if (!res) return res.error();
  if (res->status < 200 || res->status > 299) {
    return Error("HTTP " + std::to_string(res->status) + ": " + res->body.substr(0, 200));
  }
  auto doc = json::parse(res->body);
  if (!doc || doc->type != json::Value::Type::Object) return Error("not a JSON object: " + res->body.substr(0, 200));
  return *doc;
}

// The first channel of type weixin, else channel_list.weixin, enabled.
Status saveSignIn(const WeixinAuthPaths& paths, const Options& o, const std::string& token, const std::string& serviceUrl) {
  picoclaw::Config config;
  if (auto text = fs::readFile(paths.config)) {
    // A file that exists but cannot be decoded stops the sign-in before anything is written, so
    // the user's settings are not replaced by defaults. Only a missing file counts as empty.
    if (auto st = picoclaw::decodeConfig(*text, config); !st) return Error("read " + paths.config + ": " + st.error().message());
  } else if (!text.error().is(ErrorKind::NotFound)) {
    return text.error();
  }
  picoclaw::Security security;
  if (auto text = fs::readFile(paths.security)) {
    if (auto st = picoclaw::decodeSecurity(*text, security); !st) {
      return Error("read " + paths.security + ": " + st.error().message());
    }
  } else if (!text.error().is(ErrorKind::NotFound)) {
    return text.error();
  }
  if (!config.channelList) config.channelList.emplace();
  std::string name = "weixin";
  // Reuses the key of an existing channel of this type, whatever its name, so signing in again
  // updates that entry rather than adding a second.
  for (const auto& [key, ch] : *config.channelList) {
    if (ch.type_ == "weixin") {
      name = key;
      break;
    }
  }
  picoclaw::ChannelConfig& ch = (*config.channelList)[name];
  ch.type_ = "weixin";
  ch.enabled = true;
  // The default address is stored as an empty string. The slash is added before comparing, so the
  // default without its final slash is recognised too.
  ch.baseUrl = withSlash(serviceUrl) == kWeixinDefaultBaseUrl ? "" : withSlash(serviceUrl);
  // Without --proxy, a proxy already in the config is kept.
  if (!o.proxy.empty()) ch.proxy = o.proxy;
  // The token goes under the same key as the channel in the config; that shared name ties the two
  // files together.
  security.channelList[name].settings.token = token;
  // The token first: a channel switched on without one would only fail.
  auto secret = picoclaw::encodeSecurity(security);
  // Encoded before the first write, so a failure here leaves both files untouched.
  if (!secret) return secret.error();
  if (auto st = fs::mkdirAll(path::dir(paths.security), 0700); !st) return st;
  if (auto st = fs::writeFileAtomic(paths.security, *secret, 0600); !st) return st;
  return fs::writeFileAtomic(paths.config, picoclaw::encodeConfig(config), 0600);
}

}  // namespace

int runWeixinAuth(const std::vector<std::string>& args, const WeixinAuthPaths& paths,
                  const std::function<void(const std::string&)>& out, const std::function<void(const std::string&)>& err) {
  auto failed = [&](const std::string& why) {
    err("Error: login failed: " + why);
    return 1;
  };
  auto options = parseOptions(args);
  if (!options) {
    err("Error: " + options.error().message());
    return 1;
  }
  const Options& o = *options;
  const WebClientSettings client = serviceClient(o);
  // Measured on the steady clock, so a change of the system time neither shortens nor extends the
  // wait.
  const auto deadline = Clock::now() + std::chrono::seconds(o.timeoutSeconds);
  auto remaining = [&] {
    // Never below 1 ms, so a deadline passed in the meantime cannot produce a zero or negative
    // limit.
    return std::max<std::chrono::milliseconds>(
        1ms, std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()));
  };

  auto qr = getJson(client, o.baseUrl + "ilink/bot/get_bot_qrcode?bot_type=3", std::min<std::chrono::milliseconds>(remaining(), 30s));
  if (!qr) return failed("QR request failed: " + qr.error().message());
  const std::string id = qr->stringAt("qrcode"), link = qr->stringAt("qrcode_img_content");
  if (id.empty() || link.empty()) return failed("QR request failed: the answer has no qrcode");
  auto code = qr::encode(link, qr::Ecc::Low);
  if (!code) return failed("QR request failed: " + code.error().message());
  std::string picture = qr::halfBlocks(*code);
  picture.pop_back();  // each line is printed with its own end
  out(picture);
  out("QR Code Link: " + link);
  out("Waiting for scan...");

  std::string pollBase = o.baseUrl;
  bool saidScanned = false;
  while (true) {
    if (Clock::now() >= deadline) {
      return failed("timed out after " + std::to_string(o.timeoutSeconds) + " s waiting for the QR code to be confirmed");
    }
    auto st = getJson(client, pollBase + "ilink/bot/get_qrcode_status?qrcode=" + formEncode(id),
                      std::min<std::chrono::milliseconds>(remaining(), 35s));
    // A failed poll is not fatal: it is skipped and tried again after the pause, until the
    // deadline.
    if (st) {
      const std::string status = st->stringAt("status");
      // The service may report this status on many polls; the flag prints the message once.
      if (status == "scaned" && !saidScanned) {
        out("QR Code scanned! Please confirm login on your WeChat app...");
        saidScanned = true;
      } else if (status == "expired") {
        return failed("QR code expired");
      } else if (status == "scaned_but_redirect") {
        const std::string host = std::string(text::trimSpace(st->stringAt("redirect_host")));
        // Accepts a bare host, optionally with a port. Anything holding a path, query, user info
        // or space is ignored and polling stays where it was. The new address is always https,
        // whatever --base-url used.
        if (!host.empty() && host.find_first_of("/?#@ ") == std::string::npos) pollBase = "https://" + host + "/";
      } else if (status == "confirmed") {
        const std::string token = st->stringAt("bot_token"), account = st->stringAt("ilink_bot_id");
        if (token.empty() || account.empty()) return failed("confirmed without a bot token or account id");
        // A redirect affects polling only: the saved address comes from this answer or, if that is
        // blank, from the options, not from pollBase.
        const std::string service = text::isBlank(st->stringAt("baseurl")) ? o.baseUrl : st->stringAt("baseurl");
        // Saved before success is announced, so a write error ends with exit status 1 and no
        // "Login successful!".
        if (auto saved = saveSignIn(paths, o, token, service); !saved) return failed("saving: " + saved.error().message());
        out("Login successful!");
        out("Account ID: " + account);
        if (const std::string user = st->stringAt("ilink_user_id"); !user.empty()) out("User ID: " + user);
        return 0;
      }
    }
    std::this_thread::sleep_for(std::min<std::chrono::milliseconds>(remaining(), 2s));
  }
}

}  // namespace zelvo::gateway
