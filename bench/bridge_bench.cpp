// The bridge under load: the round trip of GetDaemonStatus over the
// WebSocket (median and p99), and gateway log lines at 2,000 a second
// delivered to two pages, counted for loss.

#include <sys/resource.h>

#include <algorithm>
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>

#include "core/json_value.hpp"
#include "desktop/app.hpp"
#include "desktop/bridge_methods.hpp"
#include "desktop/bridge_server.hpp"

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using namespace zelvo;
using Clock = std::chrono::steady_clock;

namespace {

// A blocking WebSocket client standing in for one page: construction connects, performs the
// handshake and returns ready for traffic. io is declared before ws because the stream is built on
// it and must be destroyed first.
struct Page {
  asio::io_context io;
  websocket::stream<tcp::socket> ws{io};
  Page(int port, const std::string& token) {
    tcp::resolver r(io);
    asio::connect(ws.next_layer(), r.resolve("127.0.0.1", std::to_string(port)));
    // The decorator has to be set before handshake(), since it adds the bearer token to the
    // upgrade request that call sends. The lambda holds its own copy of the token.
    ws.set_option(websocket::stream_base::decorator(
        [token](websocket::request_type& req) { req.set(beast::http::field::authorization, "Bearer " + token); }));
    ws.handshake("127.0.0.1:" + std::to_string(port), "/bridge");
    ws.text(true);
  }
  // Blocks until one whole message has arrived. The buffer is new for each call, so a reply never
  // carries bytes of an earlier one; a read error throws.
  std::string read() {
    beast::flat_buffer b;
    ws.read(b);
    return beast::buffers_to_string(b.data());
  }
};

// Passes the app's events on to the bridge and stubs out the window calls, so no desktop is
// needed. The bridge pointer is not checked, so it must be set before app.startup() receives the
// shell.
struct BridgeShell : desktop::DesktopShell {
  desktop::BridgeServer* bridge = nullptr;
  void emitEvent(std::string_view e, std::string data) override { bridge->emitEvent(e, std::move(data)); }
  Status showMessageDialog(std::string_view, std::string_view, std::string_view) override { return {}; }
  void showWindow() override {}
  void quit() override {}
};

}  // namespace

int main() {
  // The process id in the name keeps runs at the same time out of each other's directory.
  const auto dir = std::filesystem::temp_directory_path() / ("zelvo-bridge-bench-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  picoclaw::PicoclawConfig pc;
  pc.rootDir = dir.string();
  pc.config = std::make_shared<picoclaw::Config>();
  pc.config->gateway = picoclaw::GatewayConfig{"127.0.0.1", 1, false, ""};
  pc.security = std::make_shared<picoclaw::Security>();
  desktop::AppOptions options;
  options.daemon.cleanupFn = [] {};
  desktop::App app(app::defaultZelvoConfig(dir.string()), pc, std::move(options));
  desktop::BridgeServer::Options bo;
  bo.methods = desktop::bridgeMethods(app);
  desktop::BridgeServer bridge(std::move(bo));
  if (!bridge.listen()) return 1;
  bridge.start();
  BridgeShell shell;
  shell.bridge = &bridge;
  app.startup(&shell);

  Page one(bridge.port(), bridge.token()), two(bridge.port(), bridge.token());
  constexpr int kCalls = 20000;
  std::vector<double> us;
  us.reserve(kCalls);
  // The first 1000 calls are warm-up and go unrecorded, which leaves exactly kCalls samples in us.
  for (int i = 0; i < kCalls + 1000; ++i) {
    const std::string frame = "{\"id\":" + std::to_string(i) + ",\"method\":\"GetDaemonStatus\",\"args\":[]}";
    auto t0 = Clock::now();
    one.ws.write(asio::buffer(frame));
    std::string reply = one.read();
    auto t1 = Clock::now();
    if (i >= 1000) us.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
    // Checked after t1 so that the search is not timed. Each call reads exactly one message, so
    // anything but the status reply in its place ends the run.
    if (reply.find("\"state\":\"stopped\"") == std::string::npos) {
      std::fprintf(stderr, "unexpected reply: %s\n", reply.c_str());
      return 1;
    }
  }
  std::sort(us.begin(), us.end());
  // With 20000 sorted samples the median is element 10000 and the p99 element 19800; dividing by
  // 1000 turns microseconds into milliseconds.
  std::printf("GetDaemonStatus round trip over %d calls: median %.3f ms, p99 %.3f ms, max %.3f ms\n", kCalls,
              us[us.size() / 2] / 1000, us[us.size() * 99 / 100] / 1000, us.back() / 1000);

  // 2,000 lines a second for 5 s, both pages reading as they come.
  constexpr int kLines = 10000;
  int got[2] = {0, 0};
  int64_t lastSeq[2] = {0, 0};
  bool inOrder = true;
  std::jthread readers[2];
  Page* pages[2] = {&one, &two};
  // Each reader thread has its own page and its own slot in got and lastSeq, picked by p, which is
  // captured by value because the loop variable changes.
  for (int p = 0; p < 2; ++p) {
    readers[p] = std::jthread([&, p] {
      while (got[p] < kLines) {
        std::string f = pages[p]->read();
        auto v = json::parse(f);
        // Other frames on the same socket are passed over without being counted.
        if (!v || v->stringAt("event") != "gateway:log") continue;
        int64_t seq = std::stoll(v->find("data")->find("seq")->text);
        // lastSeq starts at 0, so the first line must carry seq 1 and each later one exactly one
        // more. A gap or a repeat turns inOrder false for good.
        inOrder = inOrder && seq == lastSeq[p] + 1;
        lastSeq[p] = seq;
        ++got[p];
      }
    });
  }
  const auto start = Clock::now();
  for (int i = 0; i < kLines; ++i) {
    std::this_thread::sleep_until(start + std::chrono::microseconds(500 * i));
    app.appendGatewayLog("stdout", "log line " + std::to_string(i) + " with some text after it to look real");
  }
  const auto sent = Clock::now();
  // The joins come before got is read, and they make lag cover the slower page's last delivery.
  for (auto& r : readers) r.join();
  const double lag = std::chrono::duration<double, std::milli>(Clock::now() - sent).count();
  std::printf("%d log lines at 2000/s in %.2f s: page one %d, page two %d, in order %s, last arrived %.1f ms after the "
              "last was sent\n",
              kLines, std::chrono::duration<double>(sent - start).count(), got[0], got[1], inOrder ? "yes" : "no", lag);
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  std::printf("peak RSS of the benchmark process (server and both pages): %ld KiB\n", ru.ru_maxrss);
  // The app is shut down while the bridge still exists, as the shell forwards events through a
  // plain pointer to it.
  app.shutdown();
  bridge.stop();
  std::filesystem::remove_all(dir);
  return got[0] == kLines && got[1] == kLines && inOrder ? 0 : 1;
}
