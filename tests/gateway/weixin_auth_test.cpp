// `picoclaw auth weixin` against a stand-in of the sign-in service.

#include <gtest/gtest.h>

#include <filesystem>

#include "core/json_value.hpp"
#include "platform/fs.hpp"
#include "support/cli.hpp"
#include "support/ilink_stand_in.hpp"
#include "support/temp_dir.hpp"
#include "support/wait.hpp"

namespace zelvo::gateway {
namespace {

using namespace std::chrono_literals;
namespace sfs = std::filesystem;

struct Scenario {
  std::string name, statuses;
  std::vector<std::string> flags;
  int status;
  std::string says;  // in the output, or in the error when status is 1
};

// Runs the real program once per scenario, each with its own home directory. Failed sign-ins must
// leave no secrets file behind; successful ones are checked through their output, the service's
// request log and the two files written.
TEST(WeixinAuth, SignsInThroughTheQrCodeAndKeepsTheTokenOutOfTheJson) {
  if (!sfs::exists("/usr/bin/openssl") || !sfs::exists("/usr/bin/python3")) GTEST_SKIP() << "needs openssl and python3";
  test::TempDir d;
  const test::IlinkStandIn service(d.path());
  ASSERT_TRUE(service.ok());
  const std::string base = service.baseUrl();

  const Scenario scenarios[] = {
      {"confirmed", "wait,scaned,scaned,confirmed", {}, 0, "QR Code scanned! Please confirm login on your WeChat app..."},
      {"redirected", "scaned,redirect,confirmed", {}, 0, "Login successful!\nAccount ID: bot-42@im.bot\n"},
      {"expired", "wait,expired", {}, 1, "Error: login failed: QR code expired\n"},
      {"no token", "notoken", {}, 1, "Error: login failed: confirmed without a bot token or account id\n"},
      {"timeout", "wait", {"--timeout", "3"}, 1, "Error: login failed: timed out after 3 s"},
      {"QR fails", "wait", {}, 1, "Error: login failed: QR request failed: HTTP 500: "},
  };
  for (const Scenario& s : scenarios) {
    SCOPED_TRACE(s.name);
    // s refers into the array, so the pointer difference is its index: the third scenario gets
    // home-2. Iterating by value would break this.
    const std::string home = d / ("home-" + std::to_string(&s - scenarios));
    // An existing configuration keeps everything else it had.
    test::writeText(home + "/picoclaw.json", R"({"version":3,"channel_list":{"pico":{"enabled":true,"type":"pico"}}})");
    // The one service is shared by all scenarios and has to be given its new script before each
    // run.
    service.script(s.statuses);
    const std::string server = d / "ilink";
    if (s.name == "QR fails") test::writeText(server + "/qr_fail", "");
    (void)fs::removeFile(server + "/requests.log");
    std::vector<std::string> args = {"auth", "weixin", "--base-url", base};
    args.insert(args.end(), s.flags.begin(), s.flags.end());
    const auto began = std::chrono::steady_clock::now();
    auto r = test::runProgram(ZELVO_GATEWAY_BIN, args,
                              {.env = {{"PICOCLAW_HOME", home}, {"SSL_CERT_FILE", service.certificate()}}, .timeoutSeconds = 60});
    (void)fs::removeFile(server + "/qr_fail");
    EXPECT_EQ(r.status, s.status) << r.out << r.err;
    // Failures are reported on the error stream and progress on the normal one, so the exit code
    // decides where to look.
    EXPECT_NE((s.status ? r.err : r.out).find(s.says), std::string::npos) << r.out << r.err;
    const std::string json = fs::readFile(home + "/picoclaw.json").value_or("");
    if (s.status != 0) {
      EXPECT_FALSE(sfs::exists(home + "/.security.yml"));
      // With a 3 second limit the program must stop by itself, well before the 60 seconds after
      // which the runner would step in.
      if (s.name == "timeout") EXPECT_LT(std::chrono::steady_clock::now() - began, 10s);
      continue;
    }
    // The QR code, its link, and the polls with the service's headers.
    EXPECT_NE(r.out.find("█"), std::string::npos);
    EXPECT_NE(r.out.find("\nQR Code Link: https://liteapp.weixin.qq.com/q/7GiQu1?qrcode=qr-123&bot_type=3\nWaiting for scan...\n"),
              std::string::npos);
    const size_t scanned = r.out.find("QR Code scanned!");
    // The first scenario reports the scan twice, yet the message must be printed once.
    EXPECT_EQ(r.out.find("QR Code scanned!", scanned + 1), std::string::npos) << "said once";
    const std::string log = service.requests();
    EXPECT_NE(log.find("http /ilink/bot/get_bot_qrcode?bot_type=3 bot 131329\n"), std::string::npos) << log;
    EXPECT_NE(log.find("http /ilink/bot/get_qrcode_status?qrcode=qr-123 bot 131329\n"), std::string::npos) << log;
    if (s.name == "redirected") {
      // The log names the scheme of each request, so this shows that polling really moved to the
      // https side.
      EXPECT_NE(log.find("https /ilink/bot/get_qrcode_status?qrcode=qr-123 bot 131329\n"), std::string::npos) << log;
    }
    auto cfg = json::parse(json);
    ASSERT_TRUE(cfg) << json;
    const json::Value* channels = cfg->find("channel_list");
    ASSERT_TRUE(channels);
    const json::Value* weixin = channels->find("weixin");
    ASSERT_TRUE(weixin) << json;
    EXPECT_TRUE(weixin->find("enabled")->boolean);
    EXPECT_EQ(weixin->stringAt("type"), "weixin");
    EXPECT_EQ(weixin->stringAt("base_url"), base);  // not the service's default
    // The channel present before the run is still there, so the new entry was merged in and did
    // not replace the list.
    EXPECT_TRUE(channels->find("pico"));
    EXPECT_EQ(json.find("tok-secret-1"), std::string::npos) << "the token is never in the JSON";
    EXPECT_NE(fs::readFile(home + "/.security.yml").value_or("").find("tok-secret-1"), std::string::npos);
    // Readable and writable by the owner alone, for the token file and the configuration alike.
    EXPECT_EQ(test::fileMode(home + "/.security.yml"), 0600u);
    EXPECT_EQ(test::fileMode(home + "/picoclaw.json"), 0600u);
  }
}

}  // namespace
}  // namespace zelvo::gateway
