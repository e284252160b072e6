#include "tool_list.hpp"

#include "core/unicode.hpp"

namespace zelvo::gateway {
namespace {

json::Value stringValue(std::string text) {
  json::Value v;
  v.type = json::Value::Type::String;
  v.text = std::move(text);
  return v;
}

json::Value emptyObjectSchema() {
  json::Value props;
  props.type = json::Value::Type::Object;
  json::Value schema;
  schema.type = json::Value::Type::Object;
  schema.keys = {"type", "properties"};
  schema.items = {stringValue("object"), props};
  return schema;
}

json::Value* member(json::Value& object, std::string_view key) {
  for (size_t i = 0; i < object.keys.size() && i < object.items.size(); ++i) {
    if (object.keys[i] == key) return &object.items[i];
  }
  return nullptr;
}

// A schema with the same meaning inside the strictest service's subset
// (Kimi's): every property typed (an untyped one, which takes anything, as
// the choice of every type), required names among the properties, and
// references into "$defs". MCP servers write schemas of every kind.
void toStrictSubset(json::Value& schema) {
  if (schema.type != json::Value::Type::Object) return;
  for (size_t i = 0; i < schema.keys.size(); ++i) {
    if (schema.keys[i] == "definitions" && !schema.find("$defs")) schema.keys[i] = "$defs";
    if (schema.keys[i] == "$ref" && schema.items[i].text.starts_with("#/definitions/")) {
      schema.items[i].text = "#/$defs/" + schema.items[i].text.substr(14);
    }
  }
  json::Value* props = member(schema, "properties");
  if (props && props->type == json::Value::Type::Object) {
    for (json::Value& prop : props->items) {
      if (prop.type != json::Value::Type::Object) continue;
      const bool typed = prop.find("type") || prop.find("anyOf") || prop.find("oneOf") || prop.find("allOf") ||
                         prop.find("$ref");
      if (!typed) {
        json::Value any;
        any.type = json::Value::Type::Array;
        for (const char* t : {"string", "number", "boolean", "object", "array", "null"}) {
          json::Value branch;
          branch.type = json::Value::Type::Object;
          branch.keys = {"type"};
          branch.items = {stringValue(t)};
          any.items.push_back(std::move(branch));
        }
        prop.keys.push_back("anyOf");
        prop.items.push_back(std::move(any));
      }
    }
  }
  if (json::Value* req = member(schema, "required"); req && req->type == json::Value::Type::Array) {
    std::vector<json::Value> kept;
    for (json::Value& r : req->items) {
      if (props && props->find(r.text)) kept.push_back(std::move(r));
    }
    req->items = std::move(kept);
  }
  for (size_t i = 0; i < schema.keys.size(); ++i) {
    const std::string& k = schema.keys[i];
    json::Value& v = schema.items[i];
    if (k == "properties" || k == "$defs") {
      for (json::Value& sub : v.items) toStrictSubset(sub);
    } else if (k == "items" || k == "additionalProperties") {
      toStrictSubset(v);
    } else if ((k == "anyOf" || k == "oneOf" || k == "allOf") && v.type == json::Value::Type::Array) {
      for (json::Value& sub : v.items) toStrictSubset(sub);
    }
  }
}

}  // namespace

bool validToolName(std::string_view name) {
  if (name.size() < 3 || name.size() > 64) return false;
  const char first = name[0];
  if (!((first >= 'a' && first <= 'z') || (first >= 'A' && first <= 'Z') || first == '_')) return false;
  for (char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

void ToolList::add(std::string_view definitions, const Warn& warn) {
  const std::string_view text = text::trimSpace(definitions);
  if (text.empty()) return;
  const std::string wrapped = text.front() == '[' ? std::string(text) : "[" + std::string(text) + "]";
  auto parsed = json::parse(wrapped);
  if (!parsed || parsed->type != json::Value::Type::Array) {
    if (warn) warn("", "tool definitions are not JSON: " + (parsed ? std::string("not an array") : parsed.error().message()));
    return;
  }
  for (json::Value& def : parsed->items) {
    json::Value* fn = def.type == json::Value::Type::Object ? member(def, "function") : nullptr;
    const json::Value* type = def.type == json::Value::Type::Object ? def.find("type") : nullptr;
    if (!fn || fn->type != json::Value::Type::Object || !type || type->type != json::Value::Type::String ||
        type->text != "function") {
      if (warn) warn("", "a tool definition is not a {\"type\":\"function\",\"function\":{...}} object");
      continue;
    }
    const std::string name = fn->stringAt("name");
    if (!validToolName(name)) {
      if (warn) warn(name, "the name is not 3 to 64 letters, digits, \"_\" or \"-\" starting with a letter or \"_\"");
      continue;
    }
    if (names_.count(name)) {
      if (warn) warn(name, "another tool has this name");
      continue;
    }
    if (tools_.size() == kMaxTools) {
      if (warn) warn(name, "more than 128 tools");
      continue;
    }
    // Some services refuse a function without parameters, or with a schema
    // that is not an object's.
    json::Value* params = member(*fn, "parameters");
    if (!params) {
      fn->keys.push_back("parameters");
      fn->items.push_back(emptyObjectSchema());
    } else if (params->type != json::Value::Type::Object) {
      if (warn) warn(name, "its parameters are not a JSON schema object");
      continue;
    } else if (const json::Value* t = params->find("type"); !t) {
      params->keys.insert(params->keys.begin(), "type");
      params->items.insert(params->items.begin(), stringValue("object"));
    } else if (t->type != json::Value::Type::String || t->text != "object") {
      if (warn) warn(name, "its parameters do not describe an object");
      continue;
    }
    if (json::Value* schema = member(*fn, "parameters")) toStrictSubset(*schema);
    names_.insert(name);
    tools_.push_back(std::move(def));
  }
}

void ToolList::write(json::Writer& w) const {
  w.beginArray();
  for (const json::Value& t : tools_) w.value(t);
  w.endArray();
}

}  // namespace zelvo::gateway
