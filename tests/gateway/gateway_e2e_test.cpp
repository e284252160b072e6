// The real gateway, embedded in zelvo and supervised by it, against a local
// stand-in for an OpenAI-compatible model service.

#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <atomic>
#include <filesystem>
#include <mutex>
#include <thread>

#include "core/json_value.hpp"
#include "platform/fs.hpp"
#include "core/net.hpp"
#include "desktop/bridge_client.hpp"
#include "gateway_documents.hpp"
#include "support/cli.hpp"
#include "support/model_rules.hpp"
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
using test::waitExit;

// Answers every chat completion with a two-piece streamed reply, and 401 for
// any key but sk-test. Keeps what it was sent.
class MockModelService {
 public:
  // The socket is already listening before the thread starts, so port() can be used as soon as the
  // constructor returns and an early connection waits in the backlog.
  MockModelService() {
    fd_ = test::listenLoopback(port_);
    thread_ = std::jthread([this] { serve(); });
  }
  // shutdown wakes the accept4 that serve() blocks in; its negative result ends the loop, and
  // thread_ is joined when the members are destroyed after this body.
  ~MockModelService() {
    shutdown(fd_, SHUT_RDWR);
    close(fd_);
  }
  int port() const { return port_; }
  // Returns a copy made under the lock, because the serving thread may append while a test is
  // still looking at the list.
  std::vector<std::pair<std::string, std::string>> requests() {
    std::lock_guard lock(mu_);
    return requests_;
  }

 private:
  void serve() {
    while (true) {
      int c = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) return;
      const std::string in = test::readHttpRequest(c);
      const size_t headerEnd = in.find("\r\n\r\n");
      std::string auth;
      if (size_t a = in.find("Authorization: "); a != std::string::npos) auth = in.substr(a + 15, in.find("\r\n", a) - a - 15);
      {
        std::lock_guard lock(mu_);
        requests_.emplace_back(auth, headerEnd == std::string::npos ? "" : in.substr(headerEnd + 4));
      }
      std::string out;
      const std::string body = headerEnd == std::string::npos ? "" : in.substr(headerEnd + 4);
      if (auto refusal = test::refusal(test::defaultProfile(), body)) {
        out = "HTTP/1.1 " + std::to_string(refusal->status) + " Bad Request\r\nContent-Type: application/json\r\nContent-Length: " +
              std::to_string(refusal->body.size()) + "\r\nConnection: close\r\n\r\n" + refusal->body;
      } else if (in.find(R"("content":"hang")") != std::string::npos) {
        // A service that takes the request and never answers.
        std::this_thread::sleep_for(3s);
      } else if (auth != "Bearer sk-test") {
        // Some services quote the refused key back.
        std::string body = R"({"error":{"message":"Incorrect API key provided: )" + auth.substr(auth.find(' ') + 1) + R"("}})";
        out = "HTTP/1.1 401 Unauthorized\r\nContent-Type: application/json\r\nContent-Length: " +
              std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
      } else {
        out = "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nConnection: close\r\n\r\n"
              "data: {\"choices\":[{\"delta\":{\"role\":\"assistant\",\"content\":\"你好\"}}]}\n\n"
              "data: {\"choices\":[{\"delta\":{\"content\":\"，世界\"}}]}\n\n"
              "data: {\"choices\":[{\"delta\":{},\"finish_reason\":\"stop\"}]}\n\n"
              "data: [DONE]\n\n";
      }
      ssize_t ignored = write(c, out.data(), out.size());
      (void)ignored;
      close(c);
    }
  }
  int fd_ = -1;
  int port_ = 0;
  std::mutex mu_;
  std::vector<std::pair<std::string, std::string>> requests_;
  std::jthread thread_;
};

using test::writeGatewayDocuments;

// A WebSocket client of the pico channel; reads time out instead of hanging.
struct PicoClient {
  // Must stay ahead of ws, which is built on it and has to be destroyed before it.
  asio::io_context io;
  websocket::stream<tcp::socket> ws{io};
  websocket::response_type response;
  beast::error_code handshake;

  // A failed TCP connection throws, but a refused upgrade does not: it is kept in handshake, with
  // the HTTP answer in response, so that tests can check the status.
  PicoClient(int port, const std::string& protocol) {
    tcp::resolver resolver(io);
    asio::connect(ws.next_layer(), resolver.resolve("127.0.0.1", std::to_string(port)));
    timeval tv{15, 0};
    setsockopt(ws.next_layer().native_handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    // Called while the handshake builds its request, hence the copy of protocol. An empty protocol
    // sends no such header at all, which is how a test connects without a token.
    ws.set_option(websocket::stream_base::decorator([protocol](websocket::request_type& req) {
      if (!protocol.empty()) req.set(beast::http::field::sec_websocket_protocol, protocol);
    }));
    ws.handshake(response, "127.0.0.1:" + std::to_string(port), "/pico/ws?session_id=e2e", handshake);
  }
  void send(const std::string& text) { ws.write(asio::buffer(text)); }
  // Reads one whole message. A failed read throws, while text that is not JSON gives a default
  // Value.
  json::Value next() {
    beast::flat_buffer b;
    ws.read(b);
    auto v = json::parse(beast::buffers_to_string(b.data()));
    return v ? *v : json::Value{};
  }
};

std::string field(const json::Value& v, std::string_view key) { return v.stringAt(key); }
const json::Value* object(const json::Value& v, std::string_view key) { return v.find(key); }

// Frames of one turn, up to typing.stop (a failure comes just before it).
std::vector<json::Value> turn(PicoClient& c, const std::string& id, const std::string& content) {
  // id and content are pasted in unescaped, so they must not contain quotes, backslashes or
  // control characters.
  c.send(R"({"type":"message.send","id":")" + id + R"(","payload":{"content":")" + content + R"("}})");
  std::vector<json::Value> frames;
  // The cap ends the turn after 20 frames if typing.stop does not come. A frame without a type
  // also ends it, so callers should check the last frame or the whole list.
  while (frames.size() < 20) {
    frames.push_back(c.next());
    std::string type = field(frames.back(), "type");
    if (type == "typing.stop" || type.empty()) break;
  }
  return frames;
}

// The payload of the turn's error frame, or null.
const json::Value* errorPayloadOf(const std::vector<json::Value>& frames) {
  // The result points into frames, so it must be fetched again after frames is assigned a new
  // turn.
  for (const auto& f : frames) {
    if (field(f, "type") == "error") return object(f, "payload");
  }
  return nullptr;
}

// The steps build on each other: the refused token and the two turns share one model service,
// whose request count is checked, and the kill and shutdown checks need the pids noted before
// them.
TEST(GatewayEndToEnd, ChatThroughTheSupervisedGatewayThenRestartAndShutdown) {
  test::TempDir d;
  MockModelService model;
  const int port = test::freeLoopbackPort();
  sfs::create_directories(d / "app");
  // The program is started without arguments, and the test expects its gateway to work from the
  // picoclaw directory beside this copy.
  sfs::copy_file(test::zelvoBinary(), d / "app/zelvo");
  const std::string root = d / "app/picoclaw";
  writeGatewayDocuments(root, port, model.port());
  const std::string log = d / "zelvo.log";
  const std::string pidFile = root + "/.picoclaw.pid";
  pid_t app = test::startProgram(d / "app/zelvo", {}, log);
  // Reads the file afresh on each call, so polling sees new lines. A log that can't be read counts
  // as empty.
  auto logText = [&] { return fs::readFile(log).value_or(""); };

  // The pid file alone does not show that the port accepts connections, so both are awaited.
  ASSERT_TRUE(eventually([&] { return pidInFile(pidFile) > 0 && net::tcpReachable(net::joinHostPort("127.0.0.1", port), 200ms); }, 30s))
      << logText();
  ASSERT_TRUE(eventually([&] { return logText().find("picoclaw daemon is ready") != std::string::npos; }, 10s)) << logText();
  const long long first = pidInFile(pidFile);

  {
    PicoClient wrong(port, "token.nope");
    EXPECT_TRUE(wrong.handshake);
    EXPECT_EQ(wrong.response.result_int(), 401u);
  }

  PicoClient client(port, "token.tok-e2e");
  ASSERT_FALSE(client.handshake) << client.handshake.message();
  // The token travels as a WebSocket subprotocol, "token." and then the token itself; the server's
  // answer must name the subprotocol it accepted.
  EXPECT_EQ(client.response[beast::http::field::sec_websocket_protocol], "token.tok-e2e");

  auto frames = turn(client, "u1", "hello");
  std::vector<std::string> types;
  for (const auto& f : frames) types.push_back(field(f, "type"));
  // An assertion rather than an expectation, because the lines below index frames[1] and
  // frames[2]. The update carries the whole text so far, not just the new piece, under the same
  // message_id.
  ASSERT_EQ(types, (std::vector<std::string>{"typing.start", "message.create", "message.update", "typing.stop"}));
  EXPECT_EQ(field(*object(frames[1], "payload"), "content"), "你好");
  EXPECT_EQ(field(*object(frames[2], "payload"), "content"), "你好，世界");
  EXPECT_EQ(field(*object(frames[1], "payload"), "message_id"), field(*object(frames[2], "payload"), "message_id"));
  EXPECT_EQ(field(frames[1], "session_id"), "e2e");

  // The follow-up carries the conversation so far.
  frames = turn(client, "u2", "again");
  ASSERT_EQ(field(frames.back(), "type"), "typing.stop");
  auto requests = model.requests();
  // Exactly two, one for each turn: the refused handshake has not reached the model. It also
  // guards the indexing below.
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].first, "Bearer sk-test");
  // The document says "openai/mock-model"; the part before the slash is not sent to the service.
  EXPECT_NE(requests[0].second.find(R"("model":"mock-model")"), std::string::npos);
  EXPECT_NE(requests[0].second.find(R"("stream":true)"), std::string::npos);
  // Compares raw JSON text, so member order and spacing matter too. The assistant's entry must
  // hold the two streamed pieces joined into one.
  EXPECT_NE(requests[1].second.find(R"({"role":"user","content":"hello"},{"role":"assistant","content":"你好，世界"},{"role":"user","content":"again"})"),
            std::string::npos)
      << requests[1].second;

  client.send(R"({"type":"ping","id":"p7"})");
  auto pong = client.next();
  EXPECT_EQ(field(pong, "type"), "pong");
  EXPECT_EQ(field(pong, "id"), "p7");
  // Content of blanks alone counts as empty. The error is the very next frame, with no
  // typing.start before it, and names the message in request_id.
  client.send(R"({"type":"message.send","id":"u3","payload":{"content":"  "}})");
  auto empty = client.next();
  EXPECT_EQ(field(empty, "type"), "error");
  EXPECT_EQ(field(*object(empty, "payload"), "code"), "empty_content");
  EXPECT_EQ(field(*object(empty, "payload"), "request_id"), "u3");
  // The key and the token never reach the log.
  EXPECT_EQ(logText().find("sk-test"), std::string::npos);
  EXPECT_EQ(logText().find("tok-e2e"), std::string::npos);

  // A gateway killed behind our back is replaced at the next guardian tick.
  ASSERT_EQ(kill(static_cast<pid_t>(first), SIGKILL), 0);
  ASSERT_TRUE(eventually([&] {
    long long now = pidInFile(pidFile);
    return now > 0 && now != first && net::tcpReachable(net::joinHostPort("127.0.0.1", port), 200ms);
  }, 12s)) << logText();
  const long long second = pidInFile(pidFile);

  ASSERT_EQ(kill(app, SIGTERM), 0);
  EXPECT_EQ(waitExit(app, 20s), 0) << logText();
  EXPECT_FALSE(fs::exists(pidFile));
  // Signal 0 only asks whether the process exists. An ended process still counts until it has been
  // reaped, hence the short wait.
  EXPECT_TRUE(eventually([&] { return kill(static_cast<pid_t>(second), 0) != 0; }, 3s));
}

TEST(GatewayEndToEnd, TheGatewayEndsWithItsParentAndReportsBadKeys) {
  test::TempDir d;
  MockModelService model;
  const int port = test::freeLoopbackPort();
  writeGatewayDocuments(d.path(), port, model.port());
  // Replaces the file just written, swapping only the key: the channel token stays valid, so the
  // failure comes from the model service and not from the handshake.
  test::writeText(d / ".security.yml", "channel_list:\n  pico:\n    settings:\n      token: tok-e2e\nmodel_list:\n  mock:\n"
                                       "    api_keys: [sk-wrong]\n");
  std::string doc = test::readText(d / "picoclaw.json");
  // 10 is the length of "api_base" with its quotes. The new member lands in the model's entry and
  // gives it a timeout of one second.
  doc.replace(doc.find(R"("api_base")"), 10, R"("request_timeout":1,"api_base")");
  test::writeText(d / "picoclaw.json", doc);
  // Not the gateway's real parent: the gateway knows this process only through
  // PICOCLAW_PARENT_PID, so the test can kill it without ending itself.
  pid_t parent = test::startProgram("/bin/sleep", {"60"}, d / "sleep.log");
  const std::string log = d / "gateway.log";
  pid_t gw = test::startProgram(ZELVO_GATEWAY_BIN, {"gateway", "--no-color"}, log,
                                {{"PICOCLAW_HOME", d.path()},
                                 {"PICOCLAW_CONFIG", d / "picoclaw.json"},
                                 {"PICOCLAW_PARENT_PID", std::to_string(parent)},
                                 {"ZELVO_PAGE_ORIGINS", "http://127.0.0.1:5555,http://localhost:5555"}});
  auto logText = [&] { return fs::readFile(log).value_or(""); };
  ASSERT_TRUE(eventually([&] { return pidInFile(d / ".picoclaw.pid") == gw; }, 20s)) << logText();
  ASSERT_TRUE(eventually([&] { return net::tcpReachable(net::joinHostPort("127.0.0.1", port), 200ms); }, 10s));
  EXPECT_EQ(test::fileMode(d / ".picoclaw.pid"), 0600u);

  // A page of another site (its name rebound to us, or its own origin) is refused.
  const std::string p = std::to_string(port);
  EXPECT_EQ(test::httpGet(port, "/health").status, 200u);
  EXPECT_EQ(test::httpGet(port, "/health", {{"Host", "localhost:" + p}}).status, 200u);
  EXPECT_EQ(test::httpGet(port, "/health", {{"Host", "rebound.example:" + p}}).status, 403u);
  EXPECT_EQ(test::httpGet(port, "/health", {{"Host", "203.0.113.9:" + p}}).status, 403u);  // not this machine's
  EXPECT_EQ(test::httpGet(port, "/health", {{"+Host", "127.0.0.1:" + p}}).status, 403u);  // two of them
  // All three carry the valid token, so the origin alone decides. The last differs from an allowed
  // one only in its port, 5556 for 5555.
  for (const auto& [origin, ok] : std::vector<std::pair<std::string, bool>>{
           {"http://127.0.0.1:5555", true}, {"http://evil.example", false}, {"http://127.0.0.1:5556", false}}) {
    test::BridgePage page(port, {{"Sec-WebSocket-Protocol", "token.tok-e2e"}, {"Origin", origin}}, "/pico/ws");
    EXPECT_EQ(page.open(), ok) << origin;
    if (!ok) EXPECT_EQ(page.status(), 403u) << origin;
  }

  {
    PicoClient client(port, "");
    EXPECT_TRUE(client.handshake);  // no token at all
    PicoClient bearer(port, "token.tok-e2e");
    ASSERT_FALSE(bearer.handshake);
    auto frames = turn(bearer, "u1", "hello");
    const json::Value* payload = errorPayloadOf(frames);
    ASSERT_TRUE(payload);
    EXPECT_EQ(field(*payload, "code"), "api_key_rejected");
    EXPECT_EQ(field(*payload, "request_id"), "u1");
    EXPECT_NE(field(*payload, "message").find("HTTP 401"), std::string::npos);
    // The mock quotes "sk-wrong" in its refusal; the message passed on to the client must have the
    // key masked.
    EXPECT_NE(field(*payload, "message").find("Incorrect API key provided: ****"), std::string::npos);
    EXPECT_EQ(logText().find("sk-wrong"), std::string::npos);

    // A service that does not answer within the model's request timeout.
    auto t0 = std::chrono::steady_clock::now();
    frames = turn(bearer, "u2", "hang");
    payload = errorPayloadOf(frames);
    ASSERT_TRUE(payload);
    EXPECT_EQ(field(*payload, "code"), "timeout");
    EXPECT_EQ(field(*payload, "message"), "模型服务响应超时，请稍后重试");
    // The mock closes the connection after 3 s. Staying under 2.9 s shows that the one-second
    // timeout ended the wait, not that close.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 2900ms);
  }

  kill(parent, SIGKILL);
  // Reaps the killed process. Until then it would remain as a zombie, whose pid still looks alive
  // to a check with signal 0.
  waitpid(parent, nullptr, 0);
  EXPECT_EQ(waitExit(gw, 5s), 0) << logText();
  EXPECT_FALSE(fs::exists(d / ".picoclaw.pid"));
}

// A self-signed certificate for one subject alternative name, and its key.
struct SelfSigned {
  std::string certPem, keyPem;
};
SelfSigned selfSigned(const char* san) {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  X509* x = X509_new();
  // The field counts from zero, so 2 means X.509 version 3, which extensions require.
  X509_set_version(x, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(x), 1);
  // Valid from an hour ago until a day from now, which leaves room for small clock differences.
  X509_gmtime_adj(X509_getm_notBefore(x), -3600);
  X509_gmtime_adj(X509_getm_notAfter(x), 86400);
  X509_set_pubkey(x, key);
  X509_NAME* name = X509_get_subject_name(x);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("mock"), -1, -1, 0);
  // Issuer and subject are the same, and CA:TRUE is added below, so the certificate can serve as
  // its own trust anchor in ca.pem.
  X509_set_issuer_name(x, name);
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, x, x, nullptr, nullptr, 0);
  for (auto [nid, value] : {std::pair{NID_subject_alt_name, san}, std::pair{NID_basic_constraints, "critical,CA:TRUE"}}) {
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    // Adds a copy, so ext is still ours to free.
    X509_add_ext(x, ext, -1);
    X509_EXTENSION_free(ext);
  }
  // Comes last because the signature covers all the fields and extensions set above.
  X509_sign(x, key, EVP_sha256());
  auto pem = [](auto write) {
    BIO* b = BIO_new(BIO_s_mem());
    write(b);
    char* data = nullptr;
    // data points into the BIO's own memory, so the text is copied before the BIO is freed.
    long n = BIO_get_mem_data(b, &data);
    std::string s(data, static_cast<size_t>(n));
    BIO_free(b);
    return s;
  };
  SelfSigned out{pem([&](BIO* b) { PEM_write_bio_X509(b, x); }),
                 pem([&](BIO* b) { PEM_write_bio_PrivateKey(b, key, nullptr, nullptr, 0, nullptr, nullptr); })};
  X509_free(x);
  EVP_PKEY_free(key);
  return out;
}

// The model service over TLS, answering one streamed reply per request.
class MockTlsModelService {
 public:
  // Port 0 lets the system pick a free port, read back from the bound socket. The thread starts
  // only once everything serve() uses is in place.
  explicit MockTlsModelService(const SelfSigned& cert) : tls_(asio::ssl::context::tls_server), acceptor_(io_) {
    tls_.use_certificate_chain(asio::buffer(cert.certPem));
    tls_.use_private_key(asio::buffer(cert.keyPem), asio::ssl::context::pem);
    tcp::endpoint ep(asio::ip::make_address("127.0.0.1"), 0);
    acceptor_.open(ep.protocol());
    acceptor_.bind(ep);
    acceptor_.listen();
    port_ = acceptor_.local_endpoint().port();
    thread_ = std::jthread([this] { serve(); });
  }
  ~MockTlsModelService() {
    boost::system::error_code ec;
    ::shutdown(acceptor_.native_handle(), SHUT_RDWR);
    // Joined by hand between shutdown and close, so that the acceptor is not closed while serve()
    // may still be using it.
    thread_.join();
    acceptor_.close(ec);
  }
  int port() const { return port_; }
  int served() const { return served_; }

 private:
  void serve() {
    while (true) {
      boost::system::error_code ec;
      asio::ssl::stream<tcp::socket> s(io_, tls_);
      acceptor_.accept(s.next_layer(), ec);
      if (ec) return;
      timeval tv{10, 0};
      setsockopt(s.next_layer().native_handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
      s.handshake(asio::ssl::stream_base::server, ec);
      if (ec) continue;  // the client refused us
      std::string in;
      char buf[4096];
      while (in.find("\r\n\r\n") == std::string::npos || in.find("\"stream\":true}") == std::string::npos) {
        size_t n = s.read_some(asio::buffer(buf), ec);
        if (ec) break;
        in.append(buf, n);
      }
      std::string out =
          "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nConnection: close\r\n\r\n"
          "data: {\"choices\":[{\"delta\":{\"content\":\"secure\"}}]}\n\ndata: [DONE]\n\n";
      const size_t headerEnd = in.find("\r\n\r\n");
      if (auto refusal = test::refusal(test::defaultProfile(), headerEnd == std::string::npos ? "" : in.substr(headerEnd + 4))) {
        out = "HTTP/1.1 400 Bad Request\r\nContent-Type: application/json\r\nContent-Length: " +
              std::to_string(refusal->body.size()) + "\r\nConnection: close\r\n\r\n" + refusal->body;
      }
      asio::write(s, asio::buffer(out), ec);
      ++served_;
      s.shutdown(ec);
    }
  }
  asio::io_context io_;
  asio::ssl::context tls_;
  tcp::acceptor acceptor_;
  int port_ = 0;
  std::atomic<int> served_{0};
  std::jthread thread_;
};

// Each case has its own certificate, service and gateway. A refusal must show on both sides: an
// error frame for the client and no request served by the model.
TEST(GatewayEndToEnd, ModelServicesOverTlsAreVerified) {
  struct Case {
    const char* san;
    bool trust;
    bool ok;
  } cases[] = {
      {"IP:127.0.0.1", true, true},         // trusted certificate for this address
      {"IP:127.0.0.1", false, false},       // unknown issuer
      {"DNS:example.test", true, false},    // trusted, but for another host
  };
  for (const auto& c : cases) {
    test::TempDir d;
    SelfSigned cert = selfSigned(c.san);
    test::writeText(d / "ca.pem", cert.certPem);
    MockTlsModelService model(cert);
    const int port = test::freeLoopbackPort();
    writeGatewayDocuments(d.path(), port, model.port());
    std::string doc = test::readText(d / "picoclaw.json");
    doc.replace(doc.find("http://"), 7, "https://");
    test::writeText(d / "picoclaw.json", doc);
    const std::string log = d / "gateway.log";
    // The self-signed certificate is its own issuer, so pointing SSL_CERT_FILE at it makes it
    // trusted, and a path that does not exist leaves its issuer unknown.
    pid_t gw = test::startProgram(ZELVO_GATEWAY_BIN, {"gateway"}, log,
                                  {{"PICOCLAW_HOME", d.path()},
                                   {"PICOCLAW_CONFIG", d / "picoclaw.json"},
                                   {"SSL_CERT_FILE", c.trust ? d / "ca.pem" : "/nonexistent"}});
    ASSERT_TRUE(eventually([&] { return net::tcpReachable(net::joinHostPort("127.0.0.1", port), 200ms); }, 20s));
    {
      PicoClient client(port, "token.tok-e2e");
      ASSERT_FALSE(client.handshake);
      auto frames = turn(client, "u1", "hello");
      if (c.ok) {
        ASSERT_EQ(field(frames[1], "type"), "message.create") << c.san << " " << test::readText(log);
        EXPECT_EQ(field(*object(frames[1], "payload"), "content"), "secure");
        EXPECT_EQ(model.served(), 1);
      } else {
        ASSERT_TRUE(errorPayloadOf(frames)) << c.san;
        EXPECT_EQ(field(*errorPayloadOf(frames), "code"), "upstream_unreachable");
        EXPECT_EQ(model.served(), 0);
      }
    }
    kill(gw, SIGTERM);
    // Waits inside the loop, so the gateway has ended before this round's temporary directory and
    // model service go away.
    EXPECT_EQ(waitExit(gw, 5s), 0);
  }
}

// Bad flags are refused before anything is asked of the service.
TEST(GatewayEndToEnd, WeChatSignInRefusesBadFlags) {
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"--timeout", "0"}, "Error: invalid --timeout: 0\n"},
      {{"--timeout=abc"}, "Error: invalid --timeout: abc\n"},
      {{"--base-url", "ftp://example.com/"}, "Error: invalid --base-url: ftp://example.com/\n"},
      {{"--proxy"}, "Error: flag needs an argument: --proxy\n"},
      {{"--qr"}, "Error: unknown flag: --qr\n"},
  };
  for (const auto& [flags, error] : cases) {
    std::vector<std::string> args = {"auth", "weixin"};
    args.insert(args.end(), flags.begin(), flags.end());
    auto r = test::runProgram(ZELVO_GATEWAY_BIN, args);
    EXPECT_EQ(r.status, 1) << flags[0];
    // Compares the whole of the error output, so a usage text or a second message would fail the
    // test too.
    EXPECT_EQ(r.err, error);
  }
}
}  // namespace
}  // namespace zelvo
