// The page's configuration and document operations on real documents in a
// temporary gateway root, checked on disk after each change.

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

#include "bridge_client.hpp"
#include "core/base64.hpp"
#include "core/json_record.hpp"
#include "desktop/app.hpp"
#include "picoclaw/cron_jobs.hpp"
#include "desktop/bridge_methods.hpp"
#include "desktop/operations.hpp"
#include "picoclaw/model_keys.hpp"
#include "platform/fs.hpp"
#include "core/zip_writer.hpp"
#include "support/cli.hpp"
#include "support/ports.hpp"
#include "support/ilink_stand_in.hpp"
#include "support/temp_dir.hpp"
#include "support/wait.hpp"

namespace zelvo::desktop {
namespace {

using namespace std::chrono_literals;
namespace sfs = std::filesystem;

struct NullShell : DesktopShell {
  void emitEvent(std::string_view, std::string) override {}
  Status showMessageDialog(std::string_view, std::string_view, std::string_view) override { return {}; }
  void showWindow() override {}
  void quit() override {}
};

// An App over documents in a temporary root; the gateway is a stand-in that
// counts its starts; `auth weixin` runs the script the test gives.
struct Ops : ::testing::Test {
  test::TempDir d;
  std::atomic<int> starts{0};
  std::function<Status(const Context&, const picoclaw::LogFunc&, std::string&)> authRun;
  NullShell shell;
  std::unique_ptr<App> app;
  std::string root() const { return d / "picoclaw"; }

  void open(bool withShell = false) {
    app.reset();
    auto pc = picoclaw::GetOrCreatePicoclawConfig(root());
    ASSERT_TRUE(pc);
    pc->config->gateway = picoclaw::GatewayConfig{"127.0.0.1", test::freeLoopbackPort(), false, ""};
    app::ZelvoConfig settings = app::defaultZelvoConfig(d.path());
    settings.configPath = d / "zelvo.json";
    AppOptions o;
    o.startDelay = 1h;
    o.daemon.guardianInterval = 1h;
    o.daemon.stopTimeout = 2s;
    o.daemon.startFn = [this](const Context& ctx, const picoclaw::LogFunc&, const picoclaw::EnvMap&,
                              const std::vector<std::string>&) {
      ++starts;
      ctx.wait();
      return Status{};
    };
    o.daemon.runFn = [this](const Context& ctx, std::string_view, const picoclaw::LogFunc& log, const picoclaw::EnvMap&,
                            const std::vector<std::string>&, std::string& out) {
      return authRun ? authRun(ctx, log, out) : Status{};
    };
    o.daemon.cleanupFn = [] {};
    o.daemon.skillExecutable = test::zelvoBinary();  // attachments are read by the real program
    app = std::make_unique<App>(settings, *pc, std::move(o));
    if (withShell) {
      app->startup(&shell);
      ASSERT_TRUE(app->StartDaemon());
    }
  }
  void SetUp() override { open(); }
  void TearDown() override {
    if (app) app->shutdown();
  }
  std::string configText() { return fs::readFile(root() + "/picoclaw.json").value_or(""); }
  std::string securityText() { return fs::readFile(root() + "/.security.yml").value_or(""); }
  picoclaw::Security securityOnDisk() {
    picoclaw::Security s;
    EXPECT_TRUE(picoclaw::decodeSecurity(securityText(), s));
    return s;
  }
  std::vector<std::string> listed() {
    std::vector<std::string> out;
    auto models = app->GetModelList();
    for (const auto& m : *models) out.push_back(m.modelName + "|" + m.provider + "|" + m.model + "|" + m.apiKey);
    return out;
  }
};

TEST_F(Ops, ModelCatalogueWithKeysKeptApart) {
  picoclaw::Config cfg;
  ASSERT_TRUE(picoclaw::decodeConfig(configText(), cfg));
  const size_t before = cfg.modelList ? cfg.modelList->size() : 0;
  auto startCount = listed().size();
  ASSERT_EQ(startCount, before);

  struct Case {
    CreateModelInput in;
    std::string error;
  } cases[] = {
      {{"kimi", "", "moonshot/kimi-k2.5", "sk-kimi-123456789"}, ""},
      {{"kimi", "", "moonshot/kimi-k2", " k2key "}, ""},
      {{" DeepSeek ", "", "deepseek-v4-flash", "dskey-0001"}, ""},
      {{"brenlow", "Qwen-Test", "", "abcd"}, ""},
      {{"kimi", "", "other/kimi-k2.5", "x"}, "model_name \"kimi-k2.5\" already exists"},
      {{"Foo", "", "", ""}, "不支持的模型模板 \"Foo\""},
      {{"minimax", "", "", "k"}, "minimax 模型不能为空"},
      {{"brenlow", "", "", "k"}, "MODEL_NAME 不能为空"},
      {{"deepseek", "", "x", " "}, "api_key 不能为空"},
  };
  for (const auto& c : cases) {
    const std::string cfgBefore = configText(), secBefore = securityText();
    Status st = app->CreateModel(c.in);
    if (c.error.empty()) {
      EXPECT_TRUE(st) << st.error().message();
    } else {
      ASSERT_FALSE(st);
      EXPECT_EQ(st.error().message(), c.error);
      EXPECT_EQ(configText(), cfgBefore);
      EXPECT_EQ(securityText(), secBefore);
    }
  }
  auto items = listed();
  ASSERT_EQ(items.size(), before + 4);
  EXPECT_EQ(items[before], "kimi-k2.5|kimi|moonshot/kimi-k2.5|****6789");
  EXPECT_EQ(items[before + 1], "kimi-k2|kimi|moonshot/kimi-k2|****2key");
  EXPECT_EQ(items[before + 2], "deepseek-v4-flash||deepseek/deepseek-v4-flash|****0001");
  EXPECT_EQ(items[before + 3], "Brenlow-Qwen-Test||openai/Qwen-Test|****");
  EXPECT_EQ(app->GetModelList()->at(before + 3).apiBase, picoclaw::buildEndpoints().modelServiceBaseUrl);
  auto sec = securityOnDisk();
  EXPECT_EQ(sec.modelList["kimi:0"].apiKeys, std::vector<std::string>{"sk-kimi-123456789"});
  EXPECT_EQ(sec.modelList["kimi:1"].apiKeys, std::vector<std::string>{"k2key"});
  EXPECT_EQ(sec.modelList["deepseek-v4-flash:0"].apiKeys, std::vector<std::string>{"dskey-0001"});
  EXPECT_EQ(test::fileMode(root() + "/.security.yml"), 0600u);

  // Edits: an empty key keeps the stored one; a rename moves it; rules on api_base.
  EXPECT_TRUE(app->UpdateModel({"Brenlow-Qwen-Test", "Brenlow-X", "openai/X", "https://m.example/v2", ""}));
  EXPECT_EQ(securityOnDisk().modelList["Brenlow-X"].apiKeys, std::vector<std::string>{"abcd"});
  EXPECT_FALSE(securityOnDisk().modelList.contains("Brenlow-Qwen-Test"));
  EXPECT_EQ(app->UpdateModel({"kimi-k2.5", "kimi-k2.5", "moonshot/kimi-k2.5", "", "new"}).error().message(),
            "api_base 不能为空");
  EXPECT_TRUE(app->UpdateModel({"kimi-k2.5", "kimi-k2.5", "kimi/kimi-k2.5", "", "new-key-5678"}));
  EXPECT_EQ(listed()[before], "kimi-k2.5|kimi|kimi/kimi-k2.5|****5678");
  EXPECT_EQ(app->UpdateModel({"nope", "a", "kimi/a", "", ""}).error().message(), "未找到模型 \"nope\"");
  EXPECT_EQ(app->UpdateModel({"", "a", "b", "", ""}).error().message(), "original model_name is required");

  // Deleting the first kimi entry: the second keeps its own key under the new ordinal.
  EXPECT_TRUE(app->DeleteModel(" kimi-k2.5 "));
  sec = securityOnDisk();
  EXPECT_EQ(sec.modelList["kimi:0"].apiKeys, std::vector<std::string>{"k2key"});
  EXPECT_FALSE(sec.modelList.contains("kimi:1"));
  EXPECT_EQ(listed()[before], "kimi-k2|kimi|moonshot/kimi-k2|****2key");
  EXPECT_EQ(app->DeleteModel("nope").error().message(), "未找到模型 \"nope\"");
  EXPECT_EQ(app->DeleteModel(" ").error().message(), "model_name 不能为空");

  // What is on disk is what is in memory.
  auto inMemory = listed();
  open();
  EXPECT_EQ(listed(), inMemory);
}

TEST(ModelHelpers, MasksTemplatesAndNames) {
  picoclaw::Security s;
  s.modelList["a"] = {{"123456789"}};
  s.modelList["b"] = {{"1234"}};
  s.modelList["c"] = {{"  "}};
  s.modelList["d"] = {{"密钥一二三四五"}};
  EXPECT_EQ(maskModelAPIKey(&s, "a"), "****6789");
  EXPECT_EQ(maskModelAPIKey(&s, " b "), "****");
  EXPECT_EQ(maskModelAPIKey(&s, "c"), "");
  EXPECT_EQ(maskModelAPIKey(&s, "missing"), "");
  EXPECT_EQ(maskModelAPIKey(&s, "d"), "****二三四五");
  EXPECT_EQ(maskModelAPIKey(nullptr, "a"), "");
  EXPECT_EQ(modelNameFromModelID(" minimax/MiniMax-M2.7 "), "MiniMax-M2.7");
  EXPECT_EQ(modelNameFromModelID("x/"), "x/");
  EXPECT_FALSE(modelRequiresAPIBase("kimi/x", ""));
  EXPECT_TRUE(modelRequiresAPIBase("moonshot/x", ""));
  EXPECT_FALSE(modelRequiresAPIBase("moonshot/x", " kimi "));
}

TEST_F(Ops, ConcurrentChangesNeverLoseOrDuplicateKeys) {
  std::atomic<bool> stop{false};
  std::vector<std::jthread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      std::mt19937 rng(static_cast<unsigned>(t));
      int n = 0;
      while (!stop) {
        const std::string name = "t" + std::to_string(t) + "-" + std::to_string(n % 4);
        switch (rng() % 5) {
          case 0:
            (void)app->CreateModel({"brenlow", name, "", "key-" + name});
            break;
          case 1:
            (void)app->CreateModel({"kimi", "", "kimi/" + name, "key-" + name});
            break;
          case 2:
            (void)app->UpdateModel({"Brenlow-" + name, "Brenlow-" + name, "openai/" + name, "https://x.example/v2", ""});
            break;
          case 3:
            (void)app->DeleteModel(rng() % 2 ? "Brenlow-" + name : name);
            break;
          default:
            (void)app->GetModelList();
        }
        ++n;
      }
    });
  }
  std::this_thread::sleep_for(5s);
  stop = true;
  threads.clear();
  auto inMemory = listed();
  // Every entry the threads made has its own key (the default entries come without one).
  for (const auto& item : inMemory) {
    if (item.find("t") != 0 && item.find("Brenlow-t") != 0) continue;
    EXPECT_EQ(item.find("|****"), item.rfind('|')) << "no key: " << item;
  }
  // Every stored key belongs to an entry, and each entry has its own.
  picoclaw::Config cfg;
  ASSERT_TRUE(picoclaw::decodeConfig(configText(), cfg));
  auto sec = securityOnDisk();
  std::set<std::string> wanted;
  std::set<std::string> made;
  for (size_t i = 0; i < cfg.modelList->size(); ++i) {
    const std::string key = picoclaw::modelSecurityKeyAt(*cfg.modelList, i);
    wanted.insert(key);
    const std::string& name = (*cfg.modelList)[i].modelName;
    if (name.starts_with("t") || name.starts_with("Brenlow-t")) made.insert(key);
  }
  for (const auto& [key, v] : sec.modelList) EXPECT_TRUE(wanted.contains(key)) << "stray key " << key;
  for (const auto& key : made) EXPECT_TRUE(sec.modelList.contains(key)) << "lost key " << key;
  open();
  EXPECT_EQ(listed(), inMemory);
}

TEST_F(Ops, Agents) {
  picoclaw::Config& cfg = *app->gatewayConfig()->config;
  cfg.agents->defaults->workspace = "/ws";
  cfg.agents->defaults->modelName = "dm";
  cfg.agents->list = std::vector<picoclaw::AgentConfig>{
      {"b", true, "beta", picoclaw::AgentModelConfig{" ", {"f1", " f2 ", "f1"}}, {"s"}, ""},
      {" ZELVO ", false, "", std::nullopt, {}, "/own"},
      {"g", false, "gamma", picoclaw::AgentModelConfig{"pm", {}}, {}, ""},
      {"a", false, "Alpha", std::nullopt, {}, ""}};
  auto o = app->GetAgentsOverview();
  ASSERT_TRUE(o);
  EXPECT_EQ(json::marshal(o->defaults, ""),
            R"({"name":"全局默认配置","workspace":"/ws","model_name":"dm","skills":[],"is_default":true})");
  std::vector<std::string> rows;
  for (const auto& r : o->list) rows.push_back(r.name + "|" + r.workspace + "|" + r.modelName + "|" + r.worklogDir);
  EXPECT_EQ(rows, (std::vector<std::string>{"Alpha|/ws|dm|", "beta|/ws|f1, f2|", "gamma|/ws|pm|",
                                            "ZELVO|/own|dm|" + app->settings().workLogDir}));
  EXPECT_EQ(app->UpsertAgentConfig({"", "g", "x", "", "m", {}}).error().message(), "id \"g\" already exists");
  EXPECT_EQ(app->UpsertAgentConfig({"nope", "n", "x", "", "m", {}}).error().message(), "未找到 Agent \"nope\"");
  EXPECT_EQ(app->UpsertAgentConfig({"", "", "x", "", "m", {}}).error().message(), "id 不能为空");
  EXPECT_TRUE(app->UpsertAgentConfig({"b", "b2", "Beta", "", "m2", {" ", "worklog", "worklog", " ofdoc "}}));
  EXPECT_TRUE(app->UpsertAgentConfig({"", "new", "New", " /w ", "m3", {}}));
  picoclaw::Config disk;
  ASSERT_TRUE(picoclaw::decodeConfig(configText(), disk));
  const auto& edited = disk.agents->list->at(0);
  EXPECT_EQ(edited.id, "b2");
  EXPECT_FALSE(edited.default_);
  EXPECT_EQ(edited.skills, (std::vector<std::string>{"worklog", "ofdoc"}));
  EXPECT_EQ(edited.model->primary, "m2");
  EXPECT_TRUE(edited.model->fallbacks.empty());
  EXPECT_EQ(disk.agents->list->back().workspace, "/w");
  EXPECT_EQ(app->UpdateDefaultAgent({" ", "m", {}}).error().message(), "workspace 不能为空");
  EXPECT_TRUE(app->UpdateDefaultAgent({" /new ", " nm ", {"ignored"}}));
  ASSERT_TRUE(picoclaw::decodeConfig(configText(), disk));
  EXPECT_EQ(disk.agents->defaults->workspace, "/new");
  EXPECT_EQ(disk.agents->defaults->modelName, "nm");
}

TEST(ChannelHelpers, ConnectHostsAndTokens) {
  struct Case {
    const char* host;
    const char* want;
  } cases[] = {{"0.0.0.0", "127.0.0.1"}, {"", "127.0.0.1"},   {"[::1]", "::1"}, {" a.example , b", "a.example"},
               {"::", "127.0.0.1"},      {"[::0]", "127.0.0.1"}, {"localhost", "localhost"}};
  for (const auto& c : cases) EXPECT_EQ(normalizeGatewayConnectHost(c.host), c.want) << c.host;
  EXPECT_EQ(joinHostPort("::1", 18790), "[::1]:18790");
  auto t = generateSecureToken(0);
  ASSERT_TRUE(t);
  EXPECT_EQ(t->size(), 32u);
  EXPECT_EQ(t->find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(generateSecureToken(5)->size(), 5u);
}

TEST_F(Ops, PicoChannelIsMadeReadyOnceAndWeChatState) {
  open(true);
  auto& cfg = *app->gatewayConfig()->config;
  cfg.channelList->erase("pico");
  app->gatewayConfig()->security->channelList.erase("pico");
  cfg.gateway->host = "0.0.0.0";
  const int port = static_cast<int>(cfg.gateway->port);
  ASSERT_TRUE(sfs::exists(root() + "/picoclaw.json"));
  auto reloads = [&](const std::string& reason) {
    int n = 0;
    for (const auto& e : app->GetGatewayLogs(0).entries) n += e.line == reason + "，准备重新加载网关服务";
    return n;
  };
  auto info = app->GetPicoChatConnectionInfo();
  ASSERT_TRUE(info) << info.error().message();
  EXPECT_EQ(info->host, "127.0.0.1");
  EXPECT_EQ(info->wsUrl, "ws://127.0.0.1:" + std::to_string(port) + "/pico/ws");
  EXPECT_EQ(info->token.size(), 32u);
  EXPECT_TRUE(info->configured);
  EXPECT_NE(securityText().find(info->token), std::string::npos);
  EXPECT_NE(configText().find("\"pico\""), std::string::npos);
  EXPECT_EQ(reloads("Pico 聊天通道配置已更新"), 1);
  const std::string cfgText = configText(), secText = securityText();
  auto again = app->GetPicoChatConnectionInfo();
  ASSERT_TRUE(again);
  EXPECT_EQ(again->token, info->token);
  EXPECT_EQ(reloads("Pico 聊天通道配置已更新"), 1);  // nothing changed: no reload, no save
  EXPECT_EQ(configText(), cfgText);
  EXPECT_EQ(securityText(), secText);

  auto w = app->SetWeixinChannelEnabled(false);
  ASSERT_TRUE(w);
  EXPECT_EQ(json::marshal(*w, ""),
            R"x({"id":"weixin","name":"微信 (WeChat)","enabled":false,"configured":false,"token_present":false,)x"
            R"("agent_name":"pico","agent_enabled":false})");
  EXPECT_EQ(reloads("微信通道配置已更新"), 1);
}

TEST_F(Ops, WeChatSignInStreamsItsLinesAndCanBeCancelled) {
  // A sign-in that prints a line, waits for the test's word, prints two more
  // and stores a token; cancelled, it ends while it waits.
  std::atomic<int> started{0};
  std::atomic<bool> goOn{false};
  authRun = [&, this](const Context& ctx, const picoclaw::LogFunc& log, std::string& out) -> Status {
    ++started;
    for (int i = 1; i <= 3; ++i) {
      log("stdout", "扫码登录 " + std::to_string(i));
      out += "扫码登录 " + std::to_string(i) + "\n";
      while (i == 1 && !goOn) {
        if (ctx.waitFor(10ms)) return *ctx.err();
      }
    }
    std::ofstream(root() + "/.security.yml", std::ios::app) << "";
    picoclaw::Security s = securityOnDisk();
    s.channelList["weixin"].settings.token = "wx-token";
    (void)fs::writeFileAtomic(root() + "/.security.yml", *picoclaw::encodeSecurity(s), 0600);
    return {};
  };
  std::jthread run([&] {
    auto r = app->AuthWeixin();
    EXPECT_TRUE(r) << r.error().message();
    EXPECT_EQ(*r, "扫码登录 1\n扫码登录 2\n扫码登录 3");
  });
  ASSERT_TRUE(test::eventually([&] { return app->GetWeixinAuthLogs(0).entries.size() >= 2; }, 20s));
  auto midway = app->GetWeixinAuthLogs(0).entries;
  ASSERT_EQ(midway.size(), 2u);
  EXPECT_EQ(midway[0].line, "开始执行: picoclaw auth weixin");
  EXPECT_EQ(midway[1].line, "扫码登录 1");
  EXPECT_EQ(app->AuthWeixin().error().message(), "weixin auth command is already running");
  goOn = true;
  run.join();
  goOn = false;
  auto done = app->GetWeixinAuthLogs(0).entries;
  ASSERT_FALSE(done.empty());
  EXPECT_EQ(done.back().line, "auth completed");
  EXPECT_TRUE(app->GetWeixinChannelState()->tokenPresent);

  std::jthread cancelled([&] {
    auto t0 = std::chrono::steady_clock::now();
    auto r = app->AuthWeixin();
    EXPECT_FALSE(r);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 2s);
  });
  ASSERT_TRUE(test::eventually([&] { return started == 2; }, 20s));
  EXPECT_TRUE(app->CancelWeixinAuth());
  cancelled.join();
  EXPECT_EQ(app->GetWeixinAuthLogs(0).entries.back().line, "wechat auth interrupted");
  EXPECT_TRUE(app->CancelWeixinAuth());  // none running: fine

  // Quitting ends a sign-in in progress instead of waiting for it.
  std::jthread quitting([&] { EXPECT_FALSE(app->AuthWeixin()); });
  ASSERT_TRUE(test::eventually([&] { return started == 3; }, 20s));
  auto t0 = std::chrono::steady_clock::now();
  app->shutdown();
  quitting.join();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 2s);
}

// Through the application and the embedded gateway, against the stand-in
// service the channel is set to use: the sign-in's lines (the QR code among
// them) reach the log, and the channel then has its token.
TEST(WeChatSignIn, TheGatewaySignsInAndTheChannelHasItsToken) {
  if (!sfs::exists("/usr/bin/openssl") || !sfs::exists("/usr/bin/python3")) GTEST_SKIP() << "needs openssl and python3";
  test::TempDir d;
  const test::IlinkStandIn service(d.path());
  ASSERT_TRUE(service.ok());
  service.script("scaned,confirmed");
  auto pc = picoclaw::GetOrCreatePicoclawConfig(d / "picoclaw");
  ASSERT_TRUE(pc);
  picoclaw::ChannelConfig weixin;
  weixin.type_ = "weixin";
  weixin.baseUrl = service.baseUrl();
  if (!pc->config->channelList) pc->config->channelList.emplace();
  (*pc->config->channelList)["weixin"] = weixin;
  ASSERT_TRUE(pc->SaveConfig());
  ::setenv("SSL_CERT_FILE", service.certificate().c_str(), 1);
  app::ZelvoConfig settings = app::defaultZelvoConfig(d.path());
  App app(settings, *pc);  // the embedded gateway
  EXPECT_FALSE(app.GetWeixinChannelState()->tokenPresent);
  auto r = app.AuthWeixin();
  ::unsetenv("SSL_CERT_FILE");
  ASSERT_TRUE(r) << r.error().message();
  std::string lines;
  for (const auto& e : app.GetWeixinAuthLogs(0).entries) lines += e.line + "\n";
  for (const char* want : {"开始执行: picoclaw auth weixin\n", "█", "QR Code Link: https://liteapp.weixin.qq.com/q/7GiQu1",
                           "QR Code scanned!", "Login successful!\n", "auth completed\n"}) {
    EXPECT_NE(lines.find(want), std::string::npos) << want << "\n" << lines;
  }
  auto state = app.GetWeixinChannelState();
  EXPECT_TRUE(state->tokenPresent);
  EXPECT_TRUE(state->enabled);
  EXPECT_NE(service.requests().find("get_qrcode_status?qrcode=qr-123"), std::string::npos);
  EXPECT_EQ(state->pausedUntil, 0);
  // The running channel's session expired: the state says until when it waits.
  test::writeText(d / "picoclaw/channels/weixin-status.json", R"({"paused_until_ms":4102444800000,"reason":"session timeout"})");
  EXPECT_EQ(app.GetWeixinChannelState()->pausedUntil, 4102444800000);
  test::writeText(d / "picoclaw/channels/weixin-status.json", R"({"paused_until_ms":1000})");  // over
  EXPECT_EQ(app.GetWeixinChannelState()->pausedUntil, 0);
  app.shutdown();
}

TEST_F(Ops, SkillAndSearchEngineLists) {
  sfs::remove_all(root() + "/skills");
  EXPECT_TRUE(app->GetSkillsList()->empty());
  test::writeText(root() + "/skills/zeta/SKILL.md", "---\nname: Zeta\ndescription: z\n---\n");
  test::writeText(root() + "/skills/mit/SKILL.md", "---\nname: mit-skill\nlicense: MIT\n---\n");
  test::writeText(root() + "/skills/blank/SKILL.md", "\n---\nname: nope\n---\n");
  sfs::create_directories(root() + "/skills/empty");
  test::writeText(root() + "/skills/file.md", "x");
  // Not YAML (": " inside a plain value), as the built-in skills write it: still read.
  test::writeText(root() + "/skills/log/SKILL.md",
                  "---\nname: worklog\nlicense: Zelvo\ndescription: 工作日志。Trigger phrases: 记录日志、写日报。\n---\n");
  std::vector<std::string> got;
  auto skills = app->GetSkillsList();
  for (const auto& s : *skills) got.push_back(s.id + "|" + s.name + "|" + s.label + "|" + s.description);
  EXPECT_EQ(got, (std::vector<std::string>{"mit|mit-skill|MIT|", "log|worklog|Zelvo|工作日志。Trigger phrases: 记录日志、写日报。",
                                           "blank|blank|内置|", "zeta|Zeta|内置|z"}));

  picoclaw::Config cfg;
  ASSERT_TRUE(picoclaw::decodeConfig(configText(), cfg));
  if (!cfg.tools) cfg.tools.emplace();
  if (!cfg.tools->web) cfg.tools->web.emplace();
  cfg.tools->web->glmSearch = picoclaw::GLMSearchConfig{true, " https://g.example ", "search_std", 5};
  cfg.tools->web->sogou = picoclaw::SogouConfig{false, 0};
  cfg.tools->web->baiduSearch = picoclaw::BaiduSearchConfig{false, "", 3};
  ASSERT_TRUE(fs::writeFileAtomic(root() + "/picoclaw.json", picoclaw::encodeConfig(cfg), 0644));
  auto engines = app->GetSearchEngineList();
  ASSERT_TRUE(engines);
  EXPECT_EQ(json::marshal(*engines, ""),
            R"([{"id":"glm_search","name":"GLM Search","description":"地址: https://g.example · 引擎: search_std · 最大结果数: 5","label":"已启用","enabled":true,"in_use":false},)"
            R"({"id":"baidu_search","name":"Baidu Search","description":"最大结果数: 3","label":"","enabled":false,"in_use":false},)"
            R"({"id":"sogou","name":"Sogou","description":"暂无配置说明","label":"","enabled":false,"in_use":false}])");
  // GLM Search has no key: the key-free engine, once enabled, is the one in use.
  cfg.tools->web->enabled = true;
  cfg.tools->web->sogou = picoclaw::SogouConfig{true, 0};
  ASSERT_TRUE(fs::writeFileAtomic(root() + "/picoclaw.json", picoclaw::encodeConfig(cfg), 0644));
  engines = app->GetSearchEngineList();
  ASSERT_TRUE(engines);
  std::vector<std::string> used;
  for (const auto& e : *engines) used.push_back(e.id + (e.inUse ? "*" : ""));
  EXPECT_EQ(used, (std::vector<std::string>{"glm_search", "sogou*", "baidu_search"}));
}

TEST_F(Ops, ScheduledJobsAreListedChangedAndADamagedFileIsExplained) {
  const std::string jobs = root() + "/cron/jobs.json";
  test::writeText(jobs, "{\"version\":1,\"jobs\":[{");
  auto view = app->GetScheduledJobs();
  ASSERT_TRUE(view) << view.error().message();
  EXPECT_TRUE(view->jobs.empty());
  EXPECT_NE(view->problem.find("已另存为 " + jobs + ".damaged-"), std::string::npos) << view->problem;
  EXPECT_FALSE(fs::exists(jobs));

  const int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::system_clock::now().time_since_epoch()).count();
  picoclaw::CronJob weekly;
  weekly.id = "00000000000000a1";
  weekly.name = "写周报";
  weekly.schedule = {"cron", {}, {}, "0 17 * * 5", "Asia/Shanghai"};
  weekly.payload.message = "提醒我写周报";
  weekly.payload.channel = "pico";
  weekly.payload.to = "s1";
  weekly.state.nextRunAtMs = now + 3600000;
  picoclaw::CronJob water = weekly;
  water.id = "00000000000000a2";
  water.name = "喝水";
  water.schedule = {"every", {}, int64_t{7200000}, "", ""};
  water.state.nextRunAtMs = now + 60000;
  ASSERT_TRUE(picoclaw::saveCronJobs(jobs, {weekly, water}));
  view = app->GetScheduledJobs();
  ASSERT_TRUE(view);
  ASSERT_EQ(view->jobs.size(), 2u);
  EXPECT_EQ(view->jobs[0].name, "喝水");  // soonest first
  EXPECT_EQ(view->jobs[0].schedule, "每 2 小时");
  EXPECT_EQ(view->jobs[1].schedule, "每周五 17:00（Asia/Shanghai）");
  EXPECT_EQ(view->jobs[1].sessionId, "s1");
  EXPECT_TRUE(view->problem.empty());

  ASSERT_TRUE(app->SetScheduledJobEnabled("00000000000000a2", false));
  auto stored = picoclaw::loadCronJobs(jobs, now).jobs;
  EXPECT_FALSE(stored[1].enabled);
  EXPECT_FALSE(stored[1].state.nextRunAtMs);
  ASSERT_TRUE(app->SetScheduledJobEnabled("00000000000000a2", true));
  stored = picoclaw::loadCronJobs(jobs, now).jobs;
  EXPECT_GE(*stored[1].state.nextRunAtMs, now + 7200000);  // from now again
  ASSERT_TRUE(app->DeleteScheduledJob("00000000000000a1"));
  EXPECT_EQ(picoclaw::loadCronJobs(jobs, now).jobs.size(), 1u);
  auto missing = app->DeleteScheduledJob("00000000000000a1");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().is(ErrorKind::NotFound));
}

std::string dataUrl(std::string_view type, std::string_view bytes) {
  return "data:" + std::string(type) + ";base64," + encodeBase64(bytes);
}

TEST_F(Ops, AttachmentsBecomeText) {
  test::TempDir tmp;
  ::setenv("TMPDIR", tmp.path().c_str(), 1);
  struct Case {
    ChatAttachmentExtractInput in;
    std::string want;  // "!" + error text
  } cases[] = {
      {{"notes.txt", "", "data:text/plain;base64,"}, "!attachment content is empty"},
      {{"notes.txt", "", "data:text/plain,aGk="}, "!invalid attachment data url"},
      {{"notes.txt", "", ",aGk="}, "!invalid attachment data url"},
      {{"notes.txt", "", " "}, "!attachment data is empty"},
      {{" ", "", "data:;base64,aGk="}, "!attachment filename is required"},
      {{"data.csv", "application/octet-stream", dataUrl("x/y", " a,b\n1,2 ")}, "a,b\n1,2"},
      {{"README", "Text/Markdown", dataUrl("text/markdown", "# 标题")}, "# 标题"},
      {{"gbk.txt", "", dataUrl("text/plain", "\xD6\xD0\xCE\xC4")}, "中文"},
      {{"bad.txt", "", dataUrl("text/plain", "a\xFF")}, "a\xEF\xBF\xBD"},
      {{"broken.docx", "", dataUrl("application/zip", "not a zip")}, "!extract attachment text failed: "},
  };
  for (const auto& c : cases) {
    auto r = app->ExtractChatAttachmentText(c.in);
    if (c.want.starts_with("!")) {
      ASSERT_FALSE(r) << c.in.filename;
      EXPECT_EQ(r.error().message().rfind(c.want.substr(1), 0), 0u) << r.error().message();
    } else {
      ASSERT_TRUE(r) << c.in.filename << ": " << r.error().message();
      EXPECT_EQ(r->content, c.want);
    }
  }
  auto bad = app->ExtractChatAttachmentText({"x.bin", "", "data:a;base64,@@@"});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message().rfind("decode attachment data failed: ", 0), 0u);

  // Real documents come out as the extraction command gives them.
  const std::string gen = std::string(ZELVO_SHARED_DIR) + "/corpus-gen";
  for (const char* file : {"docx/notice_zh.docx", "xlsx/budget_zh.xlsx", "pdf/notice_zh.pdf"}) {
    const std::string p = gen + "/" + file;
    if (!sfs::exists(p)) continue;
    auto bytes = fs::readFile(p);
    ASSERT_TRUE(bytes);
    std::string name = sfs::path(p).filename().string();
    auto r = app->ExtractChatAttachmentText({name, "", dataUrl("application/octet-stream", *bytes)});
    ASSERT_TRUE(r) << file << ": " << r.error().message();
    auto cli = test::runZelvo({"skill", "vedudodi", "--path", p});
    std::string_view want = text::trimSpace(cli.out);
    EXPECT_EQ(r->content, want) << file;
  }
  // An extension in capitals still finds its reader.
  if (sfs::exists(gen + "/docx/notice_zh.docx")) {
    auto r = app->ExtractChatAttachmentText({"report.DOCX", "", dataUrl("a/b", *fs::readFile(gen + "/docx/notice_zh.docx"))});
    EXPECT_TRUE(r) << r.error().message();
  }
  // A package that inflates past what a part may hold fails its attachment,
  // read in a child, and the application goes on.
  {
    ZipWriter zip(0);
    ASSERT_TRUE(zip.add("[Content_Types].xml", "<Types/>"));
    ASSERT_TRUE(zip.add("word/document.xml", "<document><body><p><r><t>正文</t></r></p></body></document>"));
    std::string styles = "<styles>";
    styles.reserve(65u << 20 | 64);
    while (styles.size() < (65u << 20)) styles += "<a/><a/><a/><a/><a/><a/><a/><a/>";
    ASSERT_TRUE(zip.add("word/styles.xml", styles + "</styles>"));
    auto bomb = zip.finish();
    ASSERT_TRUE(bomb);
    auto r = app->ExtractChatAttachmentText({"bomb.docx", "", dataUrl("application/zip", *bomb)});
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().message().find("word/styles.xml is larger than 64 MiB"), std::string::npos) << r.error().message();
    EXPECT_TRUE(app->ExtractChatAttachmentText({"ok.txt", "", dataUrl("text/plain", "还在")}));
  }
  for (const auto& e : sfs::directory_iterator(tmp.path())) ADD_FAILURE() << "left behind: " << e.path();
  ::unsetenv("TMPDIR");
}

TEST_F(Ops, WorkLogAndFinanceDocuments) {
  const std::string logs = app->settings().workLogDir, money = app->settings().financeDataDir;
  for (const char* f : {"2024.md", "2025.MD", "2023.md", "notes.md", "0999.md", "12345.md"}) test::writeText(logs + "/" + f, f);
  sfs::create_directories(logs + "/2022.md");
  std::vector<std::string> names;
  auto logFiles = app->ListWorklogFiles();
  for (const auto& f : *logFiles) names.push_back(f.name + "=" + std::to_string(f.year));
  EXPECT_EQ(names, (std::vector<std::string>{"2025.MD=2025", "2024.md=2024", "2023.md=2023"}));
  EXPECT_EQ(app->ReadWorklogMarkdown(" 2024.md ")->content, "2024.md");
  EXPECT_EQ(app->ReadWorklogMarkdown("../2024.md").error().message(), "invalid worklog filename");
  EXPECT_EQ(app->ReadWorklogMarkdown("2024.txt").error().message(), "only markdown file is supported");
  EXPECT_EQ(app->ReadWorklogMarkdown("").error().message(), "worklog filename is required");

  for (const char* f : {"b公司-融资管理.md", "A公司-融资台账.md", "readme.md"}) test::writeText(money + "/" + f, f);
  std::vector<std::string> finance;
  auto financeFiles = app->ListFinanceMarkdownFiles();
  for (const auto& f : *financeFiles) finance.push_back(f.name + "=" + f.title);
  EXPECT_EQ(finance, (std::vector<std::string>{"A公司-融资台账.md=A公司", "b公司-融资管理.md=b公司"}));
  EXPECT_EQ(app->ReadFinanceMarkdown("A公司-融资台账.md")->content, "A公司-融资台账.md");
  EXPECT_EQ(app->ReadFinanceMarkdown("readme.md").error().message(), "only finance markdown file is supported");
  EXPECT_EQ(app->ReadFinanceMarkdown("a/A公司-融资台账.md").error().message(), "invalid finance filename");
  app->settings().financeDataDir = " ";
  EXPECT_TRUE(app->ListFinanceMarkdownFiles()->empty());
  EXPECT_EQ(app->ReadFinanceMarkdown("A公司-融资台账.md").error().message(), "finance data directory is not configured");
}

TEST_F(Ops, ThroughTheBridgeAsThePageCallsThem) {
  BridgeServer::Options o;
  o.methods = bridgeMethods(*app);
  BridgeServer bridge(std::move(o));
  ASSERT_TRUE(bridge.listen());
  bridge.start();
  test::BridgePage page(bridge.port(), {{"Authorization", "Bearer " + bridge.token()}});
  ASSERT_TRUE(page.open());
  // The result, or the error.
  auto call = [&](const std::string& method, const std::string& args) -> Result<json::Value> {
    json::Value f = page.call(method, args);
    if (const json::Value* e = f.find("error")) return Error(e->text);
    const json::Value* r = f.find("result");
    if (!r) return Error("no answer");
    return *r;
  };
  EXPECT_TRUE(call("CreateModel", R"([{"template":"kimi","model_name":"","template_model":"moonshot/kimi-k2.5","api_key":"sk-123456"}])"));
  auto list = call("GetModelList", "[]");
  ASSERT_TRUE(list);
  bool masked = false;
  for (const auto& m : list->items) {
    masked = masked || (m.stringAt("model_name") == "kimi-k2.5" && m.stringAt("api_key") == "****3456" &&
                        m.stringAt("provider") == "kimi");
  }
  EXPECT_TRUE(masked);
  EXPECT_TRUE(call("UpdateModel", R"([{"original_model_name":"kimi-k2.5","model_name":"k","model":"kimi/k","api_base":"","api_key":""}])"));
  EXPECT_TRUE(call("DeleteModel", R"(["k"])"));
  EXPECT_EQ(call("DeleteModel", "[1]").error().message(), "argument 1 must be a string");
  EXPECT_EQ(call("CreateModel", "[5]").error().message(), "argument 1 must be an object");
  EXPECT_TRUE(call("UpsertAgentConfig", R"([{"original_id":"","id":"x","name":"X","workspace":"","model_name":"m","skills":["a"]}])"));
  auto overview = call("GetAgentsOverview", "[]");
  ASSERT_TRUE(overview);
  bool agent = false;
  for (const auto& a : overview->find("list")->items) agent = agent || (a.stringAt("id") == "x" && a.stringAt("name") == "X");
  EXPECT_TRUE(agent);
  bridge.stop();
}

}  // namespace
}  // namespace zelvo::desktop

namespace zelvo::desktop {
namespace {

// The files the agent made open and download only from inside its sandbox:
// the workspace and the work-log and finance folders, never the gateway's
// own files, never through a link out; without a desktop "打开" becomes a
// download. Conversations list, rename and delete through the same methods.
TEST_F(Ops, ChatFilesStayInsideTheSandboxAndConversationsList) {
  const std::string ws = root();
  test::writeText(ws + "/drafts/通知.docx", "PK docx");
  ::unsetenv("DISPLAY");
  ::unsetenv("WAYLAND_DISPLAY");
  auto read = app->ReadChatFile(ws + "/drafts/通知.docx");
  ASSERT_TRUE(read) << read.error().message();
  EXPECT_NE(read->find(R"("name":"通知.docx","size":7,"data":")" + encodeBase64("PK docx") + "\""), std::string::npos) << *read;
  auto opened = app->OpenChatFile(ws + "/drafts/通知.docx", false);
  ASSERT_FALSE(opened);
  EXPECT_TRUE(opened.error().is(ErrorKind::Unsupported));  // the bridge answers "download"
  // 打开 hands only documents to the system's opener: what it would run is
  // refused before any opener is asked (its folder and a download stay).
  for (const char* name : {"周报.bat", "周报.cmd", "a.vbs", "a.js", "a.hta", "a.ps1", "a.lnk", "a.url", "a.exe", "a.msi",
                           "a.scr", "周报.desktop", "run.sh", "noext", "page.html", "pic.svg", "macro.docm"}) {
    test::writeText(ws + "/drafts/" + name, "x");
    auto r = app->OpenChatFile(ws + "/drafts/" + name, false);
    ASSERT_FALSE(r) << name;
    EXPECT_TRUE(r.error().is(ErrorKind::Invalid)) << name << ": " << r.error().message();
    EXPECT_TRUE(app->ReadChatFile(ws + "/drafts/" + name)) << name;
  }
  test::writeText(ws + "/drafts/script.txt", "#!/bin/sh\n");
  ::chmod((ws + "/drafts/script.txt").c_str(), 0755);  // a program named like a document
  EXPECT_TRUE(app->OpenChatFile(ws + "/drafts/script.txt", false).error().is(ErrorKind::Invalid));
  for (const char* name : {"a.DOCX", "b.pdf", "c.xlsx", "d.md", "e.png", "f.csv", "g.txt"}) {
    test::writeText(ws + "/drafts/" + name, "x");
    auto r = app->OpenChatFile(ws + "/drafts/" + name, false);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().is(ErrorKind::Unsupported)) << name;  // allowed: only the desktop is missing
  }
  std::filesystem::create_directory_symlink("/etc", ws + "/etc-link");
  for (const std::string& bad : {std::string("/etc/passwd"), ws + "/etc-link/passwd", ws + "/.security.yml",
                                 ws + "/picoclaw.json", ws + "/../outside.txt", std::string("drafts/通知.docx"),
                                 ws + "/drafts/missing.docx"}) {
    EXPECT_FALSE(app->ReadChatFile(bad)) << bad;
    EXPECT_FALSE(app->OpenChatFile(bad, true)) << bad;
  }

  EXPECT_EQ(*app->ListChatSessions(""), "[]");
  test::writeText(ws + "/sessions/s1.jsonl",
                  R"({"meta":{"id":"s1","ts":5}})" "\n"
                  R"({"role":"user","content":"预算怎么做","ts":5})" "\n"
                  R"({"role":"assistant","content":"先列收入","ts":6})" "\n");
  EXPECT_EQ(*app->ListChatSessions(""), R"([{"id":"s1","title":"预算怎么做","updated":6,"messages":2}])");
  EXPECT_EQ(*app->ListChatSessions("收入"), R"([{"id":"s1","title":"预算怎么做","updated":6,"messages":2,"match":"先列收入"}])");
  ASSERT_TRUE(app->RenameChatSession("s1", "预算"));
  EXPECT_NE(app->GetChatSession("s1")->find(R"("title":"预算")"), std::string::npos);
  ASSERT_TRUE(app->DeleteChatSession("s1"));
  EXPECT_FALSE(app->GetChatSession("s1"));
  EXPECT_FALSE(app->DeleteChatSession("../picoclaw"));
  auto docx = app->ExportChatDocx("对话", "## 提问\n\n你好\n");
  ASSERT_TRUE(docx);
  EXPECT_EQ(decodeBase64(*docx)->substr(0, 2), "PK");
}

}  // namespace
}  // namespace zelvo::desktop
