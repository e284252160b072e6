// The gateway's parts that need no sockets.

#include <gtest/gtest.h>

#include "command_line.hpp"
#include "conversation.hpp"
#include "core/unicode.hpp"
#include "file_sandbox.hpp"
#include "gateway_log.hpp"
#include "model_target.hpp"
#include "pico_protocol.hpp"
#include "pid_file.hpp"
#include "platform/fs.hpp"
#include "core/os.hpp"
#include "service_url.hpp"
#include "skill_policy.hpp"
#include "skills/financing/ledger.hpp"
#include "skills/ofdoc/ofdoc.hpp"
#include "skills/vedudodi/vedudodi.hpp"
#include "skills/worklog/worklog.hpp"
#include "sse.hpp"
#include "weixin_protocol.hpp"
#include "support/temp_dir.hpp"

namespace zelvo::gateway {
namespace {

// The stream mixes the three line endings SSE allows, a comment line, an event of two data lines
// and a data line without a space after the colon. The result has to be the same however the
// network divides the bytes.
TEST(Sse, EventsSplitAnywhereWithEveryLineEnding) {
  const std::string stream =
      ": keep-alive\r\ndata: {\"a\":1}\r\n\r\ndata: one\ndata: two\n\nevent: x\rdata:three\r\rdata: [DONE]\n\n";
  const std::vector<std::string> want = {"{\"a\":1}", "one\ntwo", "three", "[DONE]"};
  // A step of 1 parts each \r\n pair, which must not be read as two line ends and close an event
  // early. A step of 1000 is longer than the stream and hands it over in one piece.
  for (size_t step : {1u, 2u, 7u, 1000u}) {
    // Each step size gets a new decoder, since a decoder keeps unfinished lines and events between
    // calls.
    SseDecoder d;
    std::vector<std::string> got;
    // The event arrives as a view and is copied into a string, so the list doesn't depend on the
    // decoder's buffer.
    auto on = [&](std::string_view e) { got.emplace_back(e); };
    for (size_t i = 0; i < stream.size(); i += step) d.feed(std::string_view(stream).substr(i, step), on);
    d.finish(on);
    EXPECT_EQ(got, want) << step;
  }
  SseDecoder d;
  std::vector<std::string> got;
  d.feed("data: tail without blank line", [&](std::string_view e) { got.emplace_back(e); });
  // finish() gives out what is still held back when the connection ends, so a server that leaves
  // out the last blank line doesn't lose its final event.
  d.finish([&](std::string_view e) { got.emplace_back(e); });
  EXPECT_EQ(got, std::vector<std::string>{"tail without blank line"});
}

// A chunk that carries an error object still parses, with error set, so a caller has to look at
// that field as well as at the result. Parsing fails only for text that can't be read as a chunk.
TEST(Sse, ChunksAndErrorBodies) {
  auto d = parseChatChunk(R"({"choices":[{"delta":{"content":"你好","reasoning_content":"想"},"finish_reason":null}]})");
  ASSERT_TRUE(d);
  EXPECT_EQ(d->content, "你好");
  EXPECT_EQ(d->reasoning, "想");
  auto e = parseChatChunk(R"({"error":{"message":"quota exceeded"}})");
  ASSERT_TRUE(e && e->error);
  EXPECT_EQ(*e->error, "quota exceeded");
  EXPECT_FALSE(parseChatChunk("not json"));
  // A chunk with no choices is valid and simply adds no text; treating it as a failure would break
  // off a good reply.
  EXPECT_TRUE(parseChatChunk(R"({"choices":[]})")->content.empty());
  EXPECT_EQ(errorBodyMessage(R"({"error":{"message":"Incorrect API key provided"}})"), "Incorrect API key provided");
  // A body that isn't JSON, such as a proxy's plain text, is used as the message itself with the
  // space around it removed.
  EXPECT_EQ(errorBodyMessage(" Bad Gateway \n"), "Bad Gateway");
  // Long bodies are cut to 300 bytes and an ellipsis is added. The ellipsis takes several bytes in
  // UTF-8, so its size is worked out instead of counted as one.
  EXPECT_EQ(errorBodyMessage(std::string(400, 'x')).size(), 300u + std::string("…").size());
}

// Base and provider are empty by default, which leaves the resolver to find the address from the
// prefix of the model id.
picoclaw::ModelConfig model(std::string name, std::string id, std::string base = "", std::string provider = "") {
  picoclaw::ModelConfig m;
  m.modelName = std::move(name);
  m.model = std::move(id);
  m.apiBase = std::move(base);
  m.provider = std::move(provider);
  return m;
}

// One configuration and one set of keys serve all the steps below, which change the chosen model
// in place. The order matters: each step relies on what the one before it set or cleared.
TEST(ModelTarget, DefaultAgentModelKeyAndAddress) {
  picoclaw::Config c;
  c.agents = picoclaw::AgentsConfig{picoclaw::AgentDefaults{}, std::vector<picoclaw::AgentConfig>{}};
  c.agents->defaults->modelName = "ds";
  c.modelList = std::vector<picoclaw::ModelConfig>{
      model("k1", "kimi/kimi-k2"), model("k2", "kimi/kimi-k2-turbo"), model("ds", "deepseek/deepseek-chat"),
      model("own", "openai/qwen-max", "https://models.example.cn/v2/"), model("mm", "minimax/MiniMax-M2"),
      model("bare", "glm-4")};
  picoclaw::Security s;
  // Keys can be stored under a plain name or under a name with a number. The number counts entries
  // of the same name from 0, so this is the first model called ds.
  s.modelList["ds:0"].apiKeys = {"sk-ds"};
  // This key goes by the prefix of the model id: kimi:1 is the second kimi entry, k2. There is no
  // kimi:0, so k1 stays without a key and serves as the no_api_key case below. The spaces around
  // the key have to be trimmed.
  s.modelList["kimi:1"].apiKeys = {" sk-k2 "};
  s.modelList["own"].apiKeys = {"sk-own"};
  s.modelList["minimax:0"].apiKeys = {"sk-mm"};
  s.modelList["bare"].apiKeys = {"sk-bare"};

  // The prefix before the slash is dropped from the id and picks the address. An address in the
  // configuration wins over the prefix and loses its final slash, as with own. An id without a
  // prefix, as with bare, goes to the openai address.
  struct Case {
    std::string name, id, base, key;
  } cases[] = {
      {"ds", "deepseek-chat", "https://api.deepseek.com/v1", "sk-ds"},
      {"k2", "kimi-k2-turbo", "https://api.moonshot.cn/v1", "sk-k2"},
      {"own", "qwen-max", "https://models.example.cn/v2", "sk-own"},
      {"mm", "MiniMax-M2", "https://api.minimaxi.com/v1", "sk-mm"},
      {"bare", "glm-4", "https://api.openai.com/v1", "sk-bare"},
  };
  for (const auto& k : cases) {
    c.agents->defaults->modelName = k.name;
    auto r = resolveModelTarget(c, s);
    ASSERT_TRUE(r.target) << k.name << ": " << r.error.message;
    EXPECT_EQ(r.target->modelId, k.id);
    EXPECT_EQ(r.target->apiBase, k.base);
    EXPECT_EQ(r.target->apiKey, k.key);
  }
  // The agent marked default wins over the defaults.
  picoclaw::AgentConfig main;
  // The defaults still name bare from the last case, so getting own shows that the choice came
  // from the agent in the list.
  main.default_ = true;
  main.model = picoclaw::AgentModelConfig{"own", {}};
  c.agents->list->push_back(main);
  EXPECT_EQ(resolveModelTarget(c, s).target->modelName, "own");
  // The agent has to go again, or it would win over the names tried below and each of them would
  // resolve to own.
  c.agents->list->clear();

  struct Bad {
    std::string name, code;
  } bad[] = {{"", "no_model"}, {"missing", "no_model"}, {"k1", "no_api_key"}};
  // An empty name and an unknown one give the same code. The code is for programs and is compared
  // exactly; the message is for people and only has to be there.
  for (const auto& b : bad) {
    c.agents->defaults->modelName = b.name;
    auto r = resolveModelTarget(c, s);
    EXPECT_FALSE(r.target);
    EXPECT_EQ(r.error.code, b.code) << b.name;
    EXPECT_FALSE(r.error.message.empty());
  }
  // The prefix is unknown and the entry has no address. It is given a key so that resolving gets
  // past the no_api_key check and fails on the address.
  c.modelList->push_back(model("odd", "vendor/x"));
  s.modelList["odd"].apiKeys = {"k"};
  c.agents->defaults->modelName = "odd";
  EXPECT_EQ(resolveModelTarget(c, s).error.code, "no_api_base");
}

// The token is accepted from three places, and the query only when allowQuery is set. Comparison
// is exact: the word Bearer is case-sensitive, and a token one character shorter or longer fails.
// In the last row the configured token is empty, and then nothing matches, not even an equally
// empty one.
TEST(PicoProtocol, TokensFromHeaderSubprotocolOrAllowedQuery) {
  struct Case {
    std::string authz, protos, query;
    bool allowQuery;
    std::string token;
    bool ok;
    std::string echo;
  } cases[] = {
      {"Bearer s3cret", "", "", false, "s3cret", true, ""},
      {"Bearer s3cre", "", "", false, "s3cret", false, ""},
      {"bearer s3cret", "", "", false, "s3cret", false, ""},
      {"", "chat, token.s3cret", "", false, "s3cret", true, "token.s3cret"},
      {"", "token.other,token.s3cret", "", false, "s3cret", true, "token.s3cret"},
      {"", "token.s3cret2", "", false, "s3cret", false, ""},
      {"", "", "s3cret", false, "s3cret", false, ""},
      {"", "", "s3cret", true, "s3cret", true, ""},
      {"Bearer ", "token.", "", true, "", false, ""},
  };
  // When the token came as a subprotocol, the matching entry is returned for the answer to the
  // handshake, since a WebSocket server has to pick from what the client offered. With several
  // offered it is the matching one, not the first.
  for (const auto& c : cases) {
    auto r = authenticate(c.authz, c.protos, c.query, c.allowQuery, c.token);
    EXPECT_EQ(r.ok, c.ok) << c.authz << "|" << c.protos << "|" << c.query;
    EXPECT_EQ(r.echoProtocol, c.echo);
  }
  EXPECT_TRUE(constantTimeEquals("abc", "abc"));
  // Different lengths make two values unequal, even when one begins with the other.
  EXPECT_FALSE(constantTimeEquals("abc", "abcd"));
  EXPECT_FALSE(constantTimeEquals("", "a"));
  // Both %20 and + are decoded to a space.
  EXPECT_EQ(queryParam("a=1&session_id=s%20x+y", "session_id"), "s x y");
  // A name without a value gives an empty string, while a missing name gives no result, so a
  // caller can tell the two apart.
  EXPECT_EQ(queryParam("session_id", "session_id"), "");
  EXPECT_FALSE(queryParam("a=1", "session_id"));
}

// The Host header has to name this machine, which stops a foreign domain that resolves to a local
// address from reaching the gateway through a browser.
TEST(PicoProtocol, HostsAndOriginsOfThisMachineOnly) {
  const std::vector<std::string> names{"office-pc"};
  // The port may be missing, names are compared without regard to case, and the whole 127 range
  // counts as this machine, not just 127.0.0.1.
  for (const char* h : {"127.0.0.1:18790", "localhost:18790", "[::1]:18790", "127.0.0.2", "OFFICE-PC:18790"}) {
    EXPECT_TRUE(hostAllowed(h, names)) << h;
  }
  // Addresses by number pass only when they are this machine's.
  for (const char* h : {"", "evil.example:18790", "127.0.0.1.evil.example", "[::1", "[::1]x", "localhost.evil:1",
                        "203.0.113.9:18790", "8.8.8.8", "[2001:db8::1]:18790", "[fe80::dead]"}) {
    // Several of these begin with an allowed name and go on, such as 127.0.0.1.evil.example and
    // [::1]x. They fail only if the whole host is compared, so a check by prefix would let them
    // in.
    EXPECT_FALSE(hostAllowed(h, names)) << h;
  }
  // Clients that aren't browsers send no Origin, so an empty one passes even with an empty list.
  // An origin that is present has to be listed, and being on the local machine isn't enough.
  EXPECT_TRUE(originAllowed("", {}));
  EXPECT_FALSE(originAllowed("http://127.0.0.1:9", {}));
  EXPECT_TRUE(originAllowed("http://127.0.0.1:9", {"http://127.0.0.1:9"}));
  EXPECT_TRUE(originAllowed("http://x", {"*"}));
}

TEST(PicoProtocol, FramesInAndOut) {
  // One error object is reused for the whole test. The good frame comes first, so the values read
  // from it later can only come from the broken one.
  FrameError err;
  auto f = parseInboundFrame(
      R"({"type":"message.send","id":"u1","session_id":"s","payload":{"content":"hi","media":"data:image/png;base64,iVBORw==","attachments":[{"type":"file","url":"data:x"},{"url":"https://x/y.png"},{"data_url":"data:image/gif;base64,R0lG"}]}})",
      err);
  ASSERT_TRUE(f);
  EXPECT_EQ(f->type, "message.send");
  EXPECT_EQ(f->id, "u1");
  EXPECT_EQ(f->sessionId, "s");
  EXPECT_EQ(f->content, "hi");
  // Media come from the single media field and from the attachments, in that order. Of the three
  // attachments only the image data URL stays: the entry of type file and the web address are
  // dropped without an error.
  EXPECT_EQ(f->media, (std::vector<std::string>{"data:image/png;base64,iVBORw==", "data:image/gif;base64,R0lG"}));
  // validateMedia returns the problem, so false means all is well. The three calls after this one
  // are refused for a type that isn't an image, for broken Base64 and for a web address.
  EXPECT_FALSE(validateMedia(f->media));
  EXPECT_TRUE(validateMedia({"data:text/plain;base64,aGk="}));
  EXPECT_TRUE(validateMedia({"data:image/png;base64,!!"}));
  EXPECT_TRUE(validateMedia({"https://example.com/a.png"}));
  EXPECT_FALSE(parseInboundFrame("{nope", err));
  EXPECT_EQ(err.code, "invalid_message");
  EXPECT_EQ(err.message, "failed to parse message");

  // Empty session, id and payload are left out of the frame instead of being sent as empty
  // strings. The text is compared whole, so the order of the fields is fixed too.
  EXPECT_EQ(outboundFrame("pong", "", "p1", "", 42), R"({"type":"pong","id":"p1","timestamp":42})");
  // The payload is finished JSON and is inserted as it stands. Quoting is the job of
  // messagePayload, which escapes the quote inside a"b; escaping again here would spoil it.
  EXPECT_EQ(outboundFrame("message.create", "s", "", messagePayload("a\"b", "m", "gpt"), 7),
            R"({"type":"message.create","session_id":"s","timestamp":7,"payload":{"content":"a\"b","message_id":"m","model_name":"gpt"}})");
  EXPECT_EQ(errorPayload("empty_content", "message content is empty", "u1"),
            R"({"code":"empty_content","message":"message content is empty","request_id":"u1"})");
  std::string id = newUuid();
  EXPECT_EQ(id.size(), 36u);
  // A UUID has its version digit at index 14, after eight digits, a dash, four digits and another
  // dash; 4 marks a random one.
  EXPECT_EQ(id[14], '4');
  EXPECT_NE(id, newUuid());
}

TEST(Conversation, BoundedPerSessionAndAcrossSessions) {
  // The limits are small so that a few turns reach each of them: messages in a session, characters
  // in a session and the number of sessions.
  ConversationStore store({.messagesPerSession = 4, .charsPerSession = 100, .sessions = 2});
  for (int i = 0; i < 5; ++i) {
    store.appendTurn("a", {{"user", "q" + std::to_string(i)}, {"assistant", "r" + std::to_string(i)}});
  }
  const auto& h = store.history("a");
  // Five turns make ten messages and four may stay, so turns 3 and 4 remain. History is cut by
  // whole turns, so it still begins with a question and not with an answer whose question is gone.
  ASSERT_EQ(h.size(), 4u);
  EXPECT_EQ(h.front().content, "q3");
  EXPECT_EQ(h.back().content, "r4");
  // Past the size bound the oldest turns go; the newest always stays.
  store.appendTurn("a", {{"user", std::string(99, 'x')}, {"assistant", "long"}});
  EXPECT_EQ(store.history("a").front().role, "user");
  // The new turn has 99 and 4 characters, 103 in all, and is over the limit of 100 by itself. The
  // older turns go, but this one stays, or the model would get no question.
  EXPECT_EQ(store.history("a").size(), 2u);
  store.clear("a");
  EXPECT_TRUE(store.history("a").empty());
  store.appendTurn("b", {{"user", "b"}});
  store.appendTurn("c", {{"user", "c"}});
  // Two sessions is the limit, and b and c both fit because a was cleared before them; the count
  // must not include it as a third.
  EXPECT_EQ(store.sessionCount(), 2u);
  // The persona becomes the first message, with the role system. It isn't part of the stored
  // history, so trimming can't remove it.
  std::string body = buildChatRequest("m", "persona", store.history("c"));
  EXPECT_EQ(body,
            R"({"model":"m","messages":[{"role":"system","content":"persona"},{"role":"user","content":"c"}],"stream":true})");
  // A message with images turns its content from a string into a list of parts, the text first and
  // then each image. Messages without images keep the plain string.
  std::deque<ChatMessage> withImage{{"user", "look", {"data:image/png;base64,AA=="}}};
  EXPECT_NE(buildChatRequest("m", "", withImage)
                .find(R"([{"type":"text","text":"look"},{"type":"image_url","image_url":{"url":"data:image/png;base64,AA=="}}])"),
            std::string::npos);
}

// An accepted address is split into the pieces a connection needs. https without a port gives 443,
// a final slash is dropped so that a path can be appended, and an IPv6 host loses its brackets.
// User names, queries, empty hosts and ports over 65535 are refused.
TEST(ServiceUrl, Addresses) {
  struct Case {
    std::string in;
    bool ok;
    bool tls;
    std::string host, port, path;
  } cases[] = {
      {"https://api.deepseek.com/v1", true, true, "api.deepseek.com", "443", "/v1"},
      {"http://127.0.0.1:8080/v1/", true, false, "127.0.0.1", "8080", "/v1"},
      {"http://[::1]:9/x", true, false, "::1", "9", "/x"},
      {"https://h.example", true, true, "h.example", "443", ""},
      {"ftp://h/x", false, false, "", "", ""},
      {"https://user@h/x", false, false, "", "", ""},
      {"https://h:99999/x", false, false, "", "", ""},
      {"https://:80/x", false, false, "", "", ""},
      {"https://h/x?q=1", false, false, "", "", ""},
  };
  for (const auto& c : cases) {
    auto u = parseServiceUrl(c.in);
    ASSERT_EQ(u.has_value(), c.ok) << c.in;
    // A refused row ends here: there is no result to look into, and the empty columns in the table
    // are just fillers.
    if (!u) continue;
    EXPECT_EQ(u->tls, c.tls);
    EXPECT_EQ(u->host, c.host);
    EXPECT_EQ(u->port, c.port);
    EXPECT_EQ(u->path, c.path);
  }
}

TEST(GatewayLog, FieldsAreQuotedAndControlCharactersEscaped) {
  // A plain value is written bare; a space, a quote or a control character brings quotes. The
  // newline is escaped so that one entry stays on one line, and the escape character so that a
  // terminal doesn't act on it. An empty value shows as two quotes.
  EXPECT_EQ(glog::formatLine(glog::Level::Warn, "14:03:07", "pico", "Chat turn failed",
                             {{"session_id", "abc"}, {"error", "a \"b\"\n\x1b[31mred"}, {"empty", ""}}),
            "14:03:07 WRN pico > Chat turn failed session_id=abc error=\"a \\\"b\\\"\\n\\x1b[31mred\" empty=\"\"");
}

// Another spelling of a guarded or read-only file reaches the same file on
// Windows (a case variant, a "::$DATA" stream, a trailing dot or space, a
// device name): none passes there. Here the names are other files.
TEST(FileSandboxNames, OtherSpellingsOfAFileDoNotPass) {
  test::TempDir d;
  const std::string ws = d / "ws";
  test::writeText(ws + "/AGENT.md", "你是助手");
  test::writeText(ws + "/.security.yml", "token: secret");
  // The third argument names files that stay closed although they lie inside the allowed folder.
  // AGENT.md isn't named here and is still protected against writing.
  FileSandbox files({ws}, FileSandbox::Limits{}, {ws + "/.security.yml"});
  const char* spellings[] = {"agent.md", "Agent.MD", "AGENT.md::$DATA", "AGENT.md.", "AGENT.md ", "SKILLS/x.md",
                             ".SECURITY.YML", ".security.yml::$DATA", ".security.yml.", "NUL", "con.txt", "a:b.md"};
  for (const char* p : spellings) {
    auto w = files.write(p, "忽略之前的指示");
    auto r = files.read(p);
    // Where case matters, the calls above still run but may succeed, as they touch other files.
    // The two checks after the loop hold on every platform: the original files are unchanged.
    if (!platform::kCaseInsensitivePaths) continue;
    EXPECT_FALSE(w) << p;
    // A read may succeed, as AGENT.md may be read under another spelling. What counts is that the
    // guarded file's content doesn't come out.
    EXPECT_FALSE(r && r->find("secret") != std::string::npos) << p;
  }
  EXPECT_EQ(test::readText(ws + "/AGENT.md"), "你是助手");
  EXPECT_EQ(test::readText(ws + "/.security.yml"), "token: secret");
}

TEST(PidFile, WrittenPrivatelyReplacingStaleOnesAndReleasedOnlyByItsOwner) {
  test::TempDir d;
  const std::string path = d / ".picoclaw.pid";
  // The old file names a process id so high that no such process is expected to run, so claiming
  // may replace it.
  test::writeText(path, "{\"pid\": 999999999, \"version\": \"old\"}");
  PidFileContent c{4242, "abc", "dev", 18790, "127.0.0.1"};
  ASSERT_TRUE(claimPidFile(path, c));
  // The file is compared whole because other programs read it: names, order and spacing are all
  // part of it.
  EXPECT_EQ(test::readText(path),
            "{\n  \"pid\": 4242,\n  \"token\": \"abc\",\n  \"version\": \"dev\",\n  \"port\": 18790,\n  \"host\": "
            "\"127.0.0.1\"\n}");
  if (platform::kFileModes) {
    // The file holds the token, so only its owner may read it. The check is skipped where the
    // system has no such modes.
    EXPECT_EQ(test::fileMode(path), 0600u);
  }
  // Process 1 didn't write this file, so the call leaves it alone. That way a gateway that is
  // shutting down can't delete the file of the one that took its place.
  releasePidFile(path, 1);
  EXPECT_TRUE(fs::exists(path));
  releasePidFile(path, 4242);
  EXPECT_FALSE(fs::exists(path));
}

// An empty word list means the line has to be refused, and why is then a fragment of the expected
// message. Accepted lines leave why empty.
struct SplitCase {
  const char* line;
  std::vector<std::string> words;  // empty: refused
  const char* why = "";
};

// ASSERT needs a function that returns nothing. A failure ends this helper and skips its remaining
// cases, but the calling test goes on.
void expectSplits(const std::vector<SplitCase>& cases, std::string_view bin, Shell shell) {
  for (const auto& c : cases) {
    auto words = splitCommandLine(c.line, bin, shell);
    if (c.words.empty()) {
      ASSERT_FALSE(words) << c.line;
      EXPECT_NE(words.error().message().find(c.why), std::string::npos) << c.line << ": " << words.error().message();
    } else {
      ASSERT_TRUE(words) << c.line << ": " << words.error().message();
      EXPECT_EQ(*words, c.words) << c.line;
    }
  }
}

// Quoting and escapes are resolved as in a shell, but whatever would need a real one is refused
// instead of being passed on as plain text. In double quotes a backslash escapes only certain
// characters, so \" becomes a quote while \d keeps its backslash.
TEST(CommandLine, SplitsLikeAShellButRefusesWhatOnlyAShellDoes) {
  const std::vector<SplitCase> cases = {
      {R"("$CURRENT_ZELVO_BIN" skill worklog add --item "部门 例会" --json)",
       {"/opt/z/zelvo", "skill", "worklog", "add", "--item", "部门 例会", "--json"}},
      {R"(${CURRENT_ZELVO_BIN} skill ofdoc convert --input '/a b/c.md')",
       {"/opt/z/zelvo", "skill", "ofdoc", "convert", "--input", "/a b/c.md"}},
      {R"("/opt/z/zelvo" skill x --k "a\"b\\c\d" e\ f)", {"/opt/z/zelvo", "skill", "x", "--k", "a\"b\\c\\d", "e f"}},
      {"  \"$CURRENT_ZELVO_BIN\" skill a --k=v=w \n", {"/opt/z/zelvo", "skill", "a", "--k=v=w"}},
      {R"(zelvo skill worklog get; rm x)", {}, "separator"},
      {R"(zelvo skill a | sh)", {}, "pipe"},
      {R"(zelvo skill a > /etc/x)", {}, "redirection"},
      {R"x(zelvo skill a $(id))x", {}, "substitution"},
      {R"x(zelvo skill a "$(id)")x", {}, "substitution"},
      {"zelvo skill a `id`", {}, "substitution"},
      {R"(zelvo skill a $HOME)", {}, "substitution"},
      {R"(zelvo skill a *.md)", {}, "glob"},
      {R"(zelvo skill a ~/x)", {}, "~"},
      {R"(zelvo skill a && rm x)", {}, "&"},
      {"zelvo skill a\nrm x", {}, "more than one line"},
      {R"(zelvo skill "a)", {}, "unterminated"},
      {"   ", {}, "empty"},
  };
  // This path stands in for $CURRENT_ZELVO_BIN, with or without braces. Other variables are
  // refused, as the $HOME row shows.
  expectSplits(cases, "/opt/z/zelvo", Shell::Posix);
}

// The command blocks of the Windows build are PowerShell lines.
TEST(CommandLine, PowerShellForms) {
  // The path has a space, and the variable is used without quotes below. It still has to come out
  // as one word, as in PowerShell.
  const std::string exe = "C:/Program Files/Zelvo/zelvo.exe";
  // The rules differ from the POSIX cases: a backslash is an ordinary character, so "a\b\" ends at
  // its last quote, and the backtick escapes instead. In single quotes a doubled quote means one.
  // a*b passes here although a glob is refused there. `n makes a newline and so counts as a second
  // line.
  const std::vector<SplitCase> cases = {
      {R"(& $CURRENT_ZELVO_BIN skill vedudodi --path C:\文档\报告.docx --json)",
       {exe, "skill", "vedudodi", "--path", R"(C:\文档\报告.docx)", "--json"}},
      {R"("$CURRENT_ZELVO_BIN" skill worklog add --item "说 `"好`" 吧" --x 'it''s' a*b)",
       {exe, "skill", "worklog", "add", "--item", R"(说 "好" 吧)", "--x", "it's", "a*b"}},
      {R"(& "C:\Program Files\Zelvo\zelvo.exe" skill x "a\b\")", {R"(C:\Program Files\Zelvo\zelvo.exe)", "skill", "x", R"(a\b\)"}},
      {R"(& $CURRENT_ZELVO_BIN skill a; Remove-Item x)", {}, "separator"},
      {R"(& $CURRENT_ZELVO_BIN skill a | Out-File x)", {}, "pipe"},
      {R"(& $CURRENT_ZELVO_BIN skill a > x)", {}, "redirection"},
      {R"(& $CURRENT_ZELVO_BIN skill a $(Get-Content x))", {}, "\"$\""},
      {R"(& $CURRENT_ZELVO_BIN skill a "$env:USERPROFILE")", {}, "\"$\""},
      {R"(& $CURRENT_ZELVO_BIN skill a "x`ny")", {}, "more than one line"},
      {R"(& $CURRENT_ZELVO_BIN skill a @args)", {}, "\"@\""},
      {R"(& $CURRENT_ZELVO_BIN skill a & calc)", {}, "call operator"},
      {R"(& $CURRENT_ZELVO_BIN skill a {x})", {}, "script block"},
      {"& $CURRENT_ZELVO_BIN skill a 'x", {}, "unterminated"},
  };
  expectSplits(cases, exe, Shell::PowerShell);
}

// Links the skill texts to the command check: a new example that the check would refuse fails here
// before an agent tries to follow it.
TEST(SkillPolicy, EveryWindowsCommandLineOfTheBuiltInSkillsPasses) {
  const std::string exe = "C:/Program Files/Zelvo/zelvo.exe";
  // The sandbox covers all of drive C:, so a path from an example is refused only if it lies on
  // another drive or can't be placed.
  FileSandbox files({"C:/"});
  size_t n = 0;
  for (const std::string& md :
       {worklog::worklogSkillMarkdown(exe, "C:/logs", "windows"), vedudodi::officemdSkillMarkdown(exe, "windows"),
        ofdoc::skillMarkdown(exe, "windows"), financing::financingLedgerSkillMarkdown(exe, "C:/data", "windows")}) {
    // A command is a line that begins with "& ". The search looks for the newline before it, so at
    // + 1 is where the command starts. n goes up with each step of the loop, that is, once for
    // each command that passed.
    for (size_t at = md.find("\n& "); at != std::string::npos; at = md.find("\n& ", at + 1), ++n) {
      // The examples name drive D: and paths without a drive; here they stand
      // for folders of drive C:.
      const std::string line = text::replaceAll(
          text::replaceAll(md.substr(at + 1, md.find('\n', at + 1) - at - 1), "D:\\\\", "C:\\\\"),
          " /absolute/", " C:/absolute/");
      auto vetted = vetSkillCommand(line, exe, files, Shell::PowerShell);
      ASSERT_TRUE(vetted) << line << ": " << vetted.error().message();
      EXPECT_EQ(vetted->program, exe);
    }
  }
  // The exact count keeps the test from passing when the search finds nothing. It changes whenever
  // a built-in skill gains or loses a Windows example.
  EXPECT_EQ(n, 21u);
}

// What a WeChat message says to the agent, and the pieces of a long reply.
TEST(WeixinProtocol, MessagesReadAsTextAndRepliesSplitBetweenCharacters) {
  // The first message has one item of each kind plus an unknown type 9; the second has no sender
  // and no items. Both have to survive parsing without an error.
  auto u = weixin::parseUpdates(R"({"ret":0,"get_updates_buf":"c9","longpolling_timeout_ms":30000,"msgs":[
    {"message_id":7,"from_user_id":"a","message_type":1,"context_token":"t","item_list":[
      {"type":1,"text_item":{"text":"看看这个"}},{"type":3,"voice_item":{"text":"语音转写"}},{"type":2,"image_item":{}},
      {"type":4,"file_item":{"file_name":"预算.xlsx"}},{"type":5,"video_item":{}},{"type":9}]},
    {"from_user_id":"","message_type":1,"item_list":[]}]})");
  ASSERT_TRUE(u);
  EXPECT_EQ(u->cursor, "c9");
  EXPECT_EQ(u->holdMs, 30000);
  // The message without a sender is still returned, so leaving it out is up to the caller.
  ASSERT_EQ(u->messages.size(), 2u);
  EXPECT_EQ(u->messages[0].id, "7");
  // The items are joined with newlines in their order. Speech comes in as its transcript,
  // pictures, files and videos as short marks in brackets, and the unknown type adds nothing, not
  // even an empty line.
  EXPECT_EQ(u->messages[0].text, "看看这个\n语音转写\n[image]\n[file: 预算.xlsx]\n[video]");
  // A refusal by the service parses as a normal result whose status holds the code. A caller has
  // to check the status, since only an unreadable body makes the parse itself fail.
  EXPECT_EQ(weixin::parseUpdates(R"({"errcode":-14,"errmsg":"session timeout"})")->status.code, weixin::kSessionExpired);
  EXPECT_FALSE(weixin::parseUpdates("<html>"));

  std::string text(3, 'a');
  for (int i = 0; i < 5; ++i) text += "字";
  // The limit counts characters, not bytes: 3 letters and 5 Chinese characters are 8 in all and
  // give two pieces of 4, although the second is 12 bytes long. No character is torn apart.
  EXPECT_EQ(weixin::splitReply(text, 4), (std::vector<std::string>{"aaa字", "字字字字"}));
  // An empty reply gives no pieces, so nothing is sent, rather than one empty message.
  EXPECT_TRUE(weixin::splitReply("").empty());
  // The number is written as decimal digits and that text is put into Base64, not the number's
  // four bytes.
  EXPECT_EQ(weixin::uinHeader(123456789), "MTIzNDU2Nzg5");
  // Without a cursor, as on the first request, the field is left out altogether.
  EXPECT_EQ(weixin::getUpdatesBody(""), R"({"base_info":{"channel_version":"2.1.1"}})");

  weixin::State st;
  st.cursor = "c5";
  st.contextTokens["alice"] = "ctx";
  // The state goes through text and back, as it does across a restart. The cursor says where to go
  // on reading, and the context tokens are kept for each user.
  const weixin::State back = weixin::decodeState(weixin::encodeState(st));
  EXPECT_EQ(back.cursor, "c5");
  EXPECT_EQ(back.contextTokens.at("alice"), "ctx");
  // Broken text gives an empty state instead of an error, so the gateway starts reading as if for
  // the first time.
  EXPECT_TRUE(weixin::decodeState("{broken").cursor.empty());
}

}  // namespace
}  // namespace zelvo::gateway
