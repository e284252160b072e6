#include "mcp/mcp_server.hpp"

#include <gtest/gtest.h>

#include "core/json_value.hpp"
#include "support/temp_dir.hpp"

namespace zelvo::mcp {
namespace {

// The answers, one JSON value per line, to the given lines.
std::vector<json::Value> exchange(const std::string& input, const std::string& root) {
  std::FILE* in = std::tmpfile();
  std::FILE* out = std::tmpfile();
  std::fwrite(input.data(), 1, input.size(), in);
  std::rewind(in);
  EXPECT_EQ(serve(in, out, Options{{root}, "1.2.3"}), 0);
  std::rewind(out);
  std::string text;
  char buf[4096];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, out)) > 0;) text.append(buf, n);
  std::fclose(in);
  std::fclose(out);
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

}  // namespace
}  // namespace zelvo::mcp
