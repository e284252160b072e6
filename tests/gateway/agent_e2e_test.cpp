// The agent end to end: the real gateway, embedded in zelvo and supervised by
// it, runs the skills that a scripted model service asks for.

#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <ctime>
#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>

#include "core/json_value.hpp"
#include "core/json_writer.hpp"
#include "core/zip_writer.hpp"
#include "platform/fs.hpp"
#include "platform/net.hpp"
#include "support/cli.hpp"
#include "support/ports.hpp"
#include "support/temp_dir.hpp"
#include "support/wait.hpp"

namespace zelvo {
namespace {

using namespace std::chrono_literals;
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
namespace sfs = std::filesystem;
using test::eventually;
using test::pidInFile;

// data: lines of one streamed answer.
using Answer = std::vector<std::string>;

std::string textChunk(const std::string& text) {
  json::Writer w("", false);
  w.beginObject().key("choices").beginArray().beginObject().key("delta").beginObject().key("content").string(text);
  w.endObject().endObject().endArray().endObject();
  return w.take();
}

// A tool call in three pieces: name and id, then the arguments in two halves.
Answer toolCallAnswer(const std::string& id, const std::string& name, const std::string& arguments,
                      const std::string& reasoning = "") {
  auto piece = [&](bool head, const std::string& args) {
    json::Writer w("", false);
    w.beginObject().key("choices").beginArray().beginObject().key("delta").beginObject();
    if (head && !reasoning.empty()) w.key("reasoning_content").string(reasoning);
    w.key("tool_calls").beginArray().beginObject().key("index").integer(0);
    if (head) w.key("id").string(id).key("type").string("function");
    w.key("function").beginObject();
    if (head) w.key("name").string(name);
    w.key("arguments").string(args).endObject().endObject().endArray();
    w.endObject().endObject().endArray().endObject();
    return w.take();
  };
  const size_t half = arguments.size() / 2;
  return {piece(true, ""), piece(false, arguments.substr(0, half)), piece(false, arguments.substr(half)),
          R"({"choices":[{"delta":{},"finish_reason":"tool_calls"}]})"};
}

// An OpenAI-compatible service whose answers a script picks from the request.
class ScriptedModelService {
 public:
  using Script = std::function<Answer(const json::Value& body)>;
  explicit ScriptedModelService(Script script) : script_(std::move(script)) {
    fd_ = test::listenLoopback(port_);
    thread_ = std::jthread([this] { serve(); });
  }
  ~ScriptedModelService() {
    shutdown(fd_, SHUT_RDWR);
    close(fd_);
  }
  int port() const { return port_; }
  std::vector<std::string> bodies() {
    std::lock_guard lock(mu_);
    return bodies_;
  }

 private:
  void serve() {
    while (true) {
      int c = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) return;
      const std::string in = test::readHttpRequest(c);
      const size_t headerEnd = in.find("\r\n\r\n");
      std::string body = headerEnd == std::string::npos ? "" : in.substr(headerEnd + 4);
      {
        std::lock_guard lock(mu_);
        bodies_.push_back(body);
      }
      auto doc = json::parse(body);
      Answer answer = doc ? script_(*doc) : Answer{textChunk("bad request")};
      if (answer.size() == 1 && answer[0] == "400") {
        const std::string refuse = "HTTP/1.1 400 Bad Request\r\nContent-Type: application/json\r\nContent-Length: 43\r\n"
                                   "Connection: close\r\n\r\n{\"error\":{\"message\":\"tools not supported\"}}";
        ssize_t ignored = write(c, refuse.data(), refuse.size());
        (void)ignored;
        close(c);
        continue;
      }
      std::string head = "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nConnection: close\r\n\r\n";
      ssize_t ignored = write(c, head.data(), head.size());
      for (const auto& data : answer) {
        std::string event = "data: " + data + "\n\n";
        ignored = write(c, event.data(), event.size());
        std::this_thread::sleep_for(5ms);  // separate pieces on the wire
      }
      ignored = write(c, "data: [DONE]\n\n", 14);
      (void)ignored;
      close(c);
    }
  }
  Script script_;
  int fd_ = -1;
  int port_ = 0;
  std::mutex mu_;
  std::vector<std::string> bodies_;
  std::jthread thread_;
};

struct Client {
  asio::io_context io;
  websocket::stream<tcp::socket> ws{io};
  beast::error_code handshake;
  explicit Client(int port) {
    tcp::resolver resolver(io);
    asio::connect(ws.next_layer(), resolver.resolve("127.0.0.1", std::to_string(port)));
    timeval tv{20, 0};
    setsockopt(ws.next_layer().native_handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ws.set_option(websocket::stream_base::decorator([](websocket::request_type& req) {
      req.set(beast::http::field::sec_websocket_protocol, "token.tok-e2e");
    }));
    ws.handshake("127.0.0.1:" + std::to_string(port), "/pico/ws?session_id=agent", handshake);
    ws.read_message_max(64u << 20);
  }
  void send(const std::string& content) {
    json::Writer w("", false);
    w.beginObject().key("type").string("message.send").key("id").string("m").key("payload").beginObject();
    w.key("content").string(content).endObject().endObject();
    ws.write(asio::buffer(w.take()));
  }
  json::Value next() {
    beast::flat_buffer b;
    beast::error_code ec;
    ws.read(b, ec);
    if (ec) return json::Value{};
    auto v = json::parse(beast::buffers_to_string(b.data()));
    return v ? *v : json::Value{};
  }
  // The frames of one turn, through typing.stop.
  std::vector<json::Value> turn(const std::string& content) {
    send(content);
    std::vector<json::Value> frames;
    while (frames.size() < 200) {
      frames.push_back(next());
      const std::string type = frames.back().stringAt("type");
      if (type == "typing.stop" || type.empty()) break;
    }
    return frames;
  }
};

const json::Value* lastMessage(const json::Value& body) {
  const json::Value* messages = body.find("messages");
  return messages && !messages->items.empty() ? &messages->items.back() : nullptr;
}

std::string today() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  char buf[16];
  std::strftime(buf, sizeof buf, "%Y-%m-%d", &tm);
  return buf;
}

std::string commandJson(const std::string& command) {
  json::Writer w("", false);
  w.beginObject().key("command").string(command).endObject();
  return w.take();
}

TEST(AgentEndToEnd, SkillsRunFromTheChatAndSessionsSurviveARestart) {
  test::TempDir d;
  const std::string app = d / "app", root = app + "/picoclaw";
  const std::string docx = d / "in/季度报告.docx";
  {
    ZipWriter z(1767225600);
    (void)z.add("word/document.xml",
                "<?xml version=\"1.0\"?><w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/"
                "main\"><w:body><w:p><w:r><w:t>季度营收增长百分之十二</w:t></w:r></w:p></w:body></w:document>");
    test::writeText(docx, *z.finish());
  }
  // The model: read the work-log SKILL.md, run the add line found there, answer.
  ScriptedModelService model([&](const json::Value& body) -> Answer {
    const json::Value* last = lastMessage(body);
    if (!last) return {textChunk("?")};
    const std::string role = last->stringAt("role"), content = last->stringAt("content");
    if (role == "user" && content == "把今天的部门例会加到工作日志里") {
      return toolCallAnswer("call_1", "read_file", R"({"path":")" + root + R"(/skills/worklog/SKILL.md"})",
                            "先看工作日志技能的说明");
    }
    if (role == "user" && content == "总结这份文件") {
      return toolCallAnswer("call_3", "run_skill_command",
                            commandJson("\"$CURRENT_ZELVO_BIN\" skill vedudodi --path \"" + docx + "\" --json"));
    }
    if (role == "user" && content == "查询A公司的融资") {
      return toolCallAnswer("call_4", "run_skill_command",
                            commandJson("\"$CURRENT_ZELVO_BIN\" skill financing-ledger query --company A公司 --json"));
    }
    if (role == "user" && content == "一个不支持工具的模型") {
      return body.find("tools") ? Answer{"400"} : Answer{textChunk("没有工具也能聊天")};
    }
    if (role == "tool" && last->stringAt("tool_call_id") == "call_1") {
      // Take the add line of the command block as the SKILL.md gives it.
      size_t at = content.find(" skill worklog add ");
      size_t start = content.rfind('\n', at) + 1;
      std::string prefix = content.substr(start, at - start);
      return toolCallAnswer("call_2", "run_skill_command",
                            commandJson(prefix + " skill worklog add --date " + today() + " --item \"部门例会\" --json"));
    }
    if (role == "tool") return {textChunk("已完成，"), textChunk("结果见上。")};
    return {textChunk("我记得之前的对话。")};
  });
  const int port = test::freeLoopbackPort();
  sfs::create_directories(app);
  sfs::copy_file(test::zelvoBinary(), app + "/zelvo");
  sfs::create_directories(root);
  test::writeText(root + "/picoclaw.json",
                  R"({"version":3,"agents":{"defaults":{"model_name":"mock"}},)"
                  R"("model_list":[{"model_name":"mock","model":"openai/mock-model","api_base":"http://127.0.0.1:)" +
                      std::to_string(model.port()) +
                      R"(/v1"}],"channel_list":{"pico":{"enabled":true,"type":"pico"}},)"
                      R"("gateway":{"host":"127.0.0.1","port":)" +
                      std::to_string(port) + R"(,"log_level":"info"}})");
  test::writeText(root + "/.security.yml",
                  "channel_list:\n  pico:\n    settings:\n      token: tok-e2e\nmodel_list:\n  mock:\n    api_keys:\n"
                  "      - sk-test\n");
  auto added = test::runProgram(app + "/zelvo", {"skill", "financing-ledger", "add", "--company", "A公司", "--borrower",
                                                 "A公司", "--lender", "某银行", "--amount", "3亿", "--term", "1.5亿（2024.8.30-2026.8.27）"});
  ASSERT_EQ(added.status, 0) << added.err;

  const std::string log = d / "zelvo.log";
  pid_t zelvo = test::startProgram(app + "/zelvo", {}, log);
  auto logText = [&] { return fs::readFile(log).value_or(""); };
  const std::string pidFile = root + "/.picoclaw.pid";
  ASSERT_TRUE(eventually([&] { return logText().find("picoclaw daemon is ready") != std::string::npos; }, 40s)) << logText();

  {
    Client client(port);
    ASSERT_FALSE(client.handshake) << client.handshake.message();
    auto frames = client.turn("把今天的部门例会加到工作日志里");
    ASSERT_FALSE(frames.empty());
    EXPECT_EQ(frames.front().stringAt("type"), "typing.start");
    EXPECT_EQ(frames.back().stringAt("type"), "typing.stop") << logText();
    std::vector<std::string> explanations;
    std::string thought, reply;
    for (const auto& f : frames) {
      const json::Value* p = f.find("payload");
      if (!p) continue;
      if (p->stringAt("kind") == "tool_calls") {
        const json::Value& call = p->find("tool_calls")->items.at(0);
        explanations.push_back(call.find("extra_content")->stringAt("tool_feedback_explanation"));
        EXPECT_EQ(call.stringAt("type"), "function");
      } else if (p->stringAt("kind") == "thought") {
        thought = p->stringAt("content");
      } else if (f.stringAt("type") == "message.create" || f.stringAt("type") == "message.update") {
        reply = p->stringAt("content");
      }
    }
    EXPECT_EQ(explanations, (std::vector<std::string>{"读取文件 SKILL.md", "运行 worklog add"}));
    EXPECT_EQ(thought, "先看工作日志技能的说明");
    EXPECT_EQ(reply, "已完成，结果见上。");
    const std::string year = today().substr(0, 4);
    EXPECT_NE(fs::readFile(app + "/我的日志/" + year + ".md").value_or("").find("部门例会"), std::string::npos);
    // The service was told what the tools gave: the SKILL.md, then the skill's JSON.
    auto bodies = model.bodies();
    ASSERT_EQ(bodies.size(), 3u);
    EXPECT_NE(bodies[0].find(R"("tools":[{"type":"function","function":{"name":"run_skill_command")"), std::string::npos);
    EXPECT_NE(bodies[1].find("name: worklog"), std::string::npos);
    auto third = json::parse(bodies[2]);
    ASSERT_TRUE(third);
    const json::Value* result = lastMessage(*third);
    EXPECT_EQ(result->stringAt("tool_call_id"), "call_2");
    auto skillOut = json::parse(result->stringAt("content"));
    ASSERT_TRUE(skillOut) << result->stringAt("content");
    EXPECT_EQ(skillOut->find("exit_code")->text, "0") << result->stringAt("content");
    EXPECT_NE(skillOut->stringAt("stdout").find("部门例会"), std::string::npos);

    frames = client.turn("总结这份文件");
    auto fourth = json::parse(model.bodies().at(4));
    ASSERT_TRUE(fourth);
    EXPECT_NE(lastMessage(*fourth)->stringAt("content").find("季度营收增长百分之十二"), std::string::npos);
    EXPECT_NE(lastMessage(*fourth)->stringAt("content").find(R"("exit_code":0)"), std::string::npos);
    auto same = test::runProgram(app + "/zelvo", {"skill", "vedudodi", "--path", docx, "--json"});
    auto toolOut = json::parse(lastMessage(*fourth)->stringAt("content"));
    ASSERT_TRUE(toolOut);
    EXPECT_EQ(toolOut->stringAt("stdout"), same.out);

    frames = client.turn("查询A公司的融资");
    auto sixth = json::parse(model.bodies().at(6));
    ASSERT_TRUE(sixth);
    EXPECT_NE(lastMessage(*sixth)->stringAt("content").find("某银行"), std::string::npos);

    // A model that refuses tools is asked once more without them.
    const size_t before = model.bodies().size();
    frames = client.turn("一个不支持工具的模型");
    ASSERT_EQ(model.bodies().size(), before + 2);
    EXPECT_EQ(model.bodies().back().find("\"tools\""), std::string::npos);
    EXPECT_EQ(frames.at(frames.size() - 2).find("payload")->stringAt("content"), "没有工具也能聊天");

    // Limits of the channel: an over-long text is refused, a huge frame closes only its own socket.
    client.send(std::string((1u << 20) + 1, 'x'));
    json::Value refused = client.next();  // no turn starts
    EXPECT_EQ(refused.stringAt("type"), "error");
    ASSERT_TRUE(refused.find("payload"));
    EXPECT_EQ(refused.find("payload")->stringAt("code"), "message_too_long");
    {
      Client big(port);
      ASSERT_FALSE(big.handshake);
      // The header of a masked 30 MiB text frame: refused before its payload is read.
      const uint64_t size = 30u << 20;
      std::string header = {'\x81', '\xFF'};
      for (int i = 7; i >= 0; --i) header.push_back(static_cast<char>((size >> (8 * i)) & 0xFF));
      header += std::string("\x01\x02\x03\x04", 4) + std::string(4096, 'x');
      auto& sock = big.ws.next_layer();
      beast::error_code ec;
      asio::write(sock, asio::buffer(header), ec);
      unsigned char reply[4] = {};
      asio::read(sock, asio::buffer(reply), ec);
      ASSERT_FALSE(ec) << ec.message();
      EXPECT_EQ(reply[0], 0x88);  // a close frame
      EXPECT_EQ((reply[2] << 8) | reply[3], 1009);
    }
    client.ws.write(asio::buffer(std::string(R"({"type":"ping","id":"p1"})")));
    EXPECT_EQ(client.next().stringAt("type"), "pong");
  }

  // A gateway killed behind our back comes back and still knows the session.
  const long long first = pidInFile(pidFile);
  ASSERT_GT(first, 0);
  ASSERT_EQ(kill(static_cast<pid_t>(first), SIGKILL), 0);
  ASSERT_TRUE(eventually([&] {
    long long now = pidInFile(pidFile);
    return now > 0 && now != first && net::tcpReachable(net::joinHostPort("127.0.0.1", port), 200ms);
  }, 15s)) << logText();
  {
    Client client(port);
    ASSERT_FALSE(client.handshake);
    auto frames = client.turn("刚才做了什么？");
    EXPECT_EQ(frames.back().stringAt("type"), "typing.stop");
    auto body = json::parse(model.bodies().back());
    ASSERT_TRUE(body);
    std::vector<std::string> userTexts;
    bool sawToolResult = false;
    for (const auto& m : body->find("messages")->items) {
      if (m.stringAt("role") == "user") userTexts.push_back(m.stringAt("content"));
      if (m.stringAt("tool_call_id") == "call_2") sawToolResult = true;
    }
    ASSERT_GE(userTexts.size(), 2u);
    EXPECT_EQ(userTexts.front(), "把今天的部门例会加到工作日志里");
    EXPECT_EQ(userTexts.back(), "刚才做了什么？");
    EXPECT_TRUE(sawToolResult);
  }
  ASSERT_EQ(kill(zelvo, SIGTERM), 0);
  int status = 0;
  EXPECT_EQ(waitpid(zelvo, &status, 0), zelvo);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << logText();
}

}  // namespace
}  // namespace zelvo
