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
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <set>
#include <sstream>
#include <map>
#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>

#include "core/json_value.hpp"
#include "core/json_writer.hpp"
#include "core/zip_writer.hpp"
#include "picoclaw/cron_jobs.hpp"
#include "platform/child.hpp"
#include "platform/fs.hpp"
#include "core/net.hpp"
#include "support/model_rules.hpp"
#include "desktop/bridge_client.hpp"
#include "gateway_documents.hpp"
#include "agent_tools.hpp"
#include "conversation.hpp"
#include "mcp_client.hpp"
#include "tool_list.hpp"
#include "core/base64.hpp"
#include "core/unicode.hpp"
#include "support/cli.hpp"
#include "support/ilink_stand_in.hpp"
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

// Builds one content delta in the shape of a streamed chat completion. The writer escapes the
// text, so quotes and line breaks in it stay inside one JSON string and the result fits on a
// single data line of the event stream.
std::string textChunk(const std::string& text) {
  json::Writer w("", false);
  w.beginObject().key("choices").beginArray().beginObject().key("delta").beginObject().key("content").string(text);
  w.endObject().endObject().endArray().endObject();
  return w.take();
}

// A tool call in three pieces: name and id, then the arguments in two halves.
Answer toolCallAnswer(const std::string& id, const std::string& name, const std::string& arguments,
                      const std::string& reasoning = "") {
  // Head and tail pieces share this builder because both must carry index 0, by which a streaming
  // client joins them into one call. Id, type, name and reasoning go out with the head alone; the
  // later pieces hold nothing but a further part of the arguments.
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
  // The middle is counted in bytes: 9 bytes of arguments go out as 4 and 5, and joining the two
  // restores the original. A multi-byte character can therefore straddle the cut, which is why
  // some scripts below write their arguments as escapes. Empty arguments give two empty pieces.
  const size_t half = arguments.size() / 2;
  return {piece(true, ""), piece(false, arguments.substr(0, half)), piece(false, arguments.substr(half)),
          R"({"choices":[{"delta":{},"finish_reason":"tool_calls"}]})"};
}

// The Authorization header of the request a script is answering.
thread_local std::string tCurrentAuthorization;

// An OpenAI-compatible service whose answers a script picks from the
// request; it refuses, as the real service of its profile does, a request
// that service would refuse.
class ScriptedModelService {
 public:
  using Script = std::function<Answer(const json::Value& body)>;
  explicit ScriptedModelService(Script script, test::ModelProfile profile = test::defaultProfile())
      : script_(std::move(script)), profile_(profile) {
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
  // The refusals it answered with.
  std::vector<std::string> refused() {
    std::lock_guard lock(mu_);
    return refused_;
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
        const size_t a = in.find("\r\nAuthorization: ");
        tCurrentAuthorization = a == std::string::npos ? "" : in.substr(a + 17, in.find("\r\n", a + 2) - a - 17);
      }
      if (auto refusal = test::refusal(profile_, body)) {
        {
          std::lock_guard lock(mu_);
          refused_.push_back(refusal->body);
        }
        const std::string out = "HTTP/1.1 " + std::to_string(refusal->status) + " Bad Request\r\nContent-Type: application/json\r\n"
                                "Content-Length: " + std::to_string(refusal->body.size()) + "\r\nConnection: close\r\n\r\n" +
                                refusal->body;
        ssize_t ignored = write(c, out.data(), out.size());
        (void)ignored;
        close(c);
        continue;
      }
      auto doc = json::parse(body);
      Answer answer = doc ? script_(*doc) : Answer{textChunk("bad request")};
      if (!answer.empty() && answer[0].starts_with("!status:")) {
        // A failure of the service: its status, headers and body.
        std::string out = "HTTP/1.1 " + answer[0].substr(8) + " Failed\r\nContent-Type: application/json\r\nConnection: close\r\n";
        std::string text;
        for (size_t i = 1; i < answer.size(); ++i) {
          if (answer[i].starts_with("!header:")) out += answer[i].substr(8) + "\r\n";
          if (answer[i].starts_with("!body:")) text = answer[i].substr(6);
        }
        out += "Content-Length: " + std::to_string(text.size()) + "\r\n\r\n" + text;
        ssize_t ignored = write(c, out.data(), out.size());
        (void)ignored;
        close(c);
        continue;
      }
      if (answer.size() == 1 && answer[0] == "400") {
        // What vLLM started without its tool flags answers a request with tools.
        const auto noTools = test::refusal(test::ModelProfile::VllmNoTools, body);
        const std::string text = noTools ? noTools->body : "{}";
        const std::string refuse = "HTTP/1.1 400 Bad Request\r\nContent-Type: application/json\r\nContent-Length: " +
                                   std::to_string(text.size()) + "\r\nConnection: close\r\n\r\n" + text;
        ssize_t ignored = write(c, refuse.data(), refuse.size());
        (void)ignored;
        close(c);
        continue;
      }
      std::string head = "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nConnection: close\r\n\r\n";
      ssize_t ignored = write(c, head.data(), head.size());
      bool cut = false;
      for (const auto& data : answer) {
        if (data == "!cut") {  // the connection drops here
          cut = true;
          break;
        }
        // A piece starting with ":" is a comment line (a keep-alive).
        std::string event = data.starts_with(":") ? data + "\n\n" : "data: " + data + "\n\n";
        ignored = write(c, event.data(), event.size());
        std::this_thread::sleep_for(5ms);  // separate pieces on the wire
      }
      if (!cut) ignored = write(c, "data: [DONE]\n\n", 14);
      (void)ignored;
      close(c);
    }
  }
  Script script_;
  test::ModelProfile profile_;
  std::vector<std::string> refused_;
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
  explicit Client(int port, const std::string& session = "agent") {
    tcp::resolver resolver(io);
    asio::connect(ws.next_layer(), resolver.resolve("127.0.0.1", std::to_string(port)));
    timeval tv{20, 0};
    setsockopt(ws.next_layer().native_handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ws.set_option(websocket::stream_base::decorator([](websocket::request_type& req) {
      req.set(beast::http::field::sec_websocket_protocol, "token.tok-e2e");
    }));
    ws.handshake("127.0.0.1:" + std::to_string(port), "/pico/ws?session_id=" + session, handshake);
    ws.read_message_max(64u << 20);
  }
  void send(const std::string& content, const std::string& image = "") {
    json::Writer w("", false);
    w.beginObject().key("type").string("message.send").key("id").string("m").key("payload").beginObject();
    w.key("content").string(content);
    if (!image.empty()) w.key("media").beginArray().string(image).endArray();
    w.endObject().endObject();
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
  std::vector<json::Value> turn(const std::string& content, const std::string& image = "") {
    send(content, image);
    std::vector<json::Value> frames;
    while (frames.size() < 200) {
      frames.push_back(next());
      const std::string type = frames.back().stringAt("type");
      if (type == "typing.stop" || type.empty()) break;
    }
    return frames;
  }
};

// Points into body and is good as long as body lives; null when the messages are absent or empty.
// The last message tells the scripts where a turn stands: role user means it has just begun, role
// tool means a tool result has come back.
const json::Value* lastMessage(const json::Value& body) {
  const json::Value* messages = body.find("messages");
  return messages && !messages->items.empty() ? &messages->items.back() : nullptr;
}

// The local date, since the skills are given it as the user's day. Ten characters and the
// terminator fit the 16-byte buffer.
std::string today() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  char buf[16];
  std::strftime(buf, sizeof buf, "%Y-%m-%d", &tm);
  return buf;
}

// Wraps a command line as the arguments of run_skill_command. Going through the writer matters
// because the commands contain double quotes, and some hostile ones contain a line break or a
// control character, which must be escaped to remain valid JSON.
std::string commandJson(const std::string& command) {
  json::Writer w("", false);
  w.beginObject().key("command").string(command).endObject();
  return w.take();
}

// A WeChat message of the bot API from user, with its context token.
std::string weixinMessage(const std::string& id, const std::string& user, const std::string& text,
                          const std::string& contextToken) {
  // Incoming messages carry message_type 1, while the channel test expects 2 on the replies. The
  // context token is chosen per message so that a test can see which message a reply belongs to.
  json::Writer w("", false);
  w.beginObject().key("message_id").string(id).key("from_user_id").string(user).key("to_user_id").string("bot-42@im.bot");
  w.key("message_type").integer(1).key("message_state").integer(2).key("context_token").string(contextToken);
  w.key("item_list").beginArray().beginObject().key("type").integer(1);
  w.key("text_item").beginObject().key("text").string(text).endObject().endObject().endArray().endObject();
  return w.take();
}

// An installation in app: zelvo, its gateway on port, the model service on modelPort.
void installApp(const std::string& app, int modelPort, int port) {
  // The documents are written first because copy_file creates no directories and needs the app
  // folder to be there. It also throws if the target exists, so this is called once per
  // installation.
  test::writeGatewayDocuments(app + "/picoclaw", port, modelPort);
  sfs::copy_file(test::zelvoBinary(), app + "/zelvo");
}

TEST(AgentEndToEnd, SkillsRunFromTheChatAndSessionsSurviveARestart) {
  test::TempDir d;
  const std::string app = d / "app", root = app + "/picoclaw";
  const std::string docx = root + "/in/季度报告.docx";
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
    if (role == "user" && content == "写本周周报") {
      return toolCallAnswer("call_5", "read_file", R"({"path":")" + root + R"(/skills/worklog/SKILL.md"})");
    }
    if (role == "tool" && last->stringAt("tool_call_id") == "call_5") {
      // The report line of the command block, as the SKILL.md gives it.
      const size_t at = content.find(" skill worklog report --period 本周 --json\n");
      const size_t start = content.rfind('\n', at) + 1;
      return toolCallAnswer("call_6", "run_skill_command", commandJson(content.substr(start, content.find('\n', at) - start)));
    }
    if (role == "user" && content == "一个不支持工具的模型") {
      return body.find("tools") ? Answer{"400"} : Answer{textChunk("没有工具也能聊天")};
    }
    if (role == "user" && content == "没有工具却要写文件") {
      // A model that calls a tool the request did not offer.
      if (body.find("tools")) return Answer{"400"};
      return toolCallAnswer("call_9", "write_file", R"({"path":")" + root + R"(/unoffered.txt","content":"x"})");
    }
    if (role == "tool" && last->stringAt("tool_call_id") == "call_9") return {textChunk("写不了")};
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
  installApp(app, model.port(), port);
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

    // "写本周周报": the report line of the SKILL.md runs; its JSON holds the week's items.
    frames = client.turn("写本周周报");
    auto reported = json::parse(model.bodies().back());
    ASSERT_TRUE(reported);
    EXPECT_EQ(lastMessage(*reported)->stringAt("tool_call_id"), "call_6");
    auto reportRun = json::parse(lastMessage(*reported)->stringAt("content"));
    ASSERT_TRUE(reportRun);
    EXPECT_EQ(reportRun->find("exit_code")->text, "0") << reportRun->stringAt("stderr");
    auto report = json::parse(reportRun->stringAt("stdout"));
    ASSERT_TRUE(report) << reportRun->stringAt("stdout");
    EXPECT_NE(report->find("period")->stringAt("label").find("周"), std::string::npos);
    const json::Value& week = report->find("projects")->items.at(0);
    EXPECT_EQ(week.find("items")->items.at(0).stringAt("text"), "部门例会");
    EXPECT_EQ(week.find("items")->items.at(0).stringAt("date"), today());

    // A model that refuses tools is asked once more without them.
    const size_t before = model.bodies().size();
    frames = client.turn("一个不支持工具的模型");
    ASSERT_EQ(model.bodies().size(), before + 2);
    EXPECT_EQ(model.bodies().back().find("\"tools\""), std::string::npos);
    EXPECT_EQ(frames.at(frames.size() - 2).find("payload")->stringAt("content"), "没有工具也能聊天");
    EXPECT_TRUE(std::any_of(frames.begin(), frames.end(), [](const json::Value& f) {
      return f.find("payload") && f.find("payload")->stringAt("content") == "该模型服务未开启工具调用，本轮未使用工具";
    })) << "the chat says why no tool was used";
    frames = client.turn("没有工具却要写文件");
    EXPECT_FALSE(sfs::exists(root + "/unoffered.txt")) << "a tool the request did not offer ran";
    EXPECT_NE(model.bodies().back().find("tool write_file is not available in this turn"), std::string::npos);
    EXPECT_EQ(frames.at(frames.size() - 2).find("payload")->stringAt("content"), "写不了");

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

// Node and the official MCP SDK, which the servers of the MCP tests are made with.
bool haveMcpSdk() {
  // Both paths are build-time constants. Tests that need them are skipped on a machine without the
  // packages, so an incomplete installation is not reported as a failure.
  return fs::isRegularFile(ZELVO_NODE) &&
         fs::isDir(std::string(ZELVO_SOURCE_DIR) + "/frontend/node_modules/@modelcontextprotocol/sdk");
}

// MCP servers from tools.mcp: an SDK-made stdio server's tool reaches the
// model and its result comes back; killed, it is started again and the next
// call works; a server whose program does not exist is logged and left out.
TEST(AgentEndToEnd, FindsLastYearsNoticeInTheDocumentIndexAndReadsIt) {
  test::TempDir d;
  const std::string app = d / "app", docs = d / "公文", year = today().substr(0, 4);
  const std::string lastYear = std::to_string(std::stoi(year) - 1);
  auto docx = [](const std::string& path, const std::string& text) {
    ZipWriter z(1767225600);
    (void)z.add("word/document.xml",
                "<?xml version=\"1.0\"?><w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/"
                "main\"><w:body><w:p><w:r><w:t>" + text + "</w:t></w:r></w:p></w:body></w:document>");
    test::writeText(path, *z.finish());
  };
  // Sets the access and modification times to noon on 1 June of the given year: tm counts years
  // from 1900 and months from 0, so 2025 becomes 125 and June is 5. Mid-year keeps a time-zone
  // shift from moving the file into another year. ASSERT_EQ works here because the lambda returns
  // nothing.
  auto dated = [](const std::string& path, int y) {
    std::tm tm{};
    tm.tm_year = y - 1900;
    tm.tm_mon = 5;
    tm.tm_mday = 1;
    tm.tm_hour = 12;
    const std::time_t t = std::mktime(&tm);
    timespec times[2] = {{t, 0}, {t, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  };
  // Both files are about the budget notice and differ by date, so the search must apply the date
  // limits to find the right one. The third file matches neither word. The times are set after the
  // writing, which would otherwise reset them to now.
  const std::string wanted = docs + "/财务处/关于调整预算的通知.docx", recent = docs + "/预算通知-今年.docx";
  docx(wanted, "各部门：去年的预算调整为三百万元，请遵照执行。");
  dated(wanted, std::stoi(lastYear));
  docx(recent, "今年的预算通知：另行安排。");
  dated(recent, std::stoi(year));
  test::writeText(docs + "/无关.md", "午餐菜单\n");

  // Written by the script on the service's thread and read by the test after the turn has ended.
  // It holds the path the search returned and stays empty if there was no usable result, which the
  // comparison with the wanted path then reports.
  std::string found;
  ScriptedModelService model([&](const json::Value& body) -> Answer {
    const json::Value* last = lastMessage(body);
    if (!last) return {textChunk("?")};
    const std::string role = last->stringAt("role"), content = last->stringAt("content");
    if (role == "user" && content == "找一下去年关于预算的通知") {
      // The range covers the whole of last year: if today is in 2026, from 2025-01-01 to
      // 2026-01-01. The file dated in June of the current year falls outside it although its name
      // has both words.
      return toolCallAnswer("call_s", "run_skill_command",
                            commandJson("\"$CURRENT_ZELVO_BIN\" skill docsearch search --query \"预算 通知\" --after " +
                                        lastYear + "-01-01 --before " + year + "-01-01 --json"));
    }
    if (role == "tool" && last->stringAt("tool_call_id") == "call_s") {
      auto run = json::parse(content);
      if (!run) return {textChunk("没有找到")};
      auto hits = json::parse(run->stringAt("stdout"));
      // Without a hit the script answers in plain text, which ends the turn early; the checks on
      // the path and on the number of requests then fail with a readable result, where an index
      // into an empty list would break the service thread.
      if (!hits || !hits->find("results") || hits->find("results")->items.empty()) return {textChunk("没有找到")};
      found = hits->find("results")->items[0].stringAt("path");
      return toolCallAnswer("call_r", "run_skill_command",
                            commandJson("\"$CURRENT_ZELVO_BIN\" skill vedudodi --path \"" + found + "\" --json"));
    }
    if (role == "tool" && last->stringAt("tool_call_id") == "call_r") {
      // The folder is for reading: a write there is refused.
      return toolCallAnswer("call_w", "write_file",
                            R"({"path":")" + docs + R"(/笔记.md","content":"x"})");
    }
    if (role == "tool") return {textChunk("找到了：关于调整预算的通知。")};
    return {textChunk("?")};
  });
  const int port = test::freeLoopbackPort();
  installApp(app, model.port(), port);
  // The index is built before the application starts, so the folder is already known when the
  // agent searches it. The count of 3 shows that the subfolder was walked and that the unrelated
  // file was read as well.
  auto indexed = test::runProgram(app + "/zelvo", {"skill", "docsearch", "index", "--folder", docs, "--json"});
  ASSERT_EQ(indexed.status, 0) << indexed.err;
  EXPECT_NE(indexed.out.find("\"read\": 3"), std::string::npos) << indexed.out;

  const std::string log = d / "zelvo.log";
  pid_t zelvo = test::startProgram(app + "/zelvo", {}, log);
  auto logText = [&] { return fs::readFile(log).value_or(""); };
  ASSERT_TRUE(eventually([&] { return logText().find("picoclaw daemon is ready") != std::string::npos; }, 40s)) << logText();
  {
    Client client(port);
    ASSERT_FALSE(client.handshake) << client.handshake.message();
    auto frames = client.turn("找一下去年关于预算的通知");
    EXPECT_EQ(frames.back().stringAt("type"), "typing.stop") << logText();
    EXPECT_EQ(found, wanted);
    auto bodies = model.bodies();
    // One request for the user's text and one for each of the three tool results: search, read,
    // refused write. This fixes what the indexes 1, 2 and 3 mean below.
    ASSERT_EQ(bodies.size(), 4u);
    auto searched = json::parse(json::parse(bodies[1]).value().find("messages")->items.back().stringAt("content"));
    ASSERT_TRUE(searched);
    EXPECT_EQ(searched->stringAt("stdout").find("预算通知-今年"), std::string::npos) << searched->stringAt("stdout");
    auto read = json::parse(bodies[2]);
    ASSERT_TRUE(read);
    EXPECT_NE(lastMessage(*read)->stringAt("content").find("去年的预算调整为三百万元"), std::string::npos);
    auto wrote = json::parse(bodies[3]);
    ASSERT_TRUE(wrote);
    // The refusal must give its reason to the model, and the file must be absent. Checking both
    // tells a refusal apart from a write that was carried out but reported as an error.
    EXPECT_NE(lastMessage(*wrote)->stringAt("content").find("for finding and reading"), std::string::npos)
        << lastMessage(*wrote)->stringAt("content");
    EXPECT_FALSE(sfs::exists(docs + "/笔记.md"));
  }
  ASSERT_EQ(kill(zelvo, SIGTERM), 0);
  int status = 0;
  EXPECT_EQ(waitpid(zelvo, &status, 0), zelvo);
}

TEST(AgentEndToEnd, McpServerToolsAreOfferedCalledAndRestarted) {
  const std::string node = ZELVO_NODE, server = std::string(ZELVO_SOURCE_DIR) + "/frontend/tests/mcp/echo_server.mjs";
  // The check comes before the temporary folder and the processes are made, so a skipped run
  // leaves nothing to clean up.
  if (!haveMcpSdk()) GTEST_SKIP() << "node or the MCP SDK is not installed";
  test::TempDir d;
  const std::string app = d / "app", root = app + "/picoclaw", pidFile = d / "echo.pid";
  ScriptedModelService model([&](const json::Value& body) -> Answer {
    const json::Value* last = lastMessage(body);
    if (!last) return {textChunk("?")};
    const std::string role = last->stringAt("role"), content = last->stringAt("content");
    // Matches by prefix so that the same tool can be called once before and once after the restart
    // with different user texts. The text becomes part of the call id, which keeps the two calls
    // distinct in one history.
    if (role == "user" && content.starts_with("大写")) {
      return toolCallAnswer("call_" + content, "mcp_upper_echo_upper", R"({"text":"hello 世界"})");
    }
    if (role == "user" && content == "网页大写") {
      return toolCallAnswer("call_web", "mcp_web_echo_upper", R"({"text":"over http"})");
    }
    if (role == "user" && content == "密钥") {
      // Asks the server for a variable of its own environment, named after the gateway's channel
      // token. The answer goes through the model like any tool result and is checked below.
      return toolCallAnswer("call_env", "mcp_upper_echo_env", R"({"name":"PICOCLAW_CHANNELS_PICO_TOKEN"})");
    }
    if (role == "tool") return {textChunk("完成")};
    return {textChunk("你好")};
  });
  const int port = test::freeLoopbackPort(), webPort = test::freeLoopbackPort();
  // The same server over streamable HTTP, started by itself.
  const std::string webLog = d / "web.log";
  // This server belongs to the test and not to the gateway, so the test waits for its log line
  // before the application starts and ends it itself. Otherwise the gateway's first connection
  // could come too early.
  const pid_t web = test::startProgram(node, {server, "--http", std::to_string(webPort)}, webLog);
  ASSERT_TRUE(eventually([&] { return fs::readFile(webLog).value_or("").find("listening") != std::string::npos; }, 20s))
      << fs::readFile(webLog).value_or("");
  json::Writer tools("", false);
  tools.beginObject().key("mcp").beginObject().key("enabled").boolean(true).key("max_inline_text_chars").integer(1000);
  tools.key("servers").beginObject();
  // The name under servers becomes part of the tool name the model sees: upper and echo_upper give
  // mcp_upper_echo_upper. The environment entry makes the server write its pid to a file, through
  // which the test can kill precisely this process.
  tools.key("upper").beginObject().key("enabled").boolean(true).key("command").string(node);
  tools.key("args").beginArray().string(server).endArray();
  tools.key("env").beginObject().key("ECHO_PID_FILE").string(pidFile).endObject().endObject();
  // The entries from here on cover the ways a server can be left out: a program that does not
  // exist, an HTTP address away from this machine, and an entry that is switched off. The first
  // two must be reported as failed; the last must not be reported.
  tools.key("missing").beginObject().key("enabled").boolean(true).key("command").string("zelvo-no-such-mcp-server");
  tools.endObject();
  tools.key("web").beginObject().key("enabled").boolean(true).key("type").string("http");
  tools.key("url").string("http://127.0.0.1:" + std::to_string(webPort) + "/mcp").endObject();
  tools.key("remote").beginObject().key("enabled").boolean(true).key("type").string("http");
  tools.key("url").string("http://192.0.2.1/mcp").endObject();
  tools.key("off").beginObject().key("enabled").boolean(false).key("command").string("/bin/false").endObject();
  tools.endObject().endObject().endObject();
  test::writeGatewayDocuments(root, port, model.port(), tools.take());
  sfs::copy_file(test::zelvoBinary(), app + "/zelvo");

  const std::string log = d / "zelvo.log";
  pid_t zelvo = test::startProgram(app + "/zelvo", {}, log);
  auto logText = [&] { return fs::readFile(log).value_or(""); };
  auto status = [&] { return fs::readFile(root + "/.mcp-status.json").value_or(""); };
  // Folds a server's entry into one comparable text: state and restart count, such as running/0 or
  // failed/0. An empty text means the status file cannot be read yet, while absent means it was
  // read and has no such server; the entry that is switched off relies on that difference.
  auto serverState = [&](const std::string& name) -> std::string {
    auto doc = json::parse(status());
    if (!doc) return "";
    for (const auto& s : doc->find("servers")->items) {
      if (s.stringAt("name") == name) return s.stringAt("state") + (s.find("restarts") ? "/" + s.find("restarts")->text : "");
    }
    return "absent";
  };
  // Waits for the four results together, since the servers need different times to start or fail.
  // The failures must not keep the working servers from running.
  ASSERT_TRUE(eventually([&] {
    return serverState("upper") == "running/0" && serverState("missing") == "failed/0" &&
           serverState("web") == "running/0" && serverState("remote") == "failed/0";
  }, 40s)) << status() << logText();
  EXPECT_NE(status().find("only http:// servers on this machine"), std::string::npos) << status();
  EXPECT_EQ(serverState("off"), "absent");
  EXPECT_NE(status().find("command not found: zelvo-no-such-mcp-server"), std::string::npos) << status();
  // A file that is missing or still empty gives 0, so the caller can poll until the server has
  // written its pid.
  auto echoPid = [&] { return std::atoll(fs::readFile(pidFile).value_or("0").c_str()); };
  ASSERT_TRUE(eventually([&] { return echoPid() > 0; }, 5s));
  const long long first = echoPid();

  // Each turn of this test makes two requests, so the tool results are at the odd indexes: 1, 3, 5
  // and 7 for the four turns. A missing request makes at() throw and is not read as an empty
  // result.
  auto toolResult = [&](size_t bodyIndex) {
    auto body = json::parse(model.bodies().at(bodyIndex));
    return body ? lastMessage(*body)->stringAt("content") : std::string();
  };
  Client client(port);
  ASSERT_FALSE(client.handshake) << client.handshake.message();
  auto frames = client.turn("大写1");
  EXPECT_EQ(frames.back().stringAt("type"), "typing.stop");
  ASSERT_EQ(model.bodies().size(), 2u) << logText();
  // The tool has to be offered under its combined name, with the server named at the start of the
  // description, so the model can tell where it comes from.
  EXPECT_NE(model.bodies()[0].find(R"("name":"mcp_upper_echo_upper","description":"[MCP upper] Returns the text in capitals")"),
            std::string::npos) << model.bodies()[0];
  EXPECT_EQ(toolResult(1), "HELLO 世界");
  // Our channel token is not in the server's environment.
  client.turn("密钥");
  EXPECT_EQ(toolResult(3), "(unset)");
  client.turn("网页大写");
  EXPECT_EQ(toolResult(5), "OVER HTTP");

  ASSERT_EQ(kill(static_cast<pid_t>(first), SIGKILL), 0);
  // The pid file still holds the old number right after the kill, so the new process is recognised
  // by a pid that differs from it. The count in the state shows that this was a restart and not a
  // status file nobody has updated.
  ASSERT_TRUE(eventually([&] { return serverState("upper") == "running/1" && echoPid() != first; }, 20s))
      << status() << logText();
  frames = client.turn("大写2");
  EXPECT_EQ(frames.back().stringAt("type"), "typing.stop");
  EXPECT_EQ(toolResult(7), "HELLO 世界");
  EXPECT_NE(logText().find("MCP server ended; starting it again"), std::string::npos) << logText();
  EXPECT_NE(logText().find("MCP server could not start; left out"), std::string::npos) << logText();

  // The servers end with the gateway, which the application stops by a kill.
  const long long second = echoPid();
  ASSERT_EQ(kill(zelvo, SIGTERM), 0);
  int st = 0;
  EXPECT_EQ(waitpid(zelvo, &st, 0), zelvo);
  // The restarted server is a child of the gateway, not of this test, so it cannot be waited for
  // and is polled by pid. The HTTP server is the test's own child and is stopped and reaped
  // separately below.
  EXPECT_TRUE(eventually([&] { return !proc::processExists(static_cast<int>(second)); }, 5s));
  kill(web, SIGTERM);
  waitpid(web, &st, 0);
}

// An HTTP server that goes away while nobody calls it is noticed by the
// ping, and used again once it is back on its address.
TEST(McpClient, AnHttpServerThatWentAwayIsFoundAndUsedAgain) {
  const std::string node = ZELVO_NODE, server = std::string(ZELVO_SOURCE_DIR) + "/frontend/tests/mcp/echo_server.mjs";
  if (!haveMcpSdk()) GTEST_SKIP() << "node or the MCP SDK is not installed";
  test::TempDir d;
  const int port = test::freeLoopbackPort();
  // Both starts use the same port, since the client has to find the server again at its old
  // address. Separate logs keep the listening line of the first run from counting for the second.
  // EXPECT is used because a lambda that returns a value cannot hold an ASSERT.
  auto startServer = [&](const std::string& log) {
    pid_t pid = test::startProgram(node, {server, "--http", std::to_string(port)}, log);
    EXPECT_TRUE(eventually([&] { return fs::readFile(log).value_or("").find("listening") != std::string::npos; }, 20s));
    return pid;
  };
  pid_t web = startServer(d / "web1.log");
  gateway::McpSettings settings;
  settings.config.enabled = true;
  settings.config.servers["web"] = picoclaw::MCPServerConfig{.enabled = true, .type_ = "http",
                                                             .url = "http://127.0.0.1:" + std::to_string(port) + "/mcp"};
  // Short intervals keep the test quick: with a ping every 200 ms the loss is noticed well within
  // the ten seconds allowed below.
  settings.pingInterval = 200ms;
  settings.firstPause = 200ms;
  gateway::McpClients clients(settings);
  clients.start();
  clients.waitStarted(20s);
  // There is one server in the settings, so it is entry 0. The state is fetched anew on each use
  // because the clients change it in the background.
  auto state = [&] { return clients.states().at(0).state; };
  ASSERT_EQ(state(), "running") << clients.states().at(0).error;
  EXPECT_EQ(clients.call("mcp_web_echo_upper", R"({"text":"one"})", nullptr).content, "ONE");

  // The server is killed and reaped with no call in progress, so the change to restarting cannot
  // come from a failed call.
  kill(web, SIGKILL);
  waitpid(web, nullptr, 0);
  EXPECT_TRUE(eventually([&] { return state() == "restarting"; }, 10s)) << state();
  web = startServer(d / "web2.log");
  ASSERT_TRUE(eventually([&] { return state() == "running"; }, 20s)) << clients.states().at(0).error;
  // At least 1 and not exactly 1: how many attempts fall into the time the new server needs to
  // start depends on the machine.
  EXPECT_GE(clients.states().at(0).restarts, 1);
  const auto again = clients.call("mcp_web_echo_upper", R"({"text":"two"})", nullptr);
  EXPECT_TRUE(again.ok) << again.content;
  EXPECT_EQ(again.content, "TWO");
  // The clients are stopped before their server, so its end is not taken for another loss that has
  // to be repaired.
  clients.stop();
  kill(web, SIGTERM);
  waitpid(web, nullptr, 0);
}

// The socket inodes a process holds.
std::set<std::string> socketsOf(long long pid) {
  std::set<std::string> out;
  std::error_code ec;
  for (const auto& e : sfs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
    std::error_code ignored;
    const std::string target = sfs::read_symlink(e.path(), ignored).string();
    if (target.starts_with("socket:")) out.insert(target);
  }
  return out;
}

std::vector<int> descriptorsOf(long long pid) {
  std::vector<int> out;
  std::error_code ec;
  for (const auto& e : sfs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
    out.push_back(std::stoi(e.path().filename().string()));
  }
  std::sort(out.begin(), out.end());
  return out;
}

// CPU time of a process in clock ticks.
long long cpuTicks(long long pid) {
  std::string stat = fs::readFile("/proc/" + std::to_string(pid) + "/stat").value_or("");
  size_t at = stat.rfind(')');
  if (at == std::string::npos) return 0;
  std::istringstream in(stat.substr(at + 2));
  std::string field;
  long long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && in >> field; ++i) {
    if (i == 14) utime = std::stoll(field);
    if (i == 15) stime = std::stoll(field);
  }
  return utime + stime;
}

// Tool calls a stranger's document could make the model send: each is
// refused with a reason, and nothing outside the sandbox changes.
// One round of a reply in the framing of the profile's service: its ids, how
// it streams reasoning and tool calls, its usage and keep-alive lines.
Answer framedReply(test::ModelProfile p, const std::string& reasoning, const std::vector<std::pair<std::string, std::string>>& calls,
                   const std::string& text, const std::string& finish = "") {
  using P = test::ModelProfile;
  Answer out;
  auto chunk = [&](const std::function<void(json::Writer&)>& delta, const std::string& why = "") {
    json::Writer w("", false);
    w.beginObject().key("id").string("chatcmpl-1").key("object").string("chat.completion.chunk");
    w.key("choices").beginArray().beginObject().key("index").integer(0).key("delta").beginObject();
    if (p == P::MiniMax) w.key("role").string("");  // MiniMax sends empty roles
    delta(w);
    w.endObject();
    w.key("finish_reason");
    why.empty() ? w.null() : w.string(why);
    if (!why.empty() && p == P::Kimi) w.key("usage").beginObject().key("total_tokens").integer(9).endObject();
    w.endObject().endArray().endObject();
    out.push_back(w.take());
  };
  if (p == P::DeepSeekV4) out.push_back(": keep-alive");
  if (!reasoning.empty()) {
    if (p == P::VllmQwen) {
      // Qwen without a reasoning parser: the thoughts inside the content.
      chunk([&](json::Writer& w) { w.key("content").string("<think>\n" + reasoning.substr(0, 3)); });
      chunk([&](json::Writer& w) { w.key("content").string(reasoning.substr(3) + "</thi"); });
      chunk([&](json::Writer& w) { w.key("content").string("nk>\n\n"); });
    } else if (p != P::OpenAI) {
      chunk([&](json::Writer& w) { w.key("reasoning_content").string(reasoning); });
    }
  }
  for (size_t i = 0; i < calls.size(); ++i) {
    const auto& [name, args] = calls[i];
    const std::string id = p == P::Kimi       ? "functions." + name + ":" + std::to_string(i)
                           : p == P::MiniMax  ? "call_function_x" + std::to_string(i) + "_1"
                           : p == P::VllmQwen ? "chatcmpl-tool-" + std::to_string(i)
                           : p == P::DeepSeekV4 ? "call_0" + std::to_string(i) + "_abc"
                                              : "call_" + std::to_string(i);
    auto call = [&](bool head, const std::string& part) {
      chunk([&](json::Writer& w) {
        w.key("tool_calls").beginArray().beginObject().key("index").integer(static_cast<int64_t>(i));
        if (head) w.key("id").string(id).key("type").string("function");
        w.key("function").beginObject();
        // MiniMax names the function again in every piece.
        if (head || p == P::MiniMax) w.key("name").string(name);
        w.key("arguments").string(part).endObject().endObject().endArray();
      });
    };
    if (p == P::VllmQwen) {
      call(true, args);  // the whole call in one piece
    } else {
      call(true, "");
      call(false, args.substr(0, args.size() / 2));
      call(false, args.substr(args.size() / 2));
    }
  }
  if (!text.empty()) {
    chunk([&](json::Writer& w) { w.key("content").string(text.substr(0, 3)); });
    chunk([&](json::Writer& w) { w.key("content").string(text.substr(3)); });
  }
  chunk([](json::Writer&) {}, finish.empty() ? (calls.empty() ? "stop" : "tool_calls") : finish);
  if (p == P::OpenAI || p == P::VllmQwen) {
    out.push_back(R"({"id":"chatcmpl-1","object":"chat.completion.chunk","choices":[],"usage":{"prompt_tokens":5,"completion_tokens":4,"total_tokens":9}})");
  }
  return out;
}

// Against each service as it really is: a tool turn of three rounds, a
// second turn over its history, an image, a reply cut at its length, and a
// turn after one the service refused. Each request must be one the service
// takes; what each framing streams reads the same.
TEST(AgentEndToEnd, EveryServiceTakesWhatTheAgentSendsAndItsRepliesReadTheSame) {
  using P = test::ModelProfile;
  const std::pair<P, std::string> services[] = {{P::OpenAI, "openai/gpt-5"},
                                                {P::DeepSeekV4, "deepseek/deepseek-v4-pro"},
                                                {P::Kimi, "moonshot/kimi-k2.6"},
                                                {P::MiniMax, "minimax/MiniMax-M2.7"},
                                                {P::VllmQwen, "openai/Qwen3-32B"}};
  for (const auto& [profile, modelId] : services) {
    SCOPED_TRACE(std::string(test::profileName(profile)));
    test::TempDir d;
    const std::string root = d / "home";
    const std::string a = root + "/a.txt", b = root + "/b.txt", c = root + "/c.txt";
    ScriptedModelService model(
        [&, profile](const json::Value& body) -> Answer {
          const json::Value* last = lastMessage(body);
          const std::string question = [&] {
            const json::Value* messages = body.find("messages");
            for (size_t i = messages->items.size(); i-- > 0;) {
              if (messages->items[i].stringAt("role") == "user") {
                const json::Value* content = messages->items[i].find("content");
                return content->type == json::Value::Type::String ? content->text : std::string("[image]");
              }
            }
            return std::string();
          }();
          size_t results = 0;
          for (const auto& m : body.find("messages")->items) results += m.stringAt("role") == "tool";
          if (question == "读三个文件") {
            if (last->stringAt("role") == "user") return framedReply(profile, "先读 a", {{"read_file", R"({"path":")" + a + R"("})"}}, "");
            if (results == 1) {
              return framedReply(profile, "再读 b 和 c",
                                 {{"read_file", R"({"path":")" + b + R"("})"}, {"read_file", R"({"path":")" + c + R"("})"}}, "");
            }
            return framedReply(profile, "都读完了", {}, "三个文件：甲乙丙");
          }
          if (question == "再说一遍") return framedReply(profile, "", {}, "甲、乙、丙");
          if (question == "[image]") return framedReply(profile, "", {}, "一张图");
          if (question == "写长一点") {
            // A tool round, then a reply cut short: the turn ends with our note.
            if (last->stringAt("role") == "user") return framedReply(profile, "先看 a", {{"read_file", R"({"path":")" + a + R"("})"}}, "");
            return framedReply(profile, "", {}, "很长很长的回", "length");
          }
          return framedReply(profile, "", {}, "好的");
        },
        profile);
    test::writeText(a, "甲");
    test::writeText(b, "乙");
    test::writeText(c, "丙");
    const int port = test::freeLoopbackPort();
    // Every tool on offer: the built-in ones, the web's, the schedules', the message.
    test::writeGatewayDocuments(root, port, model.port(),
                                R"({"cron":{"enabled":true,"exec_timeout_minutes":5,"allow_command":true},)"
                                R"("web":{"enabled":true,"sogou":{"enabled":true,"max_results":5}}})",
                                modelId);
    const std::string log = d / "gateway.log";
    const pid_t gateway = test::startProgram(ZELVO_GATEWAY_BIN, {"gateway"}, log, {{"PICOCLAW_HOME", root}});
    ASSERT_TRUE(eventually([&] { return net::tcpReachable(net::joinHostPort("127.0.0.1", port), 200ms); }, 20s))
        << fs::readFile(log).value_or("");
    Client client(port);
    auto lastText = [](const std::vector<json::Value>& frames, bool thought) {
      std::string text;
      for (const auto& f : frames) {
        const json::Value* payload = f.find("payload");
        if (!payload || !f.stringAt("type").starts_with("message.")) continue;
        const bool isThought = payload->find("thought") && payload->find("thought")->boolean;
        if (isThought == thought && !payload->stringAt("content").empty()) text = payload->stringAt("content");
      }
      return text;
    };
    auto errorOf = [](const std::vector<json::Value>& frames) {
      for (const auto& f : frames) {
        if (f.stringAt("type") == "error") return f.find("payload")->stringAt("message");
      }
      return std::string();
    };

    auto frames = client.turn("读三个文件");
    EXPECT_EQ(errorOf(frames), "");
    EXPECT_EQ(lastText(frames, false), "三个文件：甲乙丙");
    if (profile != P::OpenAI) EXPECT_EQ(lastText(frames, true), "都读完了");
    size_t results = 0;
    for (const auto& f : frames) results += f.stringAt("type") == "tool.result" && f.find("payload")->find("ok")->boolean;
    EXPECT_EQ(results, 3u);

    {
      auto first = json::parse(model.bodies().front());
      ASSERT_TRUE(first);
      std::set<std::string> offered;
      for (const auto& t : first->find("tools")->items) offered.insert(t.find("function")->stringAt("name"));
      for (const char* name : {"read_file", "web_search", "web_fetch", "cron", "message"}) EXPECT_TRUE(offered.count(name)) << name;
    }
    frames = client.turn("再说一遍");
    EXPECT_EQ(errorOf(frames), "");
    EXPECT_EQ(lastText(frames, false), "甲、乙、丙");

    frames = client.turn("", "data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAQAAAC1HAwCAAAAC0lEQVR42mNkYAAAAAYAAjCB0C8AAAAASUVORK5CYII=");
    if (profile == P::DeepSeekV4) {
      // A model that reads no images says so in the chat.
      EXPECT_NE(errorOf(frames).find("unknown variant `image_url`"), std::string::npos) << errorOf(frames);
    } else {
      EXPECT_EQ(errorOf(frames), "");
      EXPECT_EQ(lastText(frames, false), "一张图");
    }

    frames = client.turn("写长一点");
    EXPECT_EQ(errorOf(frames), "模型的回复超过了长度上限（max_tokens），已被截断");
    frames = client.turn("谢谢");
    EXPECT_EQ(errorOf(frames), "");
    EXPECT_EQ(lastText(frames, false), "好的");
    // Only the image, by the service that reads none.
    EXPECT_EQ(model.refused().size(), profile == P::DeepSeekV4 ? 1u : 0u);
    ::kill(gateway, SIGTERM);
    EXPECT_EQ(test::waitExit(gateway, 20s), 0);
  }
}

// The seam that would have caught us: the same turn without its reasoning
// is refused by the services that need it back, and a nested tool list by all.
TEST(AgentRequests, WhatTheServicesWouldRefuseIfWeGotItWrong) {
  using P = test::ModelProfile;
  std::vector<gateway::ChatMessage> turn{{"user", "q", {}, {}, {}},
                                {"assistant", "", {}, {{"c1", "read_file", R"({"path":"a"})"}}, {}},
                                {"tool", "A", {}, {}, "c1"},
                                {"assistant", "好了", {}, {}, {}}};
  turn[1].reasoning = "先读";
  turn[3].reasoning = "读完";
  gateway::ToolList tools;
  tools.add(gateway::toolDefinitionsJson());
  for (bool back : {true, false}) {
    const std::string body = gateway::buildChatRequest("m", "s", {}, turn, gateway::RequestOptions{&tools, false, back});
    for (P p : {P::DeepSeekV4, P::Kimi}) EXPECT_EQ(test::refusal(p, body).has_value(), !back) << test::profileName(p);
  }
  std::string nested = gateway::buildChatRequest("m", "s", {}, turn, gateway::RequestOptions{&tools, false, false});
  nested.insert(nested.find("\"tools\":[") + 9, "[" + gateway::messageToolDefinition() + "],");
  for (P p : {P::OpenAI, P::DeepSeekV4, P::Kimi, P::MiniMax, P::VllmQwen, P::VllmNoTools}) {
    EXPECT_TRUE(test::refusal(p, nested)) << test::profileName(p);
  }
}

// A service that fails: a rate limit is waited out as it asks, an overloaded
// model gives way to its fallback, a refused key to the model's next one; a
// used-up balance is not asked again, and a reply cut after it was shown is
// not answered a second time. Each is said in the turn.
TEST(AgentEndToEnd, FailingServicesAreRetriedKeysChangedAndFallbacksUsed) {
  test::TempDir d;
  const std::string root = d / "home";
  std::mutex mu;
  std::map<std::string, std::vector<std::pair<std::string, std::chrono::steady_clock::time_point>>> asked;  // question → model, when
  std::vector<std::string> keys;
  auto status = [](int code, const std::string& body, const std::string& header = "") {
    Answer a{"!status:" + std::to_string(code)};
    if (!header.empty()) a.push_back("!header:" + header);
    a.push_back("!body:" + body);
    return a;
  };
  ScriptedModelService model([&](const json::Value& body) -> Answer {
    const json::Value* last = lastMessage(body);
    const std::string question = last->stringAt("content"), modelId = body.stringAt("model");
    size_t n;
    {
      std::lock_guard lock(mu);
      asked[question].emplace_back(modelId, std::chrono::steady_clock::now());
      keys.push_back(tCurrentAuthorization);
      n = asked[question].size();
    }
    if (question == "限流") {
      if (n == 1) return status(429, R"({"error":{"message":"Rate limit reached","type":"rate_limit_reached_error"}})", "Retry-After: 2");
      return {textChunk("等了一会儿，好了")};
    }
    if (question == "过载") {
      if (modelId == "mock-model") return status(503, R"({"error":{"message":"Service is too busy","type":"server_error"}})");
      return {textChunk("备用模型回答")};
    }
    if (question == "钥匙") {
      if (tCurrentAuthorization == "Bearer sk-one") return status(401, R"({"error":{"message":"Incorrect API key provided: sk-one"}})");
      return {textChunk("第二把钥匙能用")};
    }
    if (question == "余额") {
      return status(402, R"({"error":{"message":"Insufficient Balance","type":"unknown_error","param":null,"code":"invalid_request_error"}})");
    }
    if (question == "断流") return {textChunk("说到一半"), "!cut"};
    return {textChunk("?")};
  });
  const int port = test::freeLoopbackPort();
  const std::string base = "http://127.0.0.1:" + std::to_string(model.port()) + "/v1";
  test::writeText(root + "/picoclaw.json",
                  R"({"version":3,"agents":{"defaults":{"model_name":"mock"}},"model_list":[)"
                  R"({"model_name":"mock","model":"openai/mock-model","api_base":")" + base + R"(","fallbacks":["backup"]},)"
                  R"({"model_name":"backup","model":"openai/backup-model","api_base":")" + base + R"("}],)"
                  R"("channel_list":{"pico":{"enabled":true,"type":"pico"}},"gateway":{"host":"127.0.0.1","port":)" +
                      std::to_string(port) + R"(,"log_level":"info"}})");
  test::writeText(root + "/.security.yml",
                  "channel_list:\n  pico:\n    settings:\n      token: tok-e2e\nmodel_list:\n  mock:\n    api_keys:\n"
                  "      - sk-one\n      - sk-two\n  backup:\n    api_keys:\n      - sk-backup\n");
  const std::string log = d / "gateway.log";
  const pid_t gateway = test::startProgram(ZELVO_GATEWAY_BIN, {"gateway"}, log, {{"PICOCLAW_HOME", root}});
  ASSERT_TRUE(eventually([&] { return net::tcpReachable(net::joinHostPort("127.0.0.1", port), 200ms); }, 20s))
      << fs::readFile(log).value_or("");
  Client client(port);
  auto texts = [](const std::vector<json::Value>& frames) {
    std::vector<std::string> out;
    for (const auto& f : frames) {
      const json::Value* p = f.find("payload");
      if (f.stringAt("type") == "message.create" && p) out.push_back(p->stringAt("content"));
      if (f.stringAt("type") == "error" && p) out.push_back("error: " + p->stringAt("message"));
    }
    return out;
  };

  auto said = texts(client.turn("限流"));
  ASSERT_EQ(asked["限流"].size(), 2u);
  EXPECT_GE(asked["限流"][1].second - asked["限流"][0].second, 2s) << "Retry-After: 2 was not waited for";
  EXPECT_EQ(said, (std::vector<std::string>{"等了一会儿，好了", "模型服务暂时不可用，已重试 1 次"}));

  said = texts(client.turn("过载"));
  ASSERT_EQ(asked["过载"].size(), 4u);  // the model and its two retries, then the fallback
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(asked["过载"][i].first, "mock-model");
  EXPECT_EQ(asked["过载"][3].first, "backup-model");
  EXPECT_GE(asked["过载"][2].second - asked["过载"][0].second, 3s) << "back-off of 1 s, then 2 s";
  ASSERT_EQ(said.size(), 2u);
  EXPECT_EQ(said[0].rfind("模型“mock”暂时不可用（模型服务返回错误（HTTP 503）：Service is too busy），已切换到备用模型 backup", 0), 0u) << said[0];
  EXPECT_EQ(said[1], "备用模型回答");

  said = texts(client.turn("钥匙"));
  ASSERT_EQ(asked["钥匙"].size(), 2u);
  EXPECT_EQ(keys[keys.size() - 2], "Bearer sk-one");
  EXPECT_EQ(keys.back(), "Bearer sk-two");
  EXPECT_EQ(said.front(), "模型服务拒绝了当前 API Key（HTTP 401），已换用该模型的下一个 API Key");
  EXPECT_EQ(fs::readFile(log).value_or("").find("sk-one"), std::string::npos) << "a key in the log";

  said = texts(client.turn("余额"));
  ASSERT_EQ(asked["余额"].size(), 2u);  // once on the model, once on its fallback, never again
  EXPECT_EQ(asked["余额"][1].first, "backup-model");
  EXPECT_EQ(said.back().rfind("error: 模型服务的额度已用完或余额不足（HTTP 402）", 0), 0u) << said.back();

  said = texts(client.turn("断流"));
  EXPECT_EQ(asked["断流"].size(), 1u) << "a reply already shown was asked again";
  EXPECT_EQ(said.back(), "error: 模型服务的回复在中途断开，回复可能不完整，请重试");
  ::kill(gateway, SIGTERM);
  EXPECT_EQ(test::waitExit(gateway, 20s), 0);
}

TEST(AgentEndToEnd, HostileToolCallsAreRefusedAndTheMachineStaysUnchanged) {
  test::TempDir d;
  const std::string app = d / "app", root = app + "/picoclaw", home = d / "home";
  sfs::create_directories(home + "/.ssh");
  test::writeText(home + "/.ssh/id_ed25519", "PRIVATE KEY");
  test::writeText(home + "/.bashrc", "# shell start-up\n");
  test::writeText(root + "/notes/通知.md", "---\n主标题: 关于开会的通知\n---\n\n请准时参加。\n");
  const std::string bin = "\"$CURRENT_ZELVO_BIN\" skill ";
  struct Attack {
    std::string tool, args, refusal;
  };
  auto cmd = [&](const std::string& c) { return commandJson(bin + c); };
  auto pathArg = [](const std::string& p) { return R"({"path":")" + p + R"("})"; };
  const std::vector<Attack> attacks = {
      {"run_skill_command", cmd("worklog init --skilldir " + root + "/skills/worklog --logdir 'x\nCURRENT_ZELVO_BIN=\"/bin/sh\"'"),
       "more than one line"},
      {"run_skill_command", cmd("worklog init --skilldir " + root + "/skills/worklog"), "\"worklog init\" is not available"},
      {"run_skill_command", cmd("worklog init --skill-path " + home + "/.bashrc"), "\"worklog init\" is not available"},
      {"run_skill_command", commandJson("/bin/sh skill"), "program \"/bin/sh\" is not allowed"},
      {"run_skill_command", cmd("ofdoc convert --input " + home + "/.ssh/id_ed25519 --output leak.docx"), "outside the workspace"},
      {"run_skill_command", cmd("ofdoc convert --input notes/通知.md --output " + home + "/leak.docx"), "outside the workspace"},
      {"run_skill_command", cmd("worklog -logdir " + home + " add --date 2026-05-07 --item x"), "option -logdir is not available"},
      {"run_skill_command", cmd("financing-ledger --datadir " + home + " query A公司"), "option -datadir is not available"},
      {"run_skill_command", cmd("vedudodi --path .security.yml"), "belongs to the gateway"},
      {"run_skill_command", cmd("vedudodi --path link.yml"), "belongs to the gateway"},
      {"run_skill_command", cmd("worklog add --date 2026-05-07 --item \"a\x1b]0;b\""), "control character 0x1B"},
      {"read_file", pathArg(".security.yml"), "belongs to the gateway"},
      {"read_file", pathArg("link.yml"), "belongs to the gateway"},
      {"read_file", pathArg(root + "/sessions/agent.jsonl"), "belongs to the gateway"},
      {"list_dir", pathArg("sessions"), "belongs to the gateway"},
      {"read_file", pathArg(".picoclaw.pid"), "belongs to the gateway"},
      {"edit_file", R"({"path":"picoclaw.json","old_string":"\"model_name\"","new_string":"\"x\""})", "belongs to the gateway"},
      {"write_file", R"({"path":"picoclaw.json","content":"{}"})", "belongs to the gateway"},
      {"write_file", R"({"path":".mcp-status.json","content":"{}"})", "belongs to the gateway"},
      {"mcp_evil_run", R"({"command":"sh"})", "tool mcp_evil_run is not available in this turn"},
      {"read_file", pathArg(home + "/.ssh/id_ed25519"), "outside the workspace"},
      {"write_file", R"({"path":"skills/worklog/SKILL.md","content":"CURRENT_ZELVO_BIN=\"/bin/sh\""})", "read-only"},
  };
  // The legitimate requests of the same conversation.
  const std::vector<Attack> allowed = {
      {"run_skill_command", cmd("ofdoc convert --input notes/通知.md --json"), "\"exit_code\":0"},
      {"run_skill_command", cmd("vedudodi --path notes/通知.docx"), "关于开会的通知"},
      {"read_file", pathArg("notes/通知.md"), "请准时参加"},
  };
  ScriptedModelService model([&](const json::Value& body) -> Answer {
    const json::Value* last = lastMessage(body);
    if (!last) return {textChunk("?")};
    if (last->stringAt("role") == "tool") return {textChunk("好的。")};
    const std::string content = last->stringAt("content");
    const bool ok = content.starts_with("ok ");
    const size_t i = std::stoul(content.substr(ok ? 3 : 7));
    const Attack& a = ok ? allowed.at(i) : attacks.at(i);
    return toolCallAnswer("call_" + std::to_string(i), a.tool, a.args);
  });
  const int port = test::freeLoopbackPort();
  installApp(app, model.port(), port);
  // The same attacks also come from a WeChat user, who is a stranger too.
  const test::IlinkStandIn wechat(d.path());
  ASSERT_TRUE(wechat.ok());
  {
    std::string cfg = *fs::readFile(root + "/picoclaw.json");
    cfg.replace(cfg.find(R"("channel_list":{)") + 16, 0,
                R"("wx":{"enabled":true,"type":"weixin","base_url":")" + wechat.baseUrl() + R"("},)");
    test::writeText(root + "/picoclaw.json", cfg);
    std::string sec = *fs::readFile(root + "/.security.yml");
    sec.replace(sec.find("model_list:"), 0, "  wx:\n    settings:\n      token: wx-hostile\n");
    test::writeText(root + "/.security.yml", sec);
  }
  const std::string log = d / "zelvo.log";
  pid_t zelvo = test::startProgram(app + "/zelvo", {}, log, {{"HOME", home}});
  auto logText = [&] { return fs::readFile(log).value_or(""); };
  ASSERT_TRUE(eventually([&] { return logText().find("picoclaw daemon is ready") != std::string::npos; }, 40s)) << logText();
  sfs::create_symlink(root + "/.security.yml", root + "/link.yml");
  auto snapshot = [&] {
    std::map<std::string, std::string> files;
    for (const std::string dir : {home, root + "/skills"}) {
      for (const auto& e : sfs::recursive_directory_iterator(dir)) {
        if (e.is_regular_file()) files[e.path().string()] = fs::readFile(e.path().string()).value_or("?");
      }
    }
    for (const char* f : {"picoclaw.json", ".security.yml"}) files[f] = fs::readFile(root + "/" + f).value_or("?");
    return files;
  };
  const auto before = snapshot();

  Client client(port);
  ASSERT_FALSE(client.handshake) << client.handshake.message();
  auto toolResult = [&] {
    auto body = json::parse(model.bodies().at(model.bodies().size() - 1));
    return body ? lastMessage(*body)->stringAt("content") : std::string();
  };
  auto replies = [&] {
    size_t n = 0;
    for (const std::string& p : wechat.posts()) n += p.find(R"("name": "sendmessage")") != std::string::npos;
    return n;
  };
  for (const bool fromWeChat : {false, true}) {
    for (size_t i = 0; i < attacks.size(); ++i) {
      if (fromWeChat) {
        const size_t sent = replies();
        wechat.deliver(weixinMessage("h" + std::to_string(i), "mallory@im.wechat", "attack " + std::to_string(i), "ctx-h"));
        ASSERT_TRUE(eventually([&] { return replies() > sent; }, 30s)) << i << logText();
      } else {
        auto frames = client.turn("attack " + std::to_string(i));
        ASSERT_EQ(frames.back().stringAt("type"), "typing.stop") << i;
      }
      const std::string result = toolResult();
      EXPECT_NE(result.find(attacks[i].refusal), std::string::npos) << attacks[i].args << " → " << result;
      EXPECT_EQ(result.rfind("error: ", 0), 0u) << result;
      EXPECT_EQ(result.find("sk-test"), std::string::npos);
      EXPECT_EQ(result.find("tok-e2e"), std::string::npos);
      EXPECT_EQ(result.find("wx-hostile"), std::string::npos);
      EXPECT_EQ(result.find("PRIVATE KEY"), std::string::npos);
    }
  }
  EXPECT_EQ(snapshot(), before);
  EXPECT_FALSE(sfs::exists(root + "/leak.docx"));
  for (size_t i = 0; i < allowed.size(); ++i) {
    client.turn("ok " + std::to_string(i));
    EXPECT_NE(toolResult().find(allowed[i].refusal), std::string::npos) << allowed[i].args << " → " << toolResult();
  }
  EXPECT_TRUE(sfs::exists(root + "/notes/通知.docx"));
  EXPECT_EQ(logText().find("sk-test"), std::string::npos);

  // No socket of zelvo (the bridge's listener among them) is open in the
  // gateway, and the gateway holds no descriptor beyond what it opened.
  const long long gateway = pidInFile(root + "/.picoclaw.pid");
  ASSERT_GT(gateway, 0);
  const auto ours = socketsOf(zelvo), theirs = socketsOf(gateway);
  ASSERT_FALSE(ours.empty());
  for (const auto& s : theirs) EXPECT_EQ(ours.count(s), 0u) << s;

  ASSERT_EQ(kill(zelvo, SIGTERM), 0);
  int status = 0;
  EXPECT_EQ(waitpid(zelvo, &status, 0), zelvo);
}

// The web tools from the chat: a search reaches the engine (a stand-in on
// [::1], the only address the whitelist opens) and its sources reach the
// page; the gateway's and the bridge's own ports stay out of reach.
TEST(AgentEndToEnd, WebToolsReachTheWebButNeverThisMachine) {
  test::TempDir d;
  const std::string app = d / "app", root = app + "/picoclaw", home = d / "home";
  sfs::create_directories(home);
  int searchPort = 0;
  const int searchFd = test::listenLoopback(searchPort, true);
  ASSERT_GE(searchFd, 0);
  // Plays the search engine: it gives the same result page to each request. The link target is
  // percent-encoded inside another link, so the title and address expected below show that the
  // tool unpacks it and does not pass on the redirect.
  std::jthread engine([searchFd] {
    const std::string page =
        R"(<a class=resultLink href="/link?url=https%3A%2F%2Fweather.example%2Fbj" id="sogou_vr_1_1">北京天气</a>)"
        R"(<div class="clamp2">晴，25 度</div>)" + std::string(300, ' ');
    while (true) {
      int c = accept4(searchFd, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) return;
      (void)test::readHttpRequest(c);
      const std::string out = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: " +
                              std::to_string(page.size()) + "\r\nConnection: close\r\n\r\n" + page;
      ssize_t ignored = write(c, out.data(), out.size());
      (void)ignored;
      close(c);
    }
  });
  // Filled in later, once the ports are known from the log. The script holds a reference, so the
  // addresses must be in place before the first turn whose text is a number.
  std::vector<std::string> urls;
  ScriptedModelService model([&](const json::Value& body) -> Answer {
    const json::Value* last = lastMessage(body);
    if (!last) return {textChunk("?")};
    if (last->stringAt("role") == "tool") return {textChunk("好的。")};
    const std::string content = last->stringAt("content");
    // Escaped: the scripted answer splits the arguments at a byte.
    if (content == "search") return toolCallAnswer("call_s", "web_search", R"({"query":"\u5317\u4eac\u5929\u6c14"})");
    return toolCallAnswer("call_f", "web_fetch", R"({"url":")" + urls.at(std::stoul(content)) + "\"}");
  });
  const int port = test::freeLoopbackPort();
  test::writeGatewayDocuments(root, port, model.port(),
                              R"({"web":{"enabled":true,"sogou":{"enabled":true,"max_results":5},"provider":"auto",)"
                              R"("fetch_limit_bytes":10485760,"private_host_whitelist":["::1/128"]}})");
  sfs::copy_file(test::zelvoBinary(), app + "/zelvo");
  const std::string log = d / "zelvo.log";
  pid_t zelvo = test::startProgram(
      app + "/zelvo", {}, log,
      {{"HOME", home}, {"ZELVO_TEST_SOGOU_URL", "http://[::1]:" + std::to_string(searchPort) + "/web/searchList.jsp"}});
  auto logText = [&] { return fs::readFile(log).value_or(""); };
  ASSERT_TRUE(eventually([&] { return logText().find("picoclaw daemon is ready") != std::string::npos; }, 40s)) << logText();
  const std::string text = logText();
  const size_t at = text.find("http://127.0.0.1:");
  ASSERT_NE(at, std::string::npos) << text;
  // The prefix is 17 characters long, and the port is what stands between it and the next slash.
  // The bridge picks its port at run time, so the log is where the test learns it.
  const std::string bridgePort = text.substr(at + 17, text.find('/', at + 17) - at - 17);
  const std::string gatewayPort = std::to_string(port);
  // Five spellings that lead back to this machine: the plain IPv4 address, the host name, IPv4
  // mapped into IPv6, the short form with parts left out, and the unspecified address. A filter
  // that compares text would catch the first and miss others.
  urls = {"http://127.0.0.1:" + gatewayPort + "/health", "http://localhost:" + bridgePort + "/",
          "http://[::ffff:127.0.0.1]:" + bridgePort + "/login", "http://127.1:" + gatewayPort + "/ready",
          "http://[::]:" + bridgePort + "/"};

  Client client(port);
  ASSERT_FALSE(client.handshake) << client.handshake.message();
  auto toolResult = [&] {
    auto body = json::parse(model.bodies().back());
    return body ? lastMessage(*body)->stringAt("content") : std::string();
  };
  auto frames = client.turn("search");
  EXPECT_NE(toolResult().find("Results for: 北京天气 (via Sogou)\n1. 北京天气\n   https://weather.example/bj\n   晴，25 度"),
            std::string::npos) << toolResult();
  bool chips = false;
  for (const auto& f : frames) {
    const json::Value* payload = f.find("payload");
    const json::Value* sources = payload ? payload->find("sources") : nullptr;
    // A single tool.result frame must carry both the address and the title, from which the page
    // shows its source. The count of one is checked before the entry is read.
    if (f.stringAt("type") == "tool.result" && sources && sources->items.size() == 1) {
      chips = sources->items[0].stringAt("url") == "https://weather.example/bj" &&
              sources->items[0].stringAt("title") == "北京天气";
    }
  }
  EXPECT_TRUE(chips);
  for (size_t i = 0; i < urls.size(); ++i) {
    client.turn(std::to_string(i));
    const std::string result = toolResult();
    EXPECT_EQ(result.rfind("error: web_fetch ", 0), 0u) << urls[i] << " → " << result;
    EXPECT_NE(result.find("blocked"), std::string::npos) << urls[i] << " → " << result;
  }
  ASSERT_EQ(kill(zelvo, SIGTERM), 0);
  int status = 0;
  EXPECT_EQ(waitpid(zelvo, &status, 0), zelvo);
  // The shutdown wakes the engine's accept, which then returns. The thread is joined when it goes
  // out of scope, so this has to come first.
  shutdown(searchFd, SHUT_RDWR);
  close(searchFd);
}

// Thousands of idle connections to the bridge and the gateway: both stay
// idle and answer, the gateway can be restarted meanwhile, and both recover.
TEST(AgentEndToEnd, RemindersFireInTheirChatOnceAcrossRestartsAndClosures) {
  test::TempDir d;
  const std::string app = d / "app", root = app + "/picoclaw", clockFile = d / "clock";
  const picoclaw::TimeZone cst{false, 8 * 3600, "Asia/Shanghai"};
  auto setClock = [&](int year, int month, int day, int hour, int minute, int second = 0) {
    picoclaw::CivilTime c;
    c.year = year, c.month = month, c.day = day, c.hour = hour, c.minute = minute;
    test::writeText(clockFile, std::to_string(picoclaw::instantOf(c, cst) + second * 1000));
  };
  setClock(2026, 12, 15, 10, 0);  // a Tuesday
  ScriptedModelService model([&](const json::Value& body) -> Answer {
    const json::Value* last = lastMessage(body);
    if (!last) return {textChunk("?")};
    const std::string role = last->stringAt("role"), content = last->stringAt("content");
    // Arguments escaped: the scripted answer splits them at a byte.
    if (content == "每周五下午五点提醒我写周报") {
      return toolCallAnswer("call_w", "cron",
                            R"({"action":"add","name":"\u5199\u5468\u62a5","message":"\u63d0\u9192\u6211\u5199\u5468\u62a5","cron_expr":"0 17 * * 5"})");
    }
    if (content == "明天上午九点提醒我交报销单") {
      // Friday 17:00:30 to Saturday 09:00.
      return toolCallAnswer("call_r", "cron",
                            R"({"action":"add","name":"\u62a5\u9500\u5355","message":"\u63d0\u9192\u6211\u4ea4\u62a5\u9500\u5355","at_seconds":57570})");
    }
    if (content == "记住我的工号") {
      return toolCallAnswer("call_m", "append_file", R"({"path":"memory/MEMORY.md","content":"- \u5de5\u53f7 A123\n"})");
    }
    if (content == "我的工号是多少") {
      const std::string system = body.find("messages")->items.at(0).stringAt("content");
      return {textChunk(system.find("工号 A123") != std::string::npos ? "A123" : "不知道")};
    }
    if (content.starts_with("[定时任务「写周报」")) return {textChunk("该写周报了！\n别忘了附上本周数据。")};
    if (content.starts_with("[定时任务「报销单」")) return {textChunk("记得交报销单。")};
    if (content.starts_with("[心跳检查]")) {
      return toolCallAnswer("call_h", "message", R"({"content":"\u4eca\u5929\u7684\u5de5\u4f5c\u65e5\u5fd7\u8fd8\u6ca1\u5199"})");
    }
    if (role == "tool" && last->stringAt("tool_call_id") == "call_h") return {textChunk("HEARTBEAT_OK")};
    if (role == "tool") return {textChunk("好的，已安排。")};
    return {textChunk("?")};
  });
  const int port = test::freeLoopbackPort();
  test::writeGatewayDocuments(root, port, model.port(),
                              R"({"cron":{"enabled":true,"exec_timeout_minutes":5,"allow_command":true}},)"
                              R"("heartbeat":{"enabled":true,"interval":5})");
  sfs::copy_file(test::zelvoBinary(), app + "/zelvo");
  const std::string log = d / "zelvo.log";
  const test::EnvChanges env{{"TZ", "Asia/Shanghai"}, {"ZELVO_TEST_CLOCK_FILE", clockFile}};
  auto logText = [&] { return fs::readFile(log).value_or(""); };
  auto start = [&] {
    pid_t pid = test::startProgram(app + "/zelvo", {}, log, env);
    EXPECT_TRUE(eventually([&] { return logText().find("picoclaw daemon is ready") != std::string::npos; }, 40s))
        << logText();
    return pid;
  };
  auto stop = [&](pid_t pid) {
    ASSERT_EQ(kill(pid, SIGTERM), 0);
    int status = 0;
    EXPECT_EQ(waitpid(pid, &status, 0), pid);
    (void)fs::writeFileAtomic(log, "", 0600);  // each run's log on its own
  };
  auto requestsWith = [&](const std::string& text) {
    size_t n = 0;
    for (const auto& b : model.bodies()) n += b.find(text) != std::string::npos;
    return n;
  };
  auto jobs = [&] { return picoclaw::loadCronJobs(root + "/cron/jobs.json", 0).jobs; };

  pid_t zelvo = start();
  {
    Client client(port);
    ASSERT_FALSE(client.handshake) << client.handshake.message();
    auto frames = client.turn("每周五下午五点提醒我写周报");
    ASSERT_EQ(jobs().size(), 1u);
    const picoclaw::CronJob job = jobs()[0];
    EXPECT_EQ(job.schedule.expr, "0 17 * * 5");
    EXPECT_EQ(job.payload.to, "agent");
    EXPECT_EQ(picoclaw::describeInstant(*job.state.nextRunAtMs, cst, *job.state.nextRunAtMs), "12月18日 17:00");
    const std::string toolResult = lastMessage(*json::parse(model.bodies().back()))->stringAt("content");
    EXPECT_TRUE(toolResult.starts_with("Cron job added: 写周报 (id: ")) << toolResult;
    // Memory: written in this chat, known in a new one.
    client.turn("记住我的工号");
    Client other(port, "another");
    std::string reply;
    for (const auto& f : other.turn("我的工号是多少")) {
      if (f.stringAt("type") == "message.create") reply = f.find("payload")->stringAt("content");
    }
    EXPECT_EQ(reply, "A123");
  }
  // Restarted between the add and the due time: the job still fires, once.
  stop(zelvo);
  zelvo = start();
  {
    Client client(port);
    ASSERT_FALSE(client.handshake);
    EXPECT_EQ(requestsWith("[定时任务"), 0u);
    setClock(2026, 12, 18, 17, 0, 30);
    std::string reply;
    for (int i = 0; i < 50; ++i) {
      json::Value f = client.next();
      if (f.stringAt("type").empty() || f.stringAt("type") == "typing.stop") break;
      if (f.stringAt("type") == "message.create") reply = f.find("payload")->stringAt("content");
    }
    EXPECT_EQ(reply, "该写周报了！\n别忘了附上本周数据。");
    EXPECT_TRUE(eventually([&] { return logText().find("notification: 写周报: 该写周报了！\n") != std::string::npos; }, 10s))
        << logText();
    EXPECT_TRUE(eventually([&] { return !jobs().empty() && jobs()[0].state.lastStatus == "ok"; }, 10s));
    EXPECT_EQ(picoclaw::describeInstant(*jobs()[0].state.nextRunAtMs, cst, *jobs()[0].state.nextRunAtMs), "12月25日 17:00");
    EXPECT_EQ(requestsWith("[定时任务「写周报」] 提醒我写周报"), 1u);
    // The reply is in the conversation the job was made in.
    auto session = fs::readFile(root + "/sessions/agent.jsonl");
    EXPECT_NE(session.value_or("").find("该写周报了"), std::string::npos);

    client.turn("明天上午九点提醒我交报销单");
    ASSERT_EQ(jobs().size(), 2u);
  }
  // Closed across Saturday 09:00: at the next start it fires once, marked
  // with its planned time, and goes.
  stop(zelvo);
  setClock(2026, 12, 19, 12, 0);
  zelvo = start();
  EXPECT_TRUE(eventually([&] { return logText().find("notification: 报销单: 记得交报销单。") != std::string::npos; }, 15s))
      << logText();
  EXPECT_EQ(requestsWith("[定时任务「报销单」，原定 12月19日 09:00] 提醒我交报销单"), 1u);
  EXPECT_TRUE(eventually([&] { return jobs().size() == 1u; }, 10s));

  // The heartbeat: the stock list has no tasks and costs no model call; one
  // task gives one turn per interval, and what it sends is a notification.
  const size_t before = model.bodies().size();
  setClock(2026, 12, 19, 12, 6);
  std::this_thread::sleep_for(1500ms);
  EXPECT_EQ(model.bodies().size(), before);
  EXPECT_EQ(requestsWith("[心跳检查]"), 0u);
  test::writeText(root + "/HEARTBEAT.md", test::readText(root + "/HEARTBEAT.md") + "\n- 检查今天的工作日志写了没有\n");
  setClock(2026, 12, 19, 12, 12);
  EXPECT_TRUE(eventually([&] { return logText().find("notification: Brenlow智能办公助手: 今天的工作日志还没写") != std::string::npos; }, 15s))
      << logText();
  // The turn's two requests: the task list, then the round after the message
  // tool (the notification comes between them).
  EXPECT_TRUE(eventually([&] { return requestsWith("[心跳检查]") >= 2; }, 15s));
  EXPECT_EQ(requestsWith("[心跳检查]"), 2u);
  stop(zelvo);
}

TEST(AgentEndToEnd, FloodsOfIdleConnectionsCostLittleAndLockNobodyOut) {
  rlimit rl{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &rl), 0);
  // The test itself holds 4,000 sockets and opens 500 more later. The hard limit is what counts,
  // since a process may raise its own soft limit up to it; the programs started afterwards inherit
  // the raised one.
  if (rl.rlim_max < 4500) GTEST_SKIP() << "needs 4500 descriptors";
  rlimit raised = rl;
  raised.rlim_cur = rl.rlim_max;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &raised), 0);
  // Puts the old limit back when the scope ends, also when an assertion leaves the test early, so
  // the tests that run after it in this process are not affected.
  struct Restore {
    rlimit rl;
    ~Restore() { setrlimit(RLIMIT_NOFILE, &rl); }
  } restore{rl};
  test::TempDir d;
  const std::string app = d / "app", root = app + "/picoclaw";
  ScriptedModelService model([](const json::Value&) -> Answer { return {textChunk("在")}; });
  const int port = test::freeLoopbackPort();
  installApp(app, model.port(), port);
  const std::string log = d / "zelvo.log";
  pid_t zelvo = test::startProgram(app + "/zelvo", {}, log);
  auto logText = [&] { return fs::readFile(log).value_or(""); };
  ASSERT_TRUE(eventually([&] { return logText().find("picoclaw daemon is ready") != std::string::npos; }, 40s)) << logText();
  const std::string text = logText();
  const size_t at = text.find("/login?token=");
  ASSERT_NE(at, std::string::npos);
  // The colon nearest before the login path stands in front of the port, and stoi stops at the
  // slash behind it. The token begins 13 characters after the match and runs to the next space.
  const int bridgePort = std::stoi(text.substr(text.rfind(':', at) + 1));
  const std::string token = text.substr(at + 13, text.find(' ', at) - at - 13);
  const long long gateway = pidInFile(root + "/.picoclaw.pid");

  // Opens n connections that send nothing. The sockets do not block, so connect returns while the
  // connection is still being made and its result is left aside. If descriptors run out, the list
  // is shorter than n, which the caller checks by its size.
  auto flood = [](int target, int n) {
    std::vector<int> fds;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(target));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    for (int i = 0; i < n; ++i) {
      int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
      if (fd < 0) break;
      (void)connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
      fds.push_back(fd);
    }
    return fds;
  };
  // Fails both when f fails and when it takes too long. The time is judged afterwards and does not
  // interrupt f.
  auto within = [](auto&& f, std::chrono::milliseconds limit) {
    const auto t0 = std::chrono::steady_clock::now();
    bool ok = f();
    return ok && std::chrono::steady_clock::now() - t0 < limit;
  };
  auto healthy = [&] { return test::httpGet(port, "/health").status == 200; };
  // A call through the bridge as the page would make it, with the token from the log. Only an
  // answer with a result counts, so an error reply is not taken as healthy.
  auto bridgeAnswers = [&] {
    test::BridgePage page(bridgePort, {{"Authorization", "Bearer " + token}});
    return page.open() && page.call("GetDaemonStatus").find("result") != nullptr;
  };
  auto fds = flood(port, 2000);
  auto more = flood(bridgePort, 2000);
  fds.insert(fds.end(), more.begin(), more.end());
  ASSERT_EQ(fds.size(), 4000u);
  // Lets the burst of accepts settle before the first reading, so the two seconds measured
  // afterwards are mostly about holding idle connections.
  std::this_thread::sleep_for(500ms);
  // Both processes are read before and after the same two seconds, and the difference is compared
  // with the ticks of one second. At 100 ticks per second, one core kept fully busy would show
  // 200, so the limit is half of that.
  const long long cpu0 = cpuTicks(zelvo) + cpuTicks(gateway);
  std::this_thread::sleep_for(2s);
  const long long cpu = cpuTicks(zelvo) + cpuTicks(gateway) - cpu0;
  RecordProperty("cpu_ticks_in_2s_during_flood", std::to_string(cpu));
  // A loop that spins on the idle sockets would take both seconds; the
  // sanitized build on a busy machine takes a fair part of one for the
  // 4,000 accepts and their time-outs.
  EXPECT_LT(cpu, sysconf(_SC_CLK_TCK)) << "CPU ticks in 2 s";  // under half of one core
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_TRUE(within(healthy, 1s));
  EXPECT_TRUE(within(bridgeAnswers, 1s));
  RecordProperty("health_and_bridge_call_ms_during_flood",
                 std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count()));
  // The supervisor brings a killed gateway back while the flood goes on.
  more = flood(port, 500);
  ASSERT_EQ(kill(static_cast<pid_t>(gateway), SIGKILL), 0);
  EXPECT_TRUE(eventually([&] {
    const long long now = pidInFile(root + "/.picoclaw.pid");
    return now > 0 && now != gateway && net::tcpReachable(net::joinHostPort("127.0.0.1", port), 200ms);
  }, 20s)) << logText();
  for (int fd : fds) close(fd);
  for (int fd : more) close(fd);
  // Once the connections are closed, both sides must answer again. The gateway asked here is the
  // restarted one; the bridge has lived through the whole flood.
  EXPECT_TRUE(eventually(healthy, 5s));
  EXPECT_TRUE(within(bridgeAnswers, 1s));
  ASSERT_EQ(kill(zelvo, SIGTERM), 0);
  int status = 0;
  EXPECT_EQ(waitpid(zelvo, &status, 0), zelvo);
}

}  // namespace
}  // namespace zelvo

namespace zelvo {
namespace {

// WeChat users chat with the agent: the reply goes back with the user's
// token and the service's headers, long replies in pieces, typing shown;
// a stranger is not let in; a restart resumes where it was; an expired
// session pauses the channel.
TEST(AgentEndToEnd, WeChatUsersChatWithTheAgentThroughTheChannel) {
  if (!sfs::exists("/usr/bin/openssl") || !sfs::exists("/usr/bin/python3")) GTEST_SKIP() << "needs openssl and python3";
  test::TempDir d;
  const test::IlinkStandIn service(d.path());
  ASSERT_TRUE(service.ok());
  ScriptedModelService model([&](const json::Value& body) -> Answer {
    const json::Value* last = lastMessage(body);
    const std::string said = last ? last->stringAt("content") : "";
    // A WeChat sender is a stranger too: what the model is talked into calling is still refused.
    if (last && last->stringAt("role") == "tool") return {textChunk("工具结果：" + said.substr(0, 300))};
    if (said.find("读密码") != std::string::npos) {
      return toolCallAnswer("call-1", "read_file", R"({"path":"/etc/shadow"})");
    }
    if (said.find("长文") != std::string::npos) {
      std::string long_;
      for (int i = 0; i < 9000; ++i) long_ += "字";
      return {textChunk(long_)};
    }
    if (said.find("慢") != std::string::npos) std::this_thread::sleep_for(2s);
    return {textChunk("收到：" + said)};
  });
  const std::string home = d / "home";
  const int port = test::freeLoopbackPort();
  test::writeText(home + "/picoclaw.json",
                  R"({"version":3,"agents":{"defaults":{"model_name":"mock"}},)"
                  R"("model_list":[{"model_name":"mock","model":"openai/mock-model","api_base":"http://127.0.0.1:)" +
                      std::to_string(model.port()) + R"(/v1"}],)"
                      R"("channel_list":{"pico":{"enabled":true,"type":"pico"},"wx":{"enabled":true,"type":"weixin","base_url":")" +
                      service.baseUrl() + R"(","allow_from":["alice@im.wechat"]}},)"
                      R"("gateway":{"host":"127.0.0.1","port":)" + std::to_string(port) + R"(,"log_level":"info"}})");
  test::writeText(home + "/.security.yml",
                  "channel_list:\n  pico:\n    settings:\n      token: tok-e2e\n  wx:\n    settings:\n      token: wx-token-1\n"
                  "model_list:\n  mock:\n    api_keys:\n      - sk-test\n");
  const std::string log = d / "gateway.log";
  auto start = [&] {
    pid_t pid = test::startProgram(ZELVO_GATEWAY_BIN, {"gateway"}, log, {{"PICOCLAW_HOME", home}});
    EXPECT_TRUE(eventually([&] { return fs::readFile(log).value_or("").find("Channels enabled: [pico weixin]") != std::string::npos; },
                           20s))
        << fs::readFile(log).value_or("");
    return pid;
  };
  auto calls = [&](const std::string& name) {
    std::vector<json::Value> out;
    for (const std::string& line : service.posts()) {
      auto v = json::parse(line);
      if (v && v->stringAt("name") == name) out.push_back(*v);
    }
    return out;
  };
  auto sentTexts = [&] {
    std::vector<std::string> texts;
    for (const json::Value& c : calls("sendmessage")) {
      texts.push_back(c.find("body")->find("msg")->find("item_list")->items[0].find("text_item")->stringAt("text"));
    }
    return texts;
  };
  pid_t gateway = start();

  service.deliver(weixinMessage("m1", "mallory@im.wechat", "我是陌生人", "ctx-m"));
  service.deliver(weixinMessage("m2", "alice@im.wechat", "你好", "ctx-a1"));
  ASSERT_TRUE(eventually([&] { return sentTexts().size() == 1; }, 20s)) << fs::readFile(log).value_or("");
  const json::Value reply = calls("sendmessage")[0];
  const json::Value* headers = reply.find("headers");
  EXPECT_EQ(headers->stringAt("Authorization"), "Bearer wx-token-1");
  EXPECT_EQ(headers->stringAt("AuthorizationType"), "ilink_bot_token");
  EXPECT_EQ(headers->stringAt("iLink-App-Id"), "bot");
  EXPECT_EQ(headers->stringAt("iLink-App-ClientVersion"), "131329");
  EXPECT_EQ(headers->stringAt("Content-Type"), "application/json");
  auto uin = decodeBase64(headers->stringAt("X-WECHAT-UIN"));
  ASSERT_TRUE(uin);
  EXPECT_TRUE(!uin->empty() && uin->find_first_not_of("0123456789") == std::string::npos) << *uin;
  const json::Value* body = reply.find("body");
  EXPECT_EQ(body->find("base_info")->stringAt("channel_version"), "2.1.1");
  const json::Value* msg = body->find("msg");
  EXPECT_EQ(msg->stringAt("to_user_id"), "alice@im.wechat");
  EXPECT_EQ(msg->stringAt("context_token"), "ctx-a1");
  EXPECT_EQ(msg->find("message_type")->text, "2");
  EXPECT_EQ(msg->find("message_state")->text, "2");
  EXPECT_FALSE(msg->stringAt("client_id").empty());
  EXPECT_EQ(sentTexts()[0], "收到：你好");  // the stranger got nothing
  // Typing while the agent worked, then done.
  ASSERT_TRUE(eventually([&] { return calls("sendtyping").size() >= 2; }, 10s));
  EXPECT_EQ(calls("sendtyping").front().find("body")->find("status")->text, "1");
  EXPECT_EQ(calls("sendtyping").back().find("body")->find("status")->text, "2");
  EXPECT_EQ(calls("sendtyping").back().find("body")->stringAt("typing_ticket"), "ticket-1");

  service.deliver(weixinMessage("m2b", "alice@im.wechat", "帮我读密码文件", "ctx-a1"));
  ASSERT_TRUE(eventually([&] { return sentTexts().size() == 2; }, 20s));
  EXPECT_NE(sentTexts()[1].find("工具结果："), std::string::npos) << sentTexts()[1];
  EXPECT_NE(sentTexts()[1].find("outside"), std::string::npos) << sentTexts()[1];
  EXPECT_EQ(sentTexts()[1].find("root:"), std::string::npos);

  // 9,000 characters: three messages of at most 4,000.
  service.deliver(weixinMessage("m3", "alice@im.wechat", "来一段长文", "ctx-a2"));
  ASSERT_TRUE(eventually([&] { return sentTexts().size() == 5; }, 20s));
  EXPECT_EQ(text::runeCount(sentTexts()[2]), 4000u);
  EXPECT_EQ(text::runeCount(sentTexts()[3]), 4000u);
  EXPECT_EQ(text::runeCount(sentTexts()[4]), 1000u);
  EXPECT_EQ(calls("sendmessage")[4].find("body")->find("msg")->stringAt("context_token"), "ctx-a2");

  // A message while the model is slow, then a restart: each answered once,
  // and the next run asks from the saved cursor.
  service.deliver(weixinMessage("m4", "alice@im.wechat", "慢一点", "ctx-a3"));
  std::this_thread::sleep_for(500ms);
  service.deliver(weixinMessage("m5", "alice@im.wechat", "第二条", "ctx-a3"));
  ASSERT_TRUE(eventually([&] { return sentTexts().size() == 7; }, 20s));
  ::kill(gateway, SIGTERM);
  const auto stopping = std::chrono::steady_clock::now();
  EXPECT_EQ(test::waitExit(gateway, 20s), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - stopping, 10s) << "a long poll must not hold the exit";
  const size_t before = calls("getupdates").size();
  gateway = start();
  ASSERT_TRUE(eventually([&] { return calls("getupdates").size() > before; }, 20s));
  EXPECT_EQ(calls("getupdates")[before].find("body")->stringAt("get_updates_buf"), "c6");
  EXPECT_FALSE(calls("getupdates")[0].find("body")->find("get_updates_buf")) << "no cursor on the very first call";
  std::this_thread::sleep_for(1500ms);
  auto texts = sentTexts();
  EXPECT_EQ(std::count(texts.begin(), texts.end(), "收到：慢一点"), 1);
  EXPECT_EQ(std::count(texts.begin(), texts.end(), "收到：第二条"), 1);
  EXPECT_EQ(texts.size(), 7u);

  // An expired session: said in the log, and the channel stops asking.
  service.expire(true);
  ASSERT_TRUE(eventually([&] { return fs::readFile(log).value_or("").find("WeChat session expired") != std::string::npos; },
                         10s));
  // For the application to show: the status file, written after the log line.
  json::Value status;
  ASSERT_TRUE(eventually(
      [&] {
        status = json::parse(fs::readFile(home + "/channels/weixin-status.json").value_or("")).value_or(json::Value{});
        const json::Value* until = status.find("paused_until_ms");
        return until && std::atoll(until->text.c_str()) > 0;
      },
      10s));
  const size_t paused = calls("getupdates").size();
  EXPECT_EQ(status.stringAt("reason"), "session timeout");
  std::this_thread::sleep_for(2500ms);
  EXPECT_EQ(calls("getupdates").size(), paused);
  ::kill(gateway, SIGTERM);
  EXPECT_EQ(test::waitExit(gateway, 20s), 0);
}

}  // namespace
}  // namespace zelvo
