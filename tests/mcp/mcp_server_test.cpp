#include "mcp/mcp_server.hpp"

#include <gtest/gtest.h>

#include "core/json_value.hpp"
#include <filesystem>

#include "support/cli.hpp"
#include "support/temp_dir.hpp"

namespace zelvo::mcp {
namespace {

// The answers, one JSON value per line, to the given lines.
std::vector<json::Value> exchange(const std::string& input, const std::string& root) {
  test::ScratchFile in(input), out;
  EXPECT_EQ(serve(in, out, Options{{root}, "1.2.3"}), 0);
  const std::string text = out.text();
  std::vector<json::Value> answers;
  for (size_t at = 0; at < text.size();) {
    const size_t nl = text.find('\n', at);
    auto v = json::parse(text.substr(at, nl - at));
    EXPECT_TRUE(v) << text;
    if (v) answers.push_back(*v);
    at = nl == std::string::npos ? text.size() : nl + 1;
  }
  return answers;
}

// The protocol's edges: version negotiation, notifications without answers,
// errors with their codes, a batch, arguments checked before a skill runs.
TEST(McpServer, ProtocolEdges) {
  test::TempDir root;
  auto answers = exchange(
      R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2024-11-05"}})"
      "\n"
      R"({"jsonrpc":"2.0","method":"notifications/initialized"})"
      "\n"
      "not json\n"
      R"({"jsonrpc":"2.0","id":"x","method":"resources/list"})"
      "\n"
      R"([{"jsonrpc":"2.0","id":7,"method":"ping"},{"jsonrpc":"2.0","id":8,"method":"tools/call","params":{"name":"worklog_get","arguments":{"date":5}}}])"
      "\n"
      R"({"jsonrpc":"2.0","id":9,"method":"tools/call","params":{"name":"convert_document","arguments":{}}})"
      "\n",
      root.path());
  ASSERT_EQ(answers.size(), 5u);
  EXPECT_EQ(answers[0].find("result")->stringAt("protocolVersion"), "2025-06-18");  // not ours: the latest we speak
  EXPECT_EQ(answers[0].find("result")->find("serverInfo")->stringAt("version"), "1.2.3");
  EXPECT_EQ(answers[1].find("error")->find("code")->text, "-32700");
  EXPECT_TRUE(answers[1].find("id")->isNull());
  EXPECT_EQ(answers[2].find("error")->find("code")->text, "-32601");
  EXPECT_EQ(answers[2].stringAt("id"), "x");
  ASSERT_EQ(answers[3].items.size(), 2u);  // the batch, answered together
  EXPECT_EQ(answers[3].items[0].find("id")->text, "7");
  const json::Value* typed = answers[3].items[1].find("result");
  EXPECT_EQ(typed->find("isError")->type, json::Value::Type::Bool);
  EXPECT_TRUE(typed->find("isError")->boolean);
  EXPECT_EQ(typed->find("content")->items[0].stringAt("text"), "argument date must be a string");
  EXPECT_EQ(answers[4].find("result")->find("content")->items[0].stringAt("text"), "missing argument: path");

  auto older = exchange(R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-03-26"}})" "\n",
                        root.path());
  ASSERT_EQ(older.size(), 1u);
  EXPECT_EQ(older[0].find("result")->stringAt("protocolVersion"), "2025-03-26");
}

// The real `zelvo mcp`, as an MCP client starts it, in a home that holds a
// key and a shell profile: without --root it serves zelvo's own folders,
// and no root ever hands out a dot-file, zelvo's files or the gateway's, nor
// lets ofdoc_convert read anything but text or write anything but a new DOCX.
TEST(McpServer, KeepsToItsFoldersAndHidesWhatIsNotADocument) {
  namespace sfs = std::filesystem;
  test::TempDir d;
  const std::string home = d / "home", app = d / "home/zelvo";
  sfs::create_directories(home + "/.ssh");
  sfs::create_directories(app + "/picoclaw");
  test::writeText(home + "/.ssh/id_ed25519", "-----BEGIN OPENSSH PRIVATE KEY-----\nsecret\n");
  test::writeText(home + "/.bashrc", "export PATH\n");
  test::writeText(home + "/notes.md", "# 通知\n\n正文\n");
  test::writeText(home + "/notes.docx.txt", "# 文本\n");
  test::writeText(app + "/picoclaw/.security.yml", "model_list:\n  m:\n    api_keys: [sk-secret]\n");
  sfs::copy_file(test::zelvoBinary(), app + "/zelvo");
  sfs::permissions(app + "/zelvo", sfs::perms::owner_all);
  auto call = [&](const std::vector<std::string>& flags, const std::string& tool, const std::string& args) {
    const std::string line = R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":")" + tool +
                             R"(","arguments":)" + args + "}}\n";
    std::vector<std::string> argv{"mcp"};
    argv.insert(argv.end(), flags.begin(), flags.end());
    auto r = test::runProgram(app + "/zelvo", argv, {.cwd = home, .env = {{"HOME", home}}, .input = line});
    auto v = json::parse(r.out.substr(0, r.out.find('\n')));
    EXPECT_TRUE(v) << r.out << r.err;
    const json::Value* result = v ? v->find("result") : nullptr;
    if (!result) return std::pair<bool, std::string>{true, r.out + r.err};
    return std::pair<bool, std::string>{result->find("isError")->boolean, result->find("content")->items[0].stringAt("text")};
  };
  const std::vector<std::string> noRoot, homeRoot{"--root", home};
  struct Case {
    const std::vector<std::string>* flags;
    std::string tool, args, refusal;  // "" for a call that works
  } cases[] = {
      {&noRoot, "convert_document", R"({"path":")" + home + R"(/.ssh/id_ed25519"})", "outside"},
      {&noRoot, "convert_document", R"({"path":")" + home + R"(/notes.md"})", "outside"},
      {&noRoot, "ofdoc_convert", R"({"input":")" + home + R"(/notes.md","output":")" + home + R"(/.bashrc"})", "outside"},
      {&homeRoot, "convert_document", R"({"path":".ssh/id_ed25519"})", "hidden"},
      {&homeRoot, "ofdoc_convert", R"({"input":".ssh/id_ed25519","output":"key.docx"})", "hidden"},
      {&homeRoot, "ofdoc_convert", R"({"input":"notes.md","output":".bashrc"})", "must be a .docx"},
      {&homeRoot, "ofdoc_convert", R"({"input":"notes.md","output":"x/.bashrc.docx"})", "hidden"},
      {&homeRoot, "ofdoc_convert", R"({"input":"zelvo/zelvo","output":"prog.docx"})", "belongs to"},
      {&homeRoot, "ofdoc_convert", R"({"input":"notes.docx.txt","output":"n.docx"})", ""},
      {&homeRoot, "ofdoc_convert", R"({"input":"n.docx","output":"n2.docx"})", "Markdown or text"},
      {&homeRoot, "convert_document", R"({"path":"zelvo/picoclaw/.security.yml"})", "belongs to"},
      {&homeRoot, "convert_document", R"({"path":"zelvo/zelvo.json"})", "belongs to the gateway"},
      {&homeRoot, "ofdoc_convert", R"({"input":"notes.md"})", ""},
      {&homeRoot, "ofdoc_convert", R"({"input":"notes.md"})", "output exists"},
      {&homeRoot, "ofdoc_convert", R"({"input":"notes.md","overwrite":true})", ""},
  };
  for (const auto& c : cases) {
    auto [isError, text] = call(*c.flags, c.tool, c.args);
    EXPECT_EQ(isError, !c.refusal.empty()) << c.args << " → " << text;
    if (!c.refusal.empty()) EXPECT_NE(text.find(c.refusal), std::string::npos) << c.args << " → " << text;
    EXPECT_EQ(text.find("secret"), std::string::npos) << text;
  }
  EXPECT_EQ(test::readText(home + "/.bashrc"), "export PATH\n");
  EXPECT_TRUE(sfs::exists(home + "/notes.docx"));
  // Without --root, the work log beside zelvo is served.
  auto [isError, text] = call(noRoot, "worklog_add", R"({"date":"2026-05-07","item":"整理周报"})");
  EXPECT_FALSE(isError) << text;
  EXPECT_TRUE(sfs::exists(app + "/我的日志/2026.md"));
}

TEST(McpServer, SearchesTheDocumentIndexWithinWhatItServes) {
  namespace sfs = std::filesystem;
  test::TempDir d;
  const std::string home = d / "home", app = d / "home/zelvo";
  sfs::create_directories(app);
  test::writeText(home + "/docs/采购合同.md", "# 采购合同\n\n甲方采购办公设备。\n");
  test::writeText(home + "/other/租赁合同.md", "# 租赁合同\n\n乙方租赁仓库。\n");
  sfs::copy_file(test::zelvoBinary(), app + "/zelvo");
  auto run = [&](const std::vector<std::string>& argv, const std::string& input = "") {
    return test::runProgram(app + "/zelvo", argv, {.cwd = home, .env = {{"HOME", home}}, .input = input});
  };
  auto indexed = run({"skill", "docsearch", "index", "--folder", home + "/docs", "--folder", home + "/other"});
  ASSERT_EQ(indexed.status, 0) << indexed.err;
  auto call = [&](const std::vector<std::string>& flags, const std::string& tool, const std::string& args) {
    std::vector<std::string> argv{"mcp"};
    argv.insert(argv.end(), flags.begin(), flags.end());
    auto r = run(argv, R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":")" + tool + R"(","arguments":)" +
                           args + "}}\n");
    auto v = json::parse(r.out.substr(0, r.out.find('\n')));
    EXPECT_TRUE(v && v->find("result")) << r.out << r.err;
    const json::Value* result = v ? v->find("result") : nullptr;
    if (!result) return std::pair<bool, std::string>{true, r.out};
    return std::pair<bool, std::string>{result->find("isError")->boolean, result->find("content")->items[0].stringAt("text")};
  };
  // Served by default: both indexed folders, for reading.
  auto [err1, all] = call({}, "search_documents", R"({"query":"合同"})");
  EXPECT_FALSE(err1) << all;
  EXPECT_NE(all.find("采购合同.md"), std::string::npos) << all;
  EXPECT_NE(all.find("租赁合同.md"), std::string::npos) << all;
  auto [err2, read] = call({}, "convert_document", R"({"path":")" + home + R"(/other/租赁合同.md"})");
  EXPECT_TRUE(err2) << read;  // Markdown is not a document the reader converts; the refusal is not "outside"
  EXPECT_EQ(read.find("outside"), std::string::npos) << read;
  auto [err3, wrote] = call({}, "ofdoc_convert", R"({"input":")" + home + R"(/docs/采购合同.md"})");
  EXPECT_TRUE(err3);
  EXPECT_NE(wrote.find("for finding and reading"), std::string::npos) << wrote;
  // A client given one folder learns nothing of the others.
  auto [err4, one] = call({"--root", home + "/docs"}, "search_documents", R"({"query":"合同","limit":"5"})");
  EXPECT_FALSE(err4) << one;
  EXPECT_NE(one.find("采购合同.md"), std::string::npos) << one;
  EXPECT_EQ(one.find("租赁"), std::string::npos) << one;
  auto [err5, bad] = call({}, "search_documents", R"({"query":"合同","after":"去年"})");
  EXPECT_TRUE(err5);
  EXPECT_NE(bad.find("2026-01-31"), std::string::npos) << bad;
}

}  // namespace
}  // namespace zelvo::mcp
