#include "support/model_rules.hpp"

#include <algorithm>
#include <cstdlib>
#include <set>
#include <vector>

#include "core/json_writer.hpp"

namespace zelvo::test {
namespace {

using Type = json::Value::Type;

// The request's top-level fields in OpenAI's API description
// (CreateChatCompletionRequest with the response properties it includes).
}  // namespace

const std::set<std::string>& openAIRequestFields() {
  static const std::set<std::string> fields{
      "audio", "frequency_penalty", "function_call", "functions", "logit_bias", "logprobs", "max_completion_tokens",
      "max_tokens", "messages", "metadata", "modalities", "model", "moderation", "n", "parallel_tool_calls",
      "prediction", "presence_penalty", "prompt_cache_key", "prompt_cache_options", "prompt_cache_retention",
      "reasoning_effort", "response_format", "safety_identifier", "seed", "service_tier", "stop", "store", "stream",
      "stream_options", "temperature", "tool_choice", "tools", "top_logprobs", "top_p", "user", "verbosity",
      "web_search_options"};
  return fields;
}

namespace {

// The refusal in the service's own envelope. param and code are OpenAI's
// (null when empty).
Refusal refuse(ModelProfile p, std::string_view message, std::string_view param = {}, std::string_view code = {},
               unsigned status = 400) {
  json::Writer w("", false);
  switch (p) {
    case ModelProfile::OpenAI:
      w.beginObject().key("error").beginObject().key("message").string(message).key("type").string("invalid_request_error");
      w.key("param");
      param.empty() ? w.null() : w.string(param);
      w.key("code");
      code.empty() ? w.null() : w.string(code);
      w.endObject().endObject();
      break;
    case ModelProfile::DeepSeekV4:
      w.beginObject().key("error").beginObject().key("message").string(message).key("type").string("invalid_request_error");
      w.key("param").null().key("code").string("invalid_request_error").endObject().endObject();
      break;
    case ModelProfile::Kimi:
      w.beginObject().key("error").beginObject().key("message").string(message).key("type").string("invalid_request_error");
      w.endObject().endObject();
      break;
    case ModelProfile::MiniMax:
      w.beginObject().key("type").string("error").key("error").beginObject().key("type").string("bad_request_error");
      w.key("message").string("invalid params, " + std::string(message) + " (2013)");
      w.key("http_code").string(std::to_string(status)).endObject().key("request_id").string("stand-in-request");
      w.endObject();
      break;
    case ModelProfile::VllmQwen:
    case ModelProfile::VllmNoTools:
      w.beginObject().key("error").beginObject().key("message").string(message).key("type").string("BadRequestError");
      w.key("param").null().key("code").integer(status).endObject().endObject();
      break;
  }
  return Refusal{status, w.take()};
}

bool isVllm(ModelProfile p) { return p == ModelProfile::VllmQwen || p == ModelProfile::VllmNoTools; }

std::string at(std::string_view base, size_t i) { return std::string(base) + "[" + std::to_string(i) + "]"; }

std::optional<Refusal> badType(ModelProfile p, const std::string& param, std::string_view expected, const json::Value& v) {
  if (p == ModelProfile::DeepSeekV4) {
    return refuse(p, "Failed to deserialize the JSON body into the target type: " + param + ": invalid type: " +
                         std::string(v.kindName()) + ", expected " + std::string(expected) + " at line 1 column " +
                         std::to_string(v.begin + 1));
  }
  return refuse(p, "Invalid type for '" + param + "': expected " + std::string(expected) + ", but got " +
                       std::string(v.kindName() == "object" ? "an object" : v.kindName() == "array" ? "an array" : "a " + std::string(v.kindName())) +
                       " instead.",
                param, "invalid_type");
}

bool validName(ModelProfile p, const std::string& name) {
  if (name.empty() || name.size() > 64) return false;
  if (p == ModelProfile::Kimi) {
    const char c = name[0];
    if (name.size() < 3 || !((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_')) return false;
  }
  for (char c : name) {
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-')) return false;
  }
  return true;
}

// Kimi's schema subset: every property typed (or split with anyOf),
// required names among the properties, references into #/$defs/.
std::optional<std::string> mfjsProblem(const json::Value& schema, const std::string& path) {
  if (schema.type != Type::Object) return std::nullopt;
  if (const json::Value* ref = schema.find("$ref"); ref && !ref->text.starts_with("#/$defs/")) {
    return "<At path '" + path + "': references must start with #/$defs/>";
  }
  const json::Value* props = schema.find("properties");
  if (const json::Value* req = schema.find("required"); req && req->type == Type::Array) {
    for (const auto& r : req->items) {
      if (!props || !props->find(r.text)) return "<At path '" + path + "': required property '" + r.text + "' is not defined in properties>";
    }
  }
  if (props && props->type == Type::Object) {
    for (size_t i = 0; i < props->keys.size(); ++i) {
      const json::Value& prop = props->items[i];
      const std::string where = (path == "root" ? "" : path + ".") + "properties." + props->keys[i];
      if (prop.type == Type::Object && !prop.find("type") && !prop.find("anyOf") && !prop.find("$ref")) {
        return "<At path '" + where + "': type is not defined>";
      }
      if (auto inner = mfjsProblem(prop, where)) return inner;
    }
  }
  if (const json::Value* items = schema.find("items")) {
    if (auto inner = mfjsProblem(*items, path + ".items")) return inner;
  }
  return std::nullopt;
}

std::optional<Refusal> checkTools(ModelProfile p, const json::Value& req, std::set<std::string>& names) {
  const json::Value* tools = req.find("tools");
  if (!tools || tools->isNull()) return std::nullopt;
  if (tools->type != Type::Array) return badType(p, "tools", "an array", *tools);
  if (tools->items.empty()) {
    if (isVllm(p)) {
      return refuse(p, "Value error, `tools` must not be an empty array. Either provide at least one tool or omit the field entirely.");
    }
    return refuse(p, "Invalid 'tools': empty array. Expected an array with minimum length 1, but got an empty array instead.",
                  "tools", "empty_array");
  }
  if (tools->items.size() > 128 && !isVllm(p)) {
    return refuse(p, "Invalid 'tools': array too long. Expected an array with maximum length 128, but got an array with length " +
                         std::to_string(tools->items.size()) + " instead.",
                  "tools", "array_above_max_length");
  }
  for (size_t i = 0; i < tools->items.size(); ++i) {
    const json::Value& t = tools->items[i];
    const std::string here = at("tools", i);
    if (t.type != Type::Object) return badType(p, here, "an object", t);
    if (t.stringAt("type") != "function") {
      if (p == ModelProfile::MiniMax) return refuse(p, "invalid tool type: " + t.stringAt("type"));
      return refuse(p, "Invalid value: '" + t.stringAt("type") + "'. Supported values are: 'function' and 'custom'.",
                    here + ".type", "invalid_value");
    }
    const json::Value* fn = t.find("function");
    if (!fn || fn->type != Type::Object) {
      return fn ? badType(p, here + ".function", "an object", *fn)
                : refuse(p, "Missing required parameter: '" + here + ".function'.", here + ".function", "missing_required_parameter");
    }
    const std::string name = fn->stringAt("name");
    if (isVllm(p)) continue;  // vLLM hands the tools to the chat template as they are
    if (name.size() > 64) {
      return refuse(p, "Invalid '" + here + ".function.name': string too long. Expected a string with maximum length 64, but got a string with length " +
                           std::to_string(name.size()) + " instead.",
                    here + ".function.name", "string_above_max_length");
    }
    if (!validName(p, name)) {
      if (p == ModelProfile::Kimi) return refuse(p, "Invalid request: function name '" + name + "' is invalid, must match ^[a-zA-Z_][a-zA-Z0-9-_]{2,63}$");
      return refuse(p, "Invalid '" + here + ".function.name': string does not match pattern. Expected a string that matches the pattern '^[a-zA-Z0-9_-]+$'.",
                    here + ".function.name", "invalid_value");
    }
    if (!names.insert(name).second && !isVllm(p)) {
      return refuse(p, "Invalid 'tools': duplicate function name '" + name + "'.", "tools", "invalid_value");
    }
    const json::Value* params = fn->find("parameters");
    if (!params) {
      if (p == ModelProfile::Kimi) return refuse(p, "tools.function.parameters.type is required and must be \"object\"");
      if (p == ModelProfile::MiniMax) return refuse(p, "function parameters is empty");
      continue;
    }
    if (params->type != Type::Object) return badType(p, here + ".function.parameters", "an object", *params);
    if (params->stringAt("type") != "object") {
      if (p == ModelProfile::Kimi) return refuse(p, "tools.function.parameters.type is required and must be \"object\"");
      if (p == ModelProfile::OpenAI) {
        return refuse(p, "Invalid schema for function '" + name + "': schema must be a JSON Schema of 'type: \"object\"', got 'type: \"" +
                             params->stringAt("type") + "\"'.",
                      here + ".function.parameters", "invalid_function_parameters");
      }
    }
    if (p == ModelProfile::Kimi) {
      if (auto problem = mfjsProblem(*params, "root")) {
        return refuse(p, "Invalid request: tools.function.parameters is not a valid moonshot flavored json schema, details: " + *problem);
      }
    }
  }
  return std::nullopt;
}

std::optional<Refusal> checkToolChoice(ModelProfile p, const json::Value& req, const std::set<std::string>& names) {
  const json::Value* tools = req.find("tools");
  const bool haveTools = tools && tools->type == Type::Array && !tools->items.empty();
  const json::Value* choice = req.find("tool_choice");
  if (p == ModelProfile::VllmNoTools && haveTools && (!choice || choice->text == "auto")) {
    return refuse(p, "\"auto\" tool choice requires --enable-auto-tool-choice and --tool-call-parser to be set");
  }
  if (!choice || choice->isNull()) return std::nullopt;
  if (!haveTools) {
    if (isVllm(p)) return refuse(p, "Value error, When using `tool_choice`, `tools` must be set.");
    return refuse(p, "Invalid value for 'tool_choice': 'tool_choice' is only allowed when 'tools' are specified.", "tool_choice");
  }
  if (choice->type == Type::String) {
    if (choice->text != "none" && choice->text != "auto" && choice->text != "required") {
      return refuse(p, "Invalid value for `tool_choice`: " + choice->text + "! Only named tools, \"none\", \"auto\" or \"required\" are supported.",
                    "tool_choice", "invalid_value");
    }
    if (p == ModelProfile::Kimi && choice->text == "required") {
      return refuse(p, "tool_choice 'required' is incompatible with thinking enabled");
    }
    return std::nullopt;
  }
  if (choice->type != Type::Object) return badType(p, "tool_choice", "a string or an object", *choice);
  if (p == ModelProfile::Kimi) return refuse(p, "tool_choice 'specified' is incompatible with thinking enabled");
  const json::Value* fn = choice->find("function");
  if (!fn || !names.count(fn->stringAt("name"))) {
    return refuse(p, "The tool specified in `tool_choice` does not match any of the specified `tools`", "tool_choice");
  }
  return std::nullopt;
}

std::optional<Refusal> checkContent(ModelProfile p, const json::Value& m, size_t i, const std::string& role) {
  const std::string here = at("messages", i);
  const json::Value* content = m.find("content");
  const json::Value* calls = m.find("tool_calls");
  if (!content || content->isNull()) {
    if (role == "assistant" && calls && calls->type == Type::Array && !calls->items.empty()) return std::nullopt;
    if (role == "assistant" && p != ModelProfile::OpenAI) return std::nullopt;
    return refuse(p, "Missing required parameter: '" + here + ".content'.", here + ".content", "missing_required_parameter");
  }
  if (content->type == Type::String) return std::nullopt;
  if (content->type != Type::Array) return badType(p, here + ".content", "one of a string or array of objects", *content);
  for (size_t k = 0; k < content->items.size(); ++k) {
    const json::Value& part = content->items[k];
    const std::string partAt = at(here + ".content", k);
    if (part.type != Type::Object) return badType(p, partAt, "an object", part);
    const std::string type = part.stringAt("type");
    if (type == "text") {
      const json::Value* text = part.find("text");
      if (!text || text->type != Type::String) {
        return refuse(p, "Missing required parameter: '" + partAt + ".text'.", partAt + ".text", "missing_required_parameter");
      }
      continue;
    }
    if (type == "image_url" && role == "user") {
      if (p == ModelProfile::DeepSeekV4) {
        return refuse(p, "Failed to deserialize the JSON body into the target type: messages[" + std::to_string(i) +
                             "]: unknown variant `image_url`, expected `text` at line 1 column " + std::to_string(part.begin + 1));
      }
      const json::Value* image = part.find("image_url");
      if (image && image->type == Type::String && p == ModelProfile::Kimi) continue;  // Kimi takes the short form
      if (!image || image->type != Type::Object) {
        return image ? badType(p, partAt + ".image_url", "an object", *image)
                     : refuse(p, "Missing required parameter: '" + partAt + ".image_url'.", partAt + ".image_url", "missing_required_parameter");
      }
      const std::string url = image->stringAt("url");
      if (!url.starts_with("data:image/") && !url.starts_with("https://") && !url.starts_with("http://")) {
        return refuse(p, "Invalid '" + partAt + ".image_url.url'. Expected a valid URL, but got a value with an invalid format.",
                      partAt + ".image_url.url", "invalid_value");
      }
      continue;
    }
    return refuse(p, "Invalid value: '" + type + "'. Supported values are: 'text'" + std::string(role == "user" ? ", 'image_url', 'input_audio', 'refusal', 'audio', and 'file'." : " and 'refusal'."),
                  partAt + ".type", "invalid_value");
  }
  return std::nullopt;
}

std::optional<Refusal> checkMessages(ModelProfile p, const json::Value& req) {
  const json::Value* messages = req.find("messages");
  if (!messages) return refuse(p, "Missing required parameter: 'messages'.", "messages", "missing_required_parameter");
  if (messages->type != Type::Array) return badType(p, "messages", "an array", *messages);
  if (messages->items.empty()) return refuse(p, "Invalid 'messages': empty array. Expected an array with minimum length 1, but got an empty array instead.",
                                             "messages", "empty_array");
  const json::Value* tools = req.find("tools");
  const bool haveTools = tools && tools->type == Type::Array && !tools->items.empty();
  // Ids of the last assistant message's calls not answered yet.
  std::vector<std::string> open;
  std::set<std::string> called;
  size_t openedAt = 0;
  for (size_t i = 0; i < messages->items.size(); ++i) {
    const json::Value& m = messages->items[i];
    const std::string here = at("messages", i);
    if (m.type != Type::Object) return badType(p, here, "an object", m);
    const std::string role = m.stringAt("role");
    static const std::set<std::string> roles{"system", "developer", "user", "assistant", "tool", "function"};
    if (!roles.count(role)) {
      return refuse(p, "Invalid value: '" + role + "'. Supported values are: 'system', 'assistant', 'user', 'function', 'tool', and 'developer'.",
                    here + ".role", "invalid_value");
    }
    if (auto bad = checkContent(p, m, i, role)) return bad;
    if (role == "tool") {
      const std::string id = m.stringAt("tool_call_id");
      if (id.empty()) {
        if (p == ModelProfile::DeepSeekV4) {
          return refuse(p, "Failed to deserialize the JSON body into the target type: messages[" + std::to_string(i) +
                               "]: missing field `tool_call_id` at line 1 column " + std::to_string(m.end));
        }
        return refuse(p, "Missing required parameter: '" + here + ".tool_call_id'.", here + ".tool_call_id", "missing_required_parameter");
      }
      if (p == ModelProfile::MiniMax && !called.count(id)) return refuse(p, "tool result's tool id(" + id + ") not found");
      auto it = std::find(open.begin(), open.end(), id);
      if (it == open.end() && !isVllm(p) && p != ModelProfile::Kimi) {
        if (p == ModelProfile::DeepSeekV4) return refuse(p, "Messages with role 'tool' must be a response to a preceding message with 'tool_calls'");
        return refuse(p, "Invalid parameter: messages with role 'tool' must be a response to a preceeding message with 'tool_calls'.",
                      "messages.[" + std::to_string(i) + "].role");
      }
      if (it != open.end()) open.erase(it);
      continue;
    }
    if (!open.empty() && !isVllm(p) && p != ModelProfile::Kimi) {
      if (p == ModelProfile::DeepSeekV4) {
        return refuse(p, "An assistant message with 'tool_calls' must be followed by tool messages responding to each 'tool_call_id'. "
                         "(insufficient tool messages following tool_calls message)");
      }
      if (p == ModelProfile::MiniMax) return refuse(p, "tool call result does not follow tool call");
      std::string ids;
      for (const auto& id : open) ids += (ids.empty() ? "" : ", ") + id;
      return refuse(p, "An assistant message with 'tool_calls' must be followed by tool messages responding to each 'tool_call_id'. "
                       "The following tool_call_ids did not have response messages: " + ids,
                    "messages.[" + std::to_string(openedAt) + "].role");
    }
    open.clear();
    if (role != "assistant") continue;
    const json::Value* calls = m.find("tool_calls");
    const bool hasCalls = calls && calls->type == Type::Array && !calls->items.empty();
    const json::Value* reasoning = m.find("reasoning_content");
    if (p == ModelProfile::DeepSeekV4 && haveTools && (!reasoning || reasoning->type != Type::String)) {
      return refuse(p, "The `reasoning_content` in the thinking mode must be passed back to the API.");
    }
    if (p == ModelProfile::Kimi && hasCalls && (!reasoning || reasoning->type != Type::String)) {
      return refuse(p, "thinking is enabled but reasoning_content is missing in assistant tool call message at index " + std::to_string(i));
    }
    if (p == ModelProfile::OpenAI && reasoning) {
      return refuse(p, "Unrecognized request argument supplied: " + here + ".reasoning_content", here + ".reasoning_content",
                    "unknown_parameter");
    }
    if (!calls) continue;
    if (calls->type != Type::Array) return badType(p, here + ".tool_calls", "an array", *calls);
    for (size_t k = 0; k < calls->items.size(); ++k) {
      const json::Value& c = calls->items[k];
      const std::string callAt = at(here + ".tool_calls", k);
      if (c.type != Type::Object) return badType(p, callAt, "an object", c);
      const std::string id = c.stringAt("id");
      const json::Value* fn = c.find("function");
      if (id.empty() || c.stringAt("type") != "function" || !fn || fn->type != Type::Object || fn->stringAt("name").empty()) {
        return refuse(p, "Missing required parameter: '" + callAt + "'.", callAt, "missing_required_parameter");
      }
      const json::Value* args = fn->find("arguments");
      if (!args || args->type != Type::String) {
        return args ? badType(p, callAt + ".function.arguments", "a string", *args)
                    : refuse(p, "Missing required parameter: '" + callAt + ".function.arguments'.", callAt + ".function.arguments",
                             "missing_required_parameter");
      }
      if (p == ModelProfile::MiniMax) {
        auto parsed = json::parse(args->text);
        if (!parsed || parsed->type != Type::Object) return refuse(p, "invalid function arguments json string, tool_call_id: " + id);
      }
      open.push_back(id);
      called.insert(id);
    }
    openedAt = i;
  }
  if (!open.empty() && p == ModelProfile::OpenAI) {
    std::string ids;
    for (const auto& id : open) ids += (ids.empty() ? "" : ", ") + id;
    return refuse(p, "An assistant message with 'tool_calls' must be followed by tool messages responding to each 'tool_call_id'. "
                     "The following tool_call_ids did not have response messages: " + ids,
                  "messages.[" + std::to_string(openedAt) + "].role");
  }
  return std::nullopt;
}

std::optional<Refusal> checkSampling(ModelProfile p, const json::Value& req) {
  const json::Value* temperature = req.find("temperature");
  if (temperature && temperature->type != Type::Number) return badType(p, "temperature", "a decimal", *temperature);
  const double t = temperature ? std::atof(temperature->text.c_str()) : -1;
  if (temperature && p == ModelProfile::Kimi && t != 1.0) return refuse(p, "invalid temperature: only 1 is allowed for this model");
  if (temperature && p == ModelProfile::MiniMax && (t <= 0 || t > 1)) return refuse(p, "temperature must be in (0, 1]");
  if (temperature && (t < 0 || t > 2)) {
    return refuse(p, "Invalid 'temperature': decimal above maximum value. Expected a value <= 2, but got " + temperature->text + " instead.",
                  "temperature", "decimal_above_max_value");
  }
  const json::Value* stream = req.find("stream");
  if (stream && stream->type != Type::Bool && !stream->isNull()) return badType(p, "stream", "a boolean", *stream);
  if (req.find("stream_options") && !(stream && stream->boolean)) {
    if (isVllm(p)) return refuse(p, "Value error, Stream options can only be defined when `stream=True`.");
    return refuse(p, "The 'stream_options' parameter is only allowed when 'stream' is enabled.", "stream_options", "invalid_value");
  }
  for (const char* key : {"max_tokens", "max_completion_tokens", "n"}) {
    const json::Value* v = req.find(key);
    if (v && !v->isNull() && (v->type != Type::Number || v->text.find_first_of(".eE-") != std::string::npos)) {
      return badType(p, key, "an integer", *v);
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<ModelProfile> profileNamed(std::string_view name) {
  for (ModelProfile p : {ModelProfile::OpenAI, ModelProfile::DeepSeekV4, ModelProfile::Kimi, ModelProfile::MiniMax,
                         ModelProfile::VllmQwen, ModelProfile::VllmNoTools}) {
    if (profileName(p) == name) return p;
  }
  return std::nullopt;
}

std::string_view profileName(ModelProfile profile) {
  switch (profile) {
    case ModelProfile::OpenAI: return "openai";
    case ModelProfile::DeepSeekV4: return "deepseek-v4";
    case ModelProfile::Kimi: return "kimi";
    case ModelProfile::MiniMax: return "minimax";
    case ModelProfile::VllmQwen: return "vllm-qwen";
    case ModelProfile::VllmNoTools: return "vllm-no-tools";
  }
  return "openai";
}

ModelProfile defaultProfile() {
  const char* name = std::getenv("ZELVO_MODEL_PROFILE");
  if (auto p = name ? profileNamed(name) : std::nullopt) return *p;
  return ModelProfile::OpenAI;
}

std::optional<Refusal> refusal(ModelProfile p, std::string_view body) {
  auto doc = json::parse(body);
  if (!doc || doc->type != Type::Object) {
    if (p == ModelProfile::DeepSeekV4) return refuse(p, "Failed to parse the request body as JSON: " + (doc ? std::string("not an object") : doc.error().message()));
    return refuse(p, "We could not parse the JSON body of your request. (HINT: This likely means you aren't using your HTTP library "
                     "correctly. The OpenAI API expects a JSON payload, but what was sent was not valid JSON.)");
  }
  const json::Value& req = *doc;
  const json::Value* model = req.find("model");
  if (!model || model->type != Type::String || model->text.empty()) {
    return refuse(p, "you must provide a model parameter", "model", "missing_required_parameter");
  }
  if (p == ModelProfile::OpenAI) {
    for (const auto& key : req.keys) {
      if (!openAIRequestFields().count(key)) return refuse(p, "Unrecognized request argument supplied: " + key, key, "unknown_parameter");
    }
  }
  std::set<std::string> names;
  if (auto r = checkTools(p, req, names)) return r;
  if (auto r = checkToolChoice(p, req, names)) return r;
  if (auto r = checkMessages(p, req)) return r;
  if (auto r = checkSampling(p, req)) return r;
  return std::nullopt;
}

}  // namespace zelvo::test
