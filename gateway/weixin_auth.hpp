#pragma once
// `picoclaw auth weixin`: signs the WeChat channel in with a QR code the
// user scans, then keeps the bot's token in .security.yml and switches the
// channel on in picoclaw.json.

#include <functional>
#include <string>
#include <vector>

namespace zelvo::gateway {

inline constexpr const char* kWeixinDefaultBaseUrl = "https://ilinkai.weixin.qq.com/";

struct WeixinAuthPaths {
  std::string config, security;
};

// args: what follows "auth weixin". Prints to out (the QR code, progress)
// and err ("Error: login failed: …"); the exit status.
int runWeixinAuth(const std::vector<std::string>& args, const WeixinAuthPaths& paths,
                  const std::function<void(const std::string&)>& out, const std::function<void(const std::string&)>& err);

}  // namespace zelvo::gateway
