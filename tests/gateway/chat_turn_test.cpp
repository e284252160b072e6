// The gateway program on its own, on every platform: started as the
// application starts it, it streams a scripted model's reply and runs the
// skill command the model asks for with the zelvo it was given.

#include <gtest/gtest.h>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <functional>
#include <mutex>
#include <thread>

#include "core/json_value.hpp"
#include "core/json_writer.hpp"
#include "core/path.hpp"
#include "gateway_documents.hpp"
#include "platform/child.hpp"
#include "platform/console.hpp"
#include "platform/fs.hpp"
#include "support/background.hpp"
#include "support/model_rules.hpp"
#include "support/temp_dir.hpp"
#include "support/wait.hpp"

namespace zelvo {
namespace {

using namespace std::chrono_literals;
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

using test::eventually;

// Wraps what the callback writes as choices[0].delta of one stream event. The callback gets the
// writer inside the open delta object and must close whatever it opens itself, or the closing
// calls here would not match.
std::string chunk(const std::function<void(json::Writer&)>& delta) {
  json::Writer w("", false);
  w.beginObject().key("choices").beginArray().beginObject().key("delta").beginObject();
  delta(w);
  w.endObject().endObject().endArray().endObject();
  return w.take();
}

// A streamed completion service on loopback: answer(body) gives the data of
// the events, each sent on its own.
class StandInModel {
 public:
  using Answer = std::function<std::vector<std::string>(const json::Value& body)>;
  // Port 0 lets the system pick a free port, which is read back for port(). The thread starts
  // last, when the socket is already listening, so a client cannot come too early.
  explicit StandInModel(Answer answer) : answer_(std::move(answer)) {
    acceptor_.open(tcp::v4());
    acceptor_.bind({asio::ip::make_address("127.0.0.1"), 0});
    acceptor_.listen();
    port_ = acceptor_.local_endpoint().port();
    thread_ = std::jthread([this] { serve(); });
  }
  // The flag is set before the connection, which only serves to wake the blocking accept; serve()
  // then sees the flag and returns. The jthread member joins afterwards.
  ~StandInModel() {
    stopping_ = true;
    boost::system::error_code ec;
    tcp::socket wake(io_);
    wake.connect({asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port_)}, ec);
  }
  int port() const { return port_; }
  // Returns a copy under the lock, since serve() may be adding a body on its own thread.
  std::vector<std::string> bodies() {
    std::lock_guard lock(mu_);
    return bodies_;
  }

 private:
  void serve() {
    while (!stopping_) {
      tcp::socket s(io_);
      boost::system::error_code ec;
      acceptor_.accept(s, ec);
      if (ec || stopping_) return;
      asio::streambuf in;
      const size_t head = asio::read_until(s, in, "\r\n\r\n", ec);
      if (ec) continue;
      std::string request(asio::buffers_begin(in.data()), asio::buffers_end(in.data()));
      std::string lower = request.substr(0, head);
      for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      const size_t cl = lower.find("content-length:");
      const size_t need = cl == std::string::npos ? 0 : std::stoul(lower.substr(cl + 15));
      std::string body = request.substr(head);
      if (body.size() < need) {
        std::string rest(need - body.size(), '\0');
        asio::read(s, asio::buffer(rest), ec);
        body += rest;
      }
      {
        std::lock_guard lock(mu_);
        bodies_.push_back(body);
      }
      if (auto refusal = test::refusal(test::defaultProfile(), body)) {
        // What the real service would refuse.
        asio::write(s, asio::buffer("HTTP/1.1 400 Bad Request\r\nContent-Type: application/json\r\nContent-Length: " +
                                    std::to_string(refusal->body.size()) + "\r\nConnection: close\r\n\r\n" + refusal->body),
                    ec);
        s.shutdown(tcp::socket::shutdown_both, ec);
        continue;
      }
      auto doc = json::parse(body);
      std::vector<std::string> events = doc ? answer_(*doc) : std::vector<std::string>{};
      asio::write(s, asio::buffer(std::string("HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\n"
                                              "Connection: close\r\n\r\n")),
                  ec);
      events.push_back("[DONE]");
      for (const auto& e : events) {
        asio::write(s, asio::buffer("data: " + e + "\n\n"), ec);
        std::this_thread::sleep_for(20ms);  // pieces apart on the wire
      }
      s.shutdown(tcp::socket::shutdown_both, ec);
    }
  }

  Answer answer_;
  asio::io_context io_;
  tcp::acceptor acceptor_{io_};
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::mutex mu_;
  std::vector<std::string> bodies_;
  // Declared last and so destroyed first: its join ends before the acceptor, the mutex and the
  // other members the thread uses are gone.
  std::jthread thread_;
};

// The acceptor closes on return, which leaves the port for the gateway to bind.
int freePort() {
  asio::io_context io;
  tcp::acceptor a(io, {asio::ip::make_address("127.0.0.1"), 0});
  return a.local_endpoint().port();
}

TEST(GatewayProgram, StreamsAReplyAndRunsTheSkillTheModelAsksFor) {
  test::TempDir d;
  // Chinese names on the way: the home, the program's folder, the log.
  const std::string app = d / "应用", home = app + "/网关";
  ASSERT_TRUE(fs::mkdirAll(app));
  const std::string zelvo = app + "/" + path::base(ZELVO_BIN);
  // The program is copied into the folder with the Chinese name, with mode 0755 because the
  // gateway has to run it from there.
  ASSERT_TRUE(fs::writeFileAtomic(zelvo, fs::readFile(ZELVO_BIN).value(), 0755));

  const std::string command = "\"$CURRENT_ZELVO_BIN\" skill worklog add --date 2026-03-02 --item \"部门例会\" --json";
  // The script depends only on the last message. A tool result means the skill has run and gets
  // the final text in two pieces; anything else gets the tool call. command is captured by
  // reference and outlives the model.
  StandInModel model([&](const json::Value& body) -> std::vector<std::string> {
    const json::Value* messages = body.find("messages");
    const json::Value& last = messages->items.back();
    if (last.stringAt("role") == "tool") {
      return {chunk([](json::Writer& w) { w.key("content").string("已记入"); }),
              chunk([](json::Writer& w) { w.key("content").string("工作日志。"); })};
    }
    json::Writer args("", false);
    args.beginObject().key("command").string(command).endObject();
    const std::string a = args.take();
    // The call arrives in two pieces, first id and name with empty arguments, then the arguments
    // alone under the same index 0. The gateway has to join them before it can run anything.
    return {chunk([](json::Writer& w) {
              w.key("tool_calls").beginArray().beginObject().key("index").integer(0).key("id").string("call_1");
              w.key("type").string("function").key("function").beginObject().key("name").string("run_skill_command");
              w.key("arguments").string("").endObject().endObject().endArray();
            }),
            chunk([&](json::Writer& w) {
              w.key("tool_calls").beginArray().beginObject().key("index").integer(0).key("function").beginObject();
              w.key("arguments").string(a).endObject().endObject().endArray();
            })};
  });
  const int port = freePort();
  test::writeGatewayDocuments(home, port, model.port());
  // The gateway as the application runs it.
  std::vector<std::string> env = platform::environmentEntries();
  env.push_back("PICOCLAW_HOME=" + home);
  env.push_back("ZELVO_SKILL_BIN=" + zelvo);
  test::Background gateway(ZELVO_GATEWAY_BIN, {"gateway"}, env);
  // The gateway listens only some time after its process starts, so connecting waits for its own
  // message, for up to a minute.
  ASSERT_TRUE(eventually([&] { return gateway.text().find("Gateway started") != std::string::npos; }, 60s))
      << gateway.text();

  asio::io_context io;
  websocket::stream<tcp::socket> ws(io);
  ws.next_layer().connect({asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)});
  ws.set_option(websocket::stream_base::decorator([](websocket::request_type& req) {
    req.set(beast::http::field::sec_websocket_protocol, "token.tok-e2e");
  }));
  ws.handshake("127.0.0.1:" + std::to_string(port), "/pico/ws?session_id=wine");
  json::Writer send("", false);
  send.beginObject().key("type").string("message.send").key("id").string("m").key("payload").beginObject();
  send.key("content").string("把部门例会记到3月2日").endObject().endObject();
  ws.write(asio::buffer(send.take()));

  std::vector<std::string> replies, tools;
  std::string last;
  // Reads until the gateway reports the end of typing. The limit of 100 frames keeps an endless
  // stream from holding the test.
  for (int i = 0; i < 100 && last != "typing.stop"; ++i) {
    beast::flat_buffer b;
    beast::error_code ec;
    ws.read(b, ec);
    ASSERT_FALSE(ec) << ec.message() << "\n" << gateway.text();
    auto frame = json::parse(beast::buffers_to_string(b.data()));
    ASSERT_TRUE(frame);
    last = frame->stringAt("type");
    const json::Value* p = frame->find("payload");
    if (!p) continue;
    // A frame that shows a tool call is not counted as reply text, so tools and replies can be
    // checked apart.
    if (p->stringAt("kind") == "tool_calls") tools.push_back(p->find("tool_calls")->items.at(0).find("function")->stringAt("name"));
    else if (last == "message.create" || last == "message.update") replies.push_back(p->stringAt("content"));
  }
  EXPECT_EQ(last, "typing.stop") << gateway.text();
  EXPECT_EQ(tools, std::vector<std::string>{"run_skill_command"});
  ASSERT_FALSE(replies.empty()) << gateway.text();
  // Each update carries the text so far and not just the new piece, so the last one must be both
  // pieces joined.
  EXPECT_EQ(replies.back(), "已记入工作日志。");
  EXPECT_GE(replies.size(), 2u) << "the reply arrives as it streams";

  // The skill ran: its JSON went back to the model, its item is in the year file.
  auto bodies = model.bodies();
  // One request carried the question and the second the tool result; a third would mean the loop
  // went on after the final answer.
  ASSERT_EQ(bodies.size(), 2u);
  auto second = json::parse(bodies[1]);
  ASSERT_TRUE(second);
  const std::string toolResult = second->find("messages")->items.back().stringAt("content");
  auto result = json::parse(toolResult);
  ASSERT_TRUE(result) << toolResult;
  EXPECT_EQ(result->find("exit_code")->text, "0") << toolResult;
  // The item's date, 2026-03-02, selects the file 2026.md. A missing file reads as empty text, so
  // the check below fails with its message instead of an exception.
  const std::string year = fs::readFile(app + "/我的日志/2026.md").value_or("");
  EXPECT_NE(year.find("部门例会"), std::string::npos) << year << toolResult;
}

}  // namespace
}  // namespace zelvo
