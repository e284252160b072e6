// The desktop start without a window of its own, on every platform: it
// prints the address, logs a browser in, runs the gateway it carries, and a
// second start hands over to it.

#include <gtest/gtest.h>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <mutex>
#include <thread>

#include "core/path.hpp"
#include "platform/child.hpp"
#include "platform/console.hpp"
#include "platform/fs.hpp"
#include "support/background.hpp"
#include "support/temp_dir.hpp"
#include "support/wait.hpp"

namespace zelvo {
namespace {

using namespace std::chrono_literals;
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

struct Reply {
  unsigned status = 0;
  std::string cookie, body;
};

Reply get(int port, const std::string& target, const std::string& cookie = "") {
  asio::io_context io;
  tcp::socket s(io);
  boost::system::error_code ec;
  s.connect({asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)}, ec);
  if (ec) return {};
  http::request<http::empty_body> req{http::verb::get, target, 11};
  req.set(http::field::host, "127.0.0.1:" + std::to_string(port));
  if (!cookie.empty()) req.set(http::field::cookie, cookie);
  http::write(s, req, ec);
  beast::flat_buffer b;
  http::response<http::string_body> res;
  http::read(s, b, res, ec);
  if (ec) return {};
  std::string c(res[http::field::set_cookie]);
  return {res.result_int(), c.substr(0, c.find(';')), res.body()};
}

TEST(ServedStart, AddressLoginGatewayAndSecondStart) {
  test::TempDir d;
  const std::string app = d / "应用";
  ASSERT_TRUE(fs::mkdirAll(app + "/picoclaw"));
  const std::string exe = app + "/" + path::base(ZELVO_BIN);
  ASSERT_TRUE(fs::writeFileAtomic(exe, fs::readFile(ZELVO_BIN).value(), 0755));
  int gatewayPort = 0;
  {
    asio::io_context io;
    tcp::acceptor a(io, {asio::ip::make_address("127.0.0.1"), 0});
    gatewayPort = a.local_endpoint().port();
  }
  test::writeText(app + "/picoclaw/picoclaw.json",
                  R"({"version":3,"gateway":{"host":"127.0.0.1","port":)" + std::to_string(gatewayPort) + "}}");
  // No display, no browser, and the instance lock of this test alone.
  std::vector<std::string> env;
  for (const std::string& e : platform::environmentEntries()) {
    const std::string name = e.substr(0, e.find('='));
    if (name != "DISPLAY" && name != "WAYLAND_DISPLAY" && name != "XDG_RUNTIME_DIR") env.push_back(e);
  }
  env.push_back("ZELVO_NO_BROWSER=1");
  ASSERT_TRUE(fs::mkdirAll(d / "run", 0700));
  env.push_back("XDG_RUNTIME_DIR=" + (d / "run"));

  test::Background first(exe, {}, env);
  ASSERT_TRUE(test::eventually([&] { return first.text().find(" 使用 Brenlow智能办公助手") != std::string::npos; }, 60s))
      << first.text();
  const std::string text = first.text();
  const size_t at = text.find("打开 http://127.0.0.1:") + std::string("打开 ").size();
  const std::string url = text.substr(at, text.find(' ', at) - at);
  const int port = std::stoi(url.substr(17, url.find('/', 17) - 17));

  Reply login = get(port, url.substr(url.find("/login")));
  ASSERT_EQ(login.status, 303u) << text;
  Reply home = get(port, "/", login.cookie);
  EXPECT_EQ(home.status, 200u);
#ifdef ZELVO_PAGE_BUILT
  EXPECT_NE(home.body.find("<title>zelvo-v2</title>"), std::string::npos) << home.body.substr(0, 300);
#endif

  // The gateway it carries runs on its own, with no page open yet.
  ASSERT_TRUE(test::eventually([&] { return first.text().find("picoclaw daemon is ready") != std::string::npos; }, 60s))
      << first.text();
  EXPECT_EQ(get(gatewayPort, "/health").status, 200u) << first.text();
  EXPECT_EQ(first.text().find("tray error"), std::string::npos) << first.text();

  // A second start hands over and ends; the first says so.
  {
    test::Background second(exe, {}, env);
    ASSERT_TRUE(test::eventually([&] { return second.text().find("[ended: exit status 0]") != std::string::npos; }, 30s))
        << second.text();
    EXPECT_EQ(second.text().find("打开 http://"), std::string::npos) << second.text();
  }
  EXPECT_TRUE(test::eventually(
      [&] { return first.text().find("zelvo 已在运行: 检测到 zelvo 已经在运行。") != std::string::npos; }, 10s))
      << first.text();

  // Ended, it takes its gateway with it.
  first.stop();
  EXPECT_TRUE(test::eventually([&] { return get(gatewayPort, "/health").status == 0; }, 20s));
}

}  // namespace
}  // namespace zelvo
