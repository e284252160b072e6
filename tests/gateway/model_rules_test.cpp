// The stand-in model services refuse what the real ones refuse: a table of
// bad requests, each refused by the services whose rule it breaks, in their
// words and envelopes, so the stand-ins can never quietly accept again.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "core/json_value.hpp"
#include "platform/fs.hpp"
#include "support/model_rules.hpp"

namespace zelvo::test {
namespace {

using P = ModelProfile;
const std::vector<P> kAll{P::OpenAI, P::DeepSeekV4, P::Kimi, P::MiniMax, P::VllmQwen, P::VllmNoTools};

const std::string kTool =
    R"({"type":"function","function":{"name":"read_file","parameters":{"type":"object","properties":{"path":{"type":"string"}},"required":["path"]}}})";

std::string request(const std::string& messages, const std::string& extra = "") {
  return R"({"model":"m","messages":)" + messages + extra + R"(,"stream":true})";
}

// A three-round tool turn, as each service wants it sent back.
std::string toolTurn(bool reasoning) {
  const std::string r = reasoning ? R"(,"reasoning_content":"想")" : "";
  return request(R"([{"role":"system","content":"s"},{"role":"user","content":"q"},)"
                 R"({"role":"assistant","content":null,"tool_calls":[{"id":"c1","type":"function","function":{"name":"read_file","arguments":"{\"path\":\"a\"}"}}])" + r + R"(},)"
                 R"({"role":"tool","content":"A","tool_call_id":"c1"},)"
                 R"({"role":"assistant","content":"","tool_calls":[{"id":"c2","type":"function","function":{"name":"read_file","arguments":"{\"path\":\"b\"}"}},)"
                 R"({"id":"c3","type":"function","function":{"name":"read_file","arguments":"{\"path\":\"c\"}"}}])" + r + R"(},)"
                 R"({"role":"tool","content":"B","tool_call_id":"c2"},{"role":"tool","content":"C","tool_call_id":"c3"},)"
                 R"({"role":"assistant","content":"好了")" + r + R"(},{"role":"user","content":"再来"}])",
                 R"(,"tools":[)" + kTool + "]");
}

// The fields OpenAI takes are those its own API description lists.
TEST(ModelRules, OpenAIFieldsAreThoseOfItsDescription) {
  const std::string file = std::string(ZELVO_SOURCE_DIR) + "/../shared/protocols/openai/openapi.json";
  auto text = fs::readFile(file);
  if (!text) GTEST_SKIP() << "no " << file;
  auto doc = json::parse(*text);
  ASSERT_TRUE(doc);
  const json::Value* schemas = doc->find("components")->find("schemas");
  std::set<std::string> fields;
  std::function<void(const json::Value&)> collect = [&](const json::Value& schema) {
    if (const json::Value* props = schema.find("properties")) fields.insert(props->keys.begin(), props->keys.end());
    for (const char* k : {"allOf", "anyOf", "oneOf"}) {
      const json::Value* parts = schema.find(k);
      if (!parts) continue;
      for (const auto& part : parts->items) {
        const std::string ref = part.stringAt("$ref");
        if (ref.empty()) {
          collect(part);
        } else if (const json::Value* target = schemas->find(ref.substr(ref.rfind('/') + 1))) {
          collect(*target);
        }
      }
    }
  };
  collect(*schemas->find("CreateChatCompletionRequest"));
  EXPECT_EQ(fields, openAIRequestFields());
}

TEST(ModelRules, WhatEveryServiceTakes) {
  const std::string image = request(
      R"([{"role":"user","content":[{"type":"text","text":"看图"},{"type":"image_url","image_url":{"url":"data:image/png;base64,iVBORw0KGgo="}}]}])");
  for (P p : kAll) {
    const bool reasoning = p == P::DeepSeekV4 || p == P::Kimi;
    const std::string name(profileName(p));
    if (p != P::VllmNoTools) EXPECT_FALSE(refusal(p, toolTurn(reasoning))) << name << ": " << refusal(p, toolTurn(reasoning))->body;
    EXPECT_FALSE(refusal(p, request(R"([{"role":"user","content":"你好"}])"))) << name;
    if (p != P::DeepSeekV4) EXPECT_FALSE(refusal(p, image)) << name;
  }
}

struct Case {
  const char* rule;
  std::string body;
  std::vector<P> refusedBy;
  std::string says;  // part of the message
};

TEST(ModelRules, MiniMaxNamesTheCallWithBrokenArguments) {
  const auto r = refusal(P::MiniMax, request(R"([{"role":"user","content":"q"},{"role":"assistant","content":null,"tool_calls":)"
                                             R"([{"id":"c1","type":"function","function":{"name":"read_file","arguments":"{\"pa"}}]},)"
                                             R"({"role":"tool","content":"x","tool_call_id":"c1"}])"));
  ASSERT_TRUE(r);
  EXPECT_NE(r->body.find("invalid params, invalid function arguments json string, tool_call_id: c1 (2013)"), std::string::npos) << r->body;
}

TEST(ModelRules, EachRuleIsEnforcedByTheServicesThatHaveIt) {
  const std::string user = R"({"role":"user","content":"q"})";
  auto withTools = [&](const std::string& tools, const std::string& more = "") {
    return request("[" + user + "]", R"(,"tools":)" + tools + more);
  };
  const std::string fnNamed = R"({"type":"function","function":{"name":"NAME","parameters":{"type":"object"}}})";
  auto named = [&](const std::string& name) {
    std::string t = fnNamed;
    return "[" + t.replace(t.find("NAME"), 4, name) + "]";
  };
  std::string many = "[";
  for (int i = 0; i < 129; ++i) {
    std::string t = fnNamed;
    many += (i ? "," : "") + t.replace(t.find("NAME"), 4, "tool_" + std::to_string(i));
  }
  many += "]";
  const std::vector<P> strictHistory{P::OpenAI, P::DeepSeekV4, P::MiniMax};
  const std::vector<P> allButQwen{P::OpenAI, P::DeepSeekV4, P::Kimi, P::MiniMax, P::VllmNoTools};
  const std::vector<Case> cases{
      {"not JSON", "{", kAll, "JSON"},
      {"no model", R"({"messages":[{"role":"user","content":"q"}]})", kAll, "model"},
      {"no messages", R"({"model":"m","messages":[]})", kAll, "messages"},
      {"unknown field", request("[" + user + "]", R"(,"thinking_budget":5)"), {P::OpenAI}, "Unrecognized request argument"},
      {"nested tool list", withTools("[" + kTool + ",[" + kTool + "]]"), kAll, "tools[1]"},
      {"empty tools", withTools("[]"), kAll, "empty"},
      {"tool type", withTools(R"([{"type":"code","function":{"name":"abc"}}])"), kAll, "code"},
      {"name pattern", withTools(named("read.file")), allButQwen, ""},
      {"name too long", withTools(named(std::string(65, 'x'))), allButQwen, ""},
      {"short name", withTools(named("ab")), {P::Kimi, P::VllmNoTools}, ""},
      {"digit first", withTools(named("1ab")), {P::Kimi, P::VllmNoTools}, ""},
      {"duplicate names", withTools("[" + kTool + "," + kTool + "]"), allButQwen, ""},
      {"over 128 tools", withTools(many), allButQwen, ""},
      {"no parameters", withTools(R"([{"type":"function","function":{"name":"abc"}}])"), {P::Kimi, P::MiniMax, P::VllmNoTools}, ""},
      {"parameters not an object schema",
       withTools(R"([{"type":"function","function":{"name":"abc","parameters":{"type":"string"}}}])"),
       {P::OpenAI, P::Kimi, P::VllmNoTools}, ""},
      {"untyped property",
       withTools(R"([{"type":"function","function":{"name":"abc","parameters":{"type":"object","properties":{"source":{"description":"x"}}}}}])"),
       {P::Kimi, P::VllmNoTools}, ""},
      {"required not a property",
       withTools(R"([{"type":"function","function":{"name":"abc","parameters":{"type":"object","properties":{},"required":["codecType"]}}}])"),
       {P::Kimi, P::VllmNoTools}, ""},
      {"reference outside $defs",
       withTools(R"([{"type":"function","function":{"name":"abc","parameters":{"type":"object","properties":{"a":{"$ref":"#/definitions/x"}}}}}])"),
       {P::Kimi, P::VllmNoTools}, ""},
      {"tool_choice without tools", request("[" + user + "]", R"(,"tool_choice":"auto")"), kAll, "tool_choice"},
      {"tool_choice unknown", withTools("[" + kTool + "]", R"(,"tool_choice":"sometimes")"), kAll, ""},
      {"tool_choice required while thinking", withTools("[" + kTool + "]", R"(,"tool_choice":"required")"), {P::Kimi}, "thinking"},
      {"tool_choice names another tool",
       withTools("[" + kTool + "]", R"(,"tool_choice":{"type":"function","function":{"name":"other"}})"), kAll, ""},
      {"tools on a server without tool flags", withTools("[" + kTool + "]"), {P::VllmNoTools}, "enable-auto-tool-choice"},
      {"call not answered",
       request(R"([{"role":"user","content":"q"},{"role":"assistant","content":null,"tool_calls":[{"id":"c1","type":"function","function":{"name":"read_file","arguments":"{}"}}]},{"role":"user","content":"?"}])"),
       {P::OpenAI, P::DeepSeekV4, P::MiniMax, P::Kimi}, ""},
      {"orphan tool message", request(R"([{"role":"user","content":"q"},{"role":"tool","content":"x","tool_call_id":"c9"}])"), strictHistory, ""},
      {"tool message without id", request(R"([{"role":"user","content":"q"},{"role":"tool","content":"x"}])"), kAll, "tool_call_id"},
      {"broken historical arguments",
       request(R"([{"role":"user","content":"q"},{"role":"assistant","content":null,"tool_calls":[{"id":"c1","type":"function","function":{"name":"read_file","arguments":"{\"pa"}}]},{"role":"tool","content":"x","tool_call_id":"c1"}])"),
       {P::MiniMax, P::Kimi}, ""},
      {"reasoning not passed back", toolTurn(false), {P::DeepSeekV4, P::Kimi, P::VllmNoTools}, ""},
      {"reasoning sent to OpenAI", toolTurn(true), {P::OpenAI, P::VllmNoTools}, ""},
      {"temperature a thinking model fixes", request("[" + user + "]", R"(,"temperature":0.3)"), {P::Kimi}, "only 1 is allowed"},
      {"temperature zero", request("[" + user + "]", R"(,"temperature":0)"), {P::Kimi, P::MiniMax}, ""},
      {"temperature above 2", request("[" + user + "]", R"(,"temperature":2.5)"), kAll, ""},
      {"stream options without streaming", R"({"model":"m","messages":[)" + user + R"(],"stream":false,"stream_options":{"include_usage":true}})", kAll, ""},
      {"max_tokens not an integer", request("[" + user + "]", R"(,"max_tokens":1.5)"), kAll, ""},
      {"unknown role", request(R"([{"role":"robot","content":"q"}])"), kAll, "robot"},
      {"image to a text-only model",
       request(R"([{"role":"user","content":[{"type":"image_url","image_url":{"url":"data:image/png;base64,AA=="}}]}])"),
       {P::DeepSeekV4}, "unknown variant `image_url`"},
      {"image as a bare string", request(R"([{"role":"user","content":[{"type":"image_url","image_url":"data:image/png;base64,AA=="}]}])"),
       {P::OpenAI, P::DeepSeekV4, P::MiniMax, P::VllmQwen, P::VllmNoTools}, ""},
  };
  for (const Case& c : cases) {
    for (P p : kAll) {
      const auto r = refusal(p, c.body);
      const bool want = std::find(c.refusedBy.begin(), c.refusedBy.end(), p) != c.refusedBy.end();
      EXPECT_EQ(r.has_value(), want) << c.rule << " / " << profileName(p) << (r ? ": " + r->body : "");
      if (!r || !want) continue;
      EXPECT_EQ(r->status, 400u) << c.rule;
      auto doc = json::parse(r->body);
      ASSERT_TRUE(doc) << r->body;
      // Each service's own envelope.
      const json::Value* error = doc->find("error");
      ASSERT_TRUE(error) << r->body;
      const std::string message = error->stringAt("message");
      EXPECT_NE(message.find(c.says), std::string::npos) << c.rule << " / " << profileName(p) << ": " << message;
      switch (p) {
        case P::OpenAI: EXPECT_TRUE(error->find("param") && error->find("code")) << r->body; break;
        case P::DeepSeekV4: EXPECT_EQ(error->stringAt("code"), "invalid_request_error"); break;
        case P::Kimi: EXPECT_FALSE(error->find("code")) << r->body; break;
        case P::MiniMax:
          EXPECT_EQ(doc->stringAt("type"), "error");
          EXPECT_TRUE(message.starts_with("invalid params, ") && message.ends_with(" (2013)")) << message;
          break;
        case P::VllmQwen:
        case P::VllmNoTools: EXPECT_EQ(error->stringAt("type"), "BadRequestError"); break;
      }
    }
  }
}

}  // namespace
}  // namespace zelvo::test
