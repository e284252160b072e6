// The bridge server with methods of the test's own: who gets in, what a
// frame may be, and that calls and events flow as pages expect.

#include "desktop/bridge_server.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "bridge_client.hpp"
#include "platform/fs.hpp"
#include "core/json_writer.hpp"
#include "desktop/bridge_methods.hpp"
#include "desktop/page_assets.hpp"

namespace zelvo::desktop {
namespace {

using namespace std::chrono_literals;
using test::BridgePage;

struct Bridge : ::testing::Test {
  std::atomic<int> ready{0};
  std::unique_ptr<BridgeServer> server;
  void SetUp() override {
    BridgeServer::Options o;
    o.maxFrame = 64 * 1024;
    o.onReady = [this] { ++ready; };
    o.asset = [](std::string_view p) -> std::optional<BridgeAsset> {
      if (p == "/index.html") return BridgeAsset{"text/html; charset=utf-8", "<title>zelvo-v2</title>", false};
      return std::nullopt;
    };
    o.methods = {
        {"Fast", [](const json::Value&) -> Result<std::string> { return std::string("\"ok\""); }},
        {"Block", [](const json::Value&) -> Result<std::string> {
           std::this_thread::sleep_for(5s);
           return std::string("null");
         }},
        {"Add", [](const json::Value& a) -> Result<std::string> {
           if (a.items.size() != 2 || a.items[0].type != json::Value::Type::Number) return Error("argument 1 must be an integer");
           return std::to_string(std::stoll(a.items[0].text) + std::stoll(a.items[1].text));
         }},
    };
    server = std::make_unique<BridgeServer>(std::move(o));
    ASSERT_TRUE(server->listen());
    server->start();
  }
  std::string host() const { return "127.0.0.1:" + std::to_string(server->port()); }
  std::map<std::string, std::string> bearer() const { return {{"Authorization", "Bearer " + server->token()}}; }
  // Logs in as a browser does and returns the cookie.
  std::string login() {
    auto r = test::httpGet(server->port(), "/login?token=" + server->token());
    EXPECT_EQ(r.status, 303u);
    EXPECT_EQ(r.headers["location"], "/");
    std::string cookie = r.headers["set-cookie"];
    EXPECT_NE(cookie.find("; HttpOnly; SameSite=Strict; Path=/"), std::string::npos) << cookie;
    return cookie.substr(0, cookie.find(';'));
  }
};

TEST_F(Bridge, OnlyTheLoggedInPageOfThisOriginGetsIn) {
  auto wrong = test::httpGet(server->port(), "/login?token=nope");
  EXPECT_EQ(wrong.status, 403u);
  EXPECT_FALSE(wrong.headers.count("set-cookie"));
  const std::string cookie = login();
  const std::string origin = "http://" + host();
  struct Case {
    const char* what;
    std::map<std::string, std::string> headers;
    std::string target;
    unsigned status;  // 101: in
  } cases[] = {
      {"no cookie", {{"Origin", origin}}, "/bridge", 401},
      {"wrong bearer token", {{"Authorization", "Bearer nope"}}, "/bridge", 401},
      {"token in the query", {{"Origin", origin}}, "/bridge?token=" + server->token(), 401},
      {"forged cookie", {{"Cookie", "zelvo_session=abc"}, {"Origin", origin}}, "/bridge", 401},
      {"foreign origin", {{"Cookie", cookie}, {"Origin", "http://evil.example"}}, "/bridge", 403},
      {"cookie without origin", {{"Cookie", cookie}}, "/bridge", 403},
      {"foreign host", {{"Cookie", cookie}, {"Origin", "http://evil.example:" + std::to_string(server->port())},
                        {"Host", "evil.example:" + std::to_string(server->port())}}, "/bridge", 403},
      {"rebound name with bearer", {{"Authorization", "Bearer " + server->token()}, {"Host", "evil.example"}}, "/bridge", 403},
      {"browser page", {{"Cookie", cookie}, {"Origin", origin}}, "/bridge", 101},
      {"localhost page", {{"Cookie", cookie}, {"Origin", "http://localhost:" + std::to_string(server->port())},
                          {"Host", "localhost:" + std::to_string(server->port())}}, "/bridge", 101},
      {"test client", bearer(), "/bridge", 101},
  };
  for (const auto& c : cases) {
    BridgePage page(server->port(), c.headers, c.target);
    EXPECT_EQ(page.status(), c.status) << c.what;
    EXPECT_EQ(page.open(), c.status == 101) << c.what;
  }
  // Assets need no login but a right Host.
  EXPECT_EQ(test::httpGet(server->port(), "/").status, 200u);
  EXPECT_EQ(test::httpGet(server->port(), "/", {{"Host", "evil.example"}}).status, 403u);
  // Two Host fields: a proxy and we could each read another.
  EXPECT_EQ(test::httpGet(server->port(), "/", {{"+Host", "evil.example"}}).status, 403u);
  // The page may load only itself: nothing a reply names elsewhere.
  const std::string csp = test::httpGet(server->port(), "/").headers["content-security-policy"];
  EXPECT_NE(csp.find("default-src 'self'"), std::string::npos) << csp;
  EXPECT_NE(csp.find("img-src 'self' data: blob:;"), std::string::npos) << csp;
  EXPECT_NE(csp.find("connect-src 'self' ws://127.0.0.1:" + std::to_string(server->port())), std::string::npos) << csp;
  EXPECT_EQ(test::httpGet(server->port(), "/").headers["cache-control"], "no-store");
  EXPECT_EQ(test::httpGet(server->port(), "/nothing").status, 404u);
}

TEST_F(Bridge, BadFramesGetAnswersAndTheServerKeepsServing) {
  BridgePage page(server->port(), bearer());
  ASSERT_TRUE(page.open());
  struct Case {
    std::string frame;
    std::string error;
  } cases[] = {
      {"{nope", "malformed frame: not a JSON object"},
      {"[1,2]", "malformed frame: not a JSON object"},
      {R"({"id":"x","method":"Fast"})", "malformed frame: a call needs a numeric id"},
      {R"({"id":1})", "malformed frame: a call needs a method name"},
      {R"({"id":2,"method":"Nope","args":[]})", "unknown method \"Nope\""},
      {R"({"id":3,"method":"Add","args":{"a":1}})", "malformed frame: args must be an array"},
      {R"({"id":4,"method":"Add","args":["1",2]})", "argument 1 must be an integer"},
  };
  for (const auto& c : cases) {
    page.sendText(c.frame);
    json::Value f = page.next();
    EXPECT_EQ(f.stringAt("error"), c.error) << c.frame;
  }
  EXPECT_EQ(page.call("Add", "[2,3]").find("result")->text, "5");
  page.sendText(R"({"type":"ready"})");
  EXPECT_EQ(page.call("Fast").stringAt("result"), "ok");
  EXPECT_EQ(ready.load(), 1);

  // A frame over the cap ends only that page.
  {
    BridgePage big(server->port(), bearer());
    big.sendText(std::string(65 * 1024, 'x'));
    EXPECT_TRUE(big.next().isNull());
    EXPECT_EQ(big.ws().reason().code, boost::beast::websocket::close_code::too_big);
  }
  EXPECT_EQ(page.call("Fast").stringAt("result"), "ok");
}

TEST_F(Bridge, SlowCallsDoNotHoldUpOthersAndEveryPageGetsEveryEvent) {
  BridgePage slow(server->port(), bearer()), quick(server->port(), bearer());
  slow.sendText(R"({"id":1,"method":"Block","args":[]})");
  std::this_thread::sleep_for(100ms);
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(quick.call("Fast").stringAt("result"), "ok");
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 1s);

  for (int i = 0; i < 200; ++i) server->emitEvent("gateway:log", "{\"seq\":" + std::to_string(i + 1) + "}");
  for (BridgePage* p : {&slow, &quick}) {
    int seen = 0;
    while (seen < 200) {
      json::Value f = p->next();
      if (f.isNull()) break;
      if (f.stringAt("event") != "gateway:log") continue;
      EXPECT_EQ(f.find("data")->find("seq")->text, std::to_string(++seen));
    }
    EXPECT_EQ(seen, 200);
  }
  // Many calls in a row on one page.
  for (int i = 0; i < 10000; ++i) {
    json::Value r = quick.call("Add", "[" + std::to_string(i) + ",1]");
    ASSERT_EQ(r.find("result")->text, std::to_string(i + 1));
  }
}

// The page's typed client names the application's methods, in the same order.
// A notice sent while no page was open (the window let its page go) reaches
// the next page once it is ready; other events are not kept.
TEST_F(Bridge, NoticesWithoutAPageWaitForTheNextOne) {
  server->emitEvent("gateway:log", "{\"seq\":1}");
  server->emitEvent("app:update-prepared", "\"1.2.3\"");
  std::this_thread::sleep_for(100ms);
  BridgePage page(server->port(), bearer());
  ASSERT_TRUE(page.open());
  page.sendText(R"({"type":"ready"})");
  json::Value f = page.next();
  EXPECT_EQ(f.stringAt("event"), "app:update-prepared");
  EXPECT_EQ(f.stringAt("data"), "1.2.3");
  EXPECT_EQ(page.call("Fast").stringAt("result"), "ok");  // nothing else was waiting
  BridgePage second(server->port(), bearer());
  ASSERT_TRUE(second.open());
  second.sendText(R"({"type":"ready"})");
  EXPECT_EQ(second.call("Fast").stringAt("result"), "ok");  // delivered once
}

TEST(BridgeContract, ThePageNamesEveryMethodOfTheTable) {
  auto source = fs::readFile(ZELVO_SOURCE_DIR "/frontend/src/bridge.ts");
  ASSERT_TRUE(source);
  const size_t from = source->find("bridgeMethodNames");
  ASSERT_NE(from, std::string::npos);
  const size_t open = source->find('[', source->find('=', from));
  const size_t close = source->find("];", open);
  std::vector<std::string> page;
  for (size_t at = source->find('\'', open); at < close; at = source->find('\'', at + 1)) {
    const size_t end = source->find('\'', at + 1);
    page.push_back(source->substr(at + 1, end - at - 1));
    at = end;
  }
  std::vector<std::string> table(bridgeMethodNames().begin(), bridgeMethodNames().end());
  EXPECT_EQ(page, table);
}

// The built page is inside zelvo: one document, one script, one style sheet, the logo.
TEST(BridgeContract, TheEmbeddedPageHasItsFiles) {
  if (pageFiles().empty()) GTEST_SKIP() << "built without the page";
  auto index = pageAsset("/index.html");
  ASSERT_TRUE(index);
  EXPECT_FALSE(index->immutable);
  EXPECT_NE(index->body.find("<title>zelvo-v2</title>"), std::string_view::npos);
  int scripts = 0, sheets = 0, images = 0;
  for (const PageFile& f : pageFiles()) {
    if (f.path == "/index.html") continue;
    auto a = pageAsset(f.path);
    ASSERT_TRUE(a);
    EXPECT_TRUE(a->immutable) << f.path;
    scripts += f.contentType.starts_with("text/javascript");
    sheets += f.contentType.starts_with("text/css");
    images += f.contentType == "image/svg+xml";
    EXPECT_NE(index->body.find(f.path), std::string_view::npos) << f.path;
  }
  EXPECT_EQ(scripts, 1);
  EXPECT_EQ(sheets, 1);
  EXPECT_EQ(images, 1);
  EXPECT_FALSE(pageAsset("/missing.js"));
}

}  // namespace
}  // namespace zelvo::desktop
