#include "picoclaw/config_store.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

#include "core/log.hpp"
#include "support/temp_dir.hpp"

namespace zelvo::picoclaw {
namespace {

using test::TempDir;

bool lettersAndDigits(const std::string& s) {
  for (char c : s) {
    if (!std::isalnum(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

TEST(GatewayConfig, FirstStartWritesBothDefaultDocuments) {
  TempDir d;
  auto pc = GetOrCreatePicoclawConfig(d / "gw");
  ASSERT_TRUE(pc) << pc.error().message();
  const std::string json = test::readText(d / "gw/picoclaw.json");
  EXPECT_EQ(json.rfind("{\n  \"version\": 3,\n  \"agents\": {\n    \"defaults\": {\n      \"workspace\": \"" + (d / "gw") +
                           "\",\n      \"restrict_to_workspace\": false,\n      \"allow_read_outside_workspace\": true,\n"
                           "      \"model_name\": \"Brenlow-Qwen3.6-35B-A3B\",\n      \"max_tokens\": 262144,\n",
                       0),
            0u)
      << json.substr(0, 400);
  for (const char* want :
       {"\"steering_mode\": \"one-at-a-time\"", "\"subturn\": {\n        \"max_depth\": 0,",
        "\"id\": \"main\",\n        \"default\": true,\n        \"name\": \"Brenlow智能办公助手\"",
        "\"channel_list\": {\n    \"pico\": {\n      \"enabled\": true,\n      \"type\": \"pico\",\n"
        "      \"reasoning_channel_id\": \"\",\n      \"group_trigger\": {},\n      \"typing\": {},\n"
        "      \"placeholder\": {\n        \"enabled\": false\n      }\n    },\n    \"weixin\": {",
        "\"api_base\": \"https://", "\"gateway\": {\n    \"host\": \"127.0.0.1\",\n    \"port\": 18790,",
        "\"allow_read_paths\": null,\n    \"allow_write_paths\": null,", "\"fetch_limit_bytes\": 10485760",
        "\"serial\": {\n      \"enabled\": false\n    }", "\"devices\": null,\n  \"voice\": null,",
        "\"build_info\": {\n    \"version\": \"0.2.8\""}) {
    EXPECT_NE(json.find(want), std::string::npos) << want;
  }
  EXPECT_NE(json.back(), '\n');
  EXPECT_EQ(test::fileMode(d / "gw/picoclaw.json"), 0644u);
  EXPECT_EQ((*pc->config->agents->list)[0].workspace, d / "gw");

  const std::string yml = test::readText(d / "gw/.security.yml");
  EXPECT_EQ(test::fileMode(d / "gw/.security.yml"), 0600u);
  const std::string token = pc->security->channelList.at("pico").settings.token;
  EXPECT_EQ(token.size(), 32u);
  EXPECT_TRUE(lettersAndDigits(token));
  EXPECT_NE(yml.find("channel_list:\n    pico:\n        settings:\n            token: " + token), std::string::npos) << yml;
}

TEST(GatewayConfig, SparseAndDamagedDocuments) {
  TempDir d;
  std::filesystem::create_directories(d / "gw");
  test::writeText(d / "gw/picoclaw.json", R"({"unknown": 1, "GATEWAY": {"port": 1}})");
  test::writeText(d / "gw/.security.yml", "");
  auto pc = GetOrCreatePicoclawConfig(d / "gw");
  ASSERT_TRUE(pc);
  EXPECT_FALSE(pc->config->agents.has_value());
  EXPECT_EQ(pc->config->gateway->port, 1);
  ASSERT_TRUE(pc->SaveConfig());
  const std::string saved = test::readText(d / "gw/picoclaw.json");
  EXPECT_EQ(saved.rfind("{\n  \"version\": 0,\n  \"agents\": null,\n  \"channel_list\": null,\n  \"model_list\": null,\n"
                        "  \"gateway\": {\n    \"host\": \"\",\n    \"port\": 1,\n    \"hot_reload\": false\n  },\n"
                        "  \"tools\": null,",
                        0),
            0u)
      << saved;
  EXPECT_EQ(saved.find("unknown"), std::string::npos);

  // A damaged document is kept on disk as it is and logged.
  test::writeText(d / "gw/picoclaw.json", "{\"gateway\": {\"port\": \"x\"}, \"version\": 7");
  test::ScratchFile logFile;
  log::setOutput(logFile);
  auto damaged = GetOrCreatePicoclawConfig(d / "gw");
  log::setOutput(nullptr);
  ASSERT_TRUE(damaged);
  EXPECT_NE(logFile.text().find("picoclaw.json: unexpected end of JSON input"), std::string::npos);
  EXPECT_EQ(test::readText(d / "gw/picoclaw.json"), "{\"gateway\": {\"port\": \"x\"}, \"version\": 7");
}

TEST(GatewayConfig, SecurityShapesAndModes) {
  Security s;
  ASSERT_TRUE(decodeSecurity("channel_list:\n  weixin:\n    token: flat\n    secret: s1\n  both:\n    token: flat\n"
                             "    settings:\n      token: nested\nmodel_list:\n  k1:\n    api_keys: [a, b]\n"
                             "web:\n  glm_search:\n    api_key: g\n",
                             s));
  EXPECT_EQ(s.channelList["weixin"].settings.token, "flat");
  EXPECT_EQ(s.channelList["weixin"].settings.secret, "s1");
  EXPECT_EQ(s.channelList["both"].settings.token, "nested");
  auto text = encodeSecurity(s);
  ASSERT_TRUE(text);
  EXPECT_EQ(*text,
            "channel_list:\n    both:\n        settings:\n            token: nested\n    weixin:\n        settings:\n"
            "            secret: s1\n            token: flat\nmodel_list:\n    k1:\n        api_keys:\n"
            "            -   a\n            -   b\nweb:\n    glm_search:\n        api_key: g\n");
  Security bad;
  EXPECT_FALSE(decodeSecurity("channel_list: [\n", bad));

  TempDir d;
  PicoclawConfig pc{d.path(), nullptr, std::make_shared<Security>(s)};
  test::writeText(d / ".security.yml", "old");
  ASSERT_EQ(::chmod((d / ".security.yml").c_str(), 0644), 0);
  ASSERT_TRUE(pc.SaveSecurity());
  EXPECT_EQ(test::fileMode(d / ".security.yml"), 0600u);
  EXPECT_TRUE(PicoclawConfig{}.SaveConfig());  // absent documents: nothing to do
}

TEST(GatewayConfig, ReinstalledDefaultCarriesChangesAndTokensDiffer) {
  TempDir d;
  auto pc = GetOrCreatePicoclawConfig(d.path());
  ASSERT_TRUE(pc);
  if (pc->config.get() == defaultConfig().get()) {
    pc->config->gateway->port = 19999;
    std::filesystem::remove(d / "picoclaw.json");
    ASSERT_TRUE(pc->ReloadConfig());
    EXPECT_EQ(pc->config->gateway->port, 19999);
    EXPECT_NE(test::readText(d / "picoclaw.json").find("\"port\": 19999"), std::string::npos);
    pc->config->gateway->port = 18790;
  }
  auto a = randomToken(32), b = randomToken(32);
  ASSERT_TRUE(a && b);
  EXPECT_NE(*a, *b);
  EXPECT_TRUE(lettersAndDigits(*a));
}

}  // namespace
}  // namespace zelvo::picoclaw
