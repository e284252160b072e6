#include "desktop/bridge_methods.hpp"

#include <map>

#include "core/json_writer.hpp"
#include "desktop/app.hpp"

namespace zelvo::desktop {

namespace {

using Args = json::Value;

Status arity(const Args& args, size_t n) {
  if (args.items.size() != n) {
    return Error("expected " + std::to_string(n) + " argument" + (n == 1 ? "" : "s") + ", got " +
                 std::to_string(args.items.size()));
  }
  return {};
}

Result<int64_t> intArg(const Args& args, size_t i) {
  const json::Value& v = args.items[i];
  if (v.type != json::Value::Type::Number) return Error("argument " + std::to_string(i + 1) + " must be an integer");
  try {
    size_t used = 0;
    long long n = std::stoll(v.text, &used);
    if (used != v.text.size()) throw std::invalid_argument("fraction");
    return static_cast<int64_t>(n);
  } catch (const std::exception&) {
    return Error("argument " + std::to_string(i + 1) + " must be an integer");
  }
}

Result<bool> boolArg(const Args& args, size_t i) {
  const json::Value& v = args.items[i];
  if (v.type != json::Value::Type::Bool) return Error("argument " + std::to_string(i + 1) + " must be a boolean");
  return v.boolean;
}

Result<std::string> stringArg(const Args& args, size_t i) {
  const json::Value& v = args.items[i];
  if (v.type != json::Value::Type::String) return Error("argument " + std::to_string(i + 1) + " must be a string");
  return v.text;
}

std::string quoted(std::string_view s) {
  json::Writer w("", false);
  w.string(s);
  return w.take();
}

Result<std::string> done(const Status& st) {
  if (!st) return st.error();
  return std::string("null");
}

}  // namespace

const std::vector<std::string_view>& bridgeMethodNames() {
  static const std::vector<std::string_view> names = {
      "GetDaemonStatus",       "StartDaemon",          "StopDaemon",
      "GetGatewayLogs",        "ClearGatewayLogs",     "GetWeixinAuthLogs",
      "ClearWeixinAuthLogs",   "Greet",                "GetAutoLaunchEnabled",
      "SetAutoLaunchEnabled",  "GetModelList",         "CreateModel",
      "UpdateModel",           "DeleteModel",          "GetAgentsOverview",
      "UpdateDefaultAgent",    "UpsertAgentConfig",    "AuthWeixin",
      "CancelWeixinAuth",      "GetWeixinChannelState", "SetWeixinChannelEnabled",
      "GetPicoChatConnectionInfo", "GetSkillsList",    "GetSearchEngineList",
      "ExtractChatAttachmentText", "ListWorklogFiles", "ReadWorklogMarkdown",
      "ListFinanceMarkdownFiles", "ReadFinanceMarkdown", "ShouldAutoCheckAppUpdate",
      "CheckAppUpdate",        "DownloadAndApplyUpdate", "GetPreparedAppUpdateVersion",
      "RestartForAppUpdate",
  };
  return names;
}

std::vector<BridgeMethod> bridgeMethods(App& app) {
  std::map<std::string_view, BridgeHandler> bound;
  bound["GetDaemonStatus"] = [&app](const Args& a) -> Result<std::string> {
    if (auto st = arity(a, 0); !st) return st.error();
    return picoclaw::encodeDaemonStatus(app.GetDaemonStatus());
  };
  bound["StartDaemon"] = [&app](const Args& a) -> Result<std::string> {
    if (auto st = arity(a, 0); !st) return st.error();
    return done(app.StartDaemon());
  };
  bound["StopDaemon"] = [&app](const Args& a) -> Result<std::string> {
    if (auto st = arity(a, 0); !st) return st.error();
    return done(app.StopDaemon());
  };
  bound["GetGatewayLogs"] = [&app](const Args& a) -> Result<std::string> {
    if (auto st = arity(a, 1); !st) return st.error();
    auto after = intArg(a, 0);
    if (!after) return after.error();
    return json::marshal(app.GetGatewayLogs(*after), "");
  };
  bound["ClearGatewayLogs"] = [&app](const Args& a) -> Result<std::string> {
    if (auto st = arity(a, 0); !st) return st.error();
    app.ClearGatewayLogs();
    return std::string("null");
  };
  bound["GetWeixinAuthLogs"] = [&app](const Args& a) -> Result<std::string> {
    if (auto st = arity(a, 1); !st) return st.error();
    auto after = intArg(a, 0);
    if (!after) return after.error();
    return json::marshal(app.GetWeixinAuthLogs(*after), "");
  };
  bound["ClearWeixinAuthLogs"] = [&app](const Args& a) -> Result<std::string> {
    if (auto st = arity(a, 0); !st) return st.error();
    app.ClearWeixinAuthLogs();
    return std::string("null");
  };
  bound["Greet"] = [&app](const Args& a) -> Result<std::string> {
    if (auto st = arity(a, 1); !st) return st.error();
    auto name = stringArg(a, 0);
    if (!name) return name.error();
    return quoted(app.Greet(*name));
  };
  bound["GetAutoLaunchEnabled"] = [&app](const Args& a) -> Result<std::string> {
    if (auto st = arity(a, 0); !st) return st.error();
    return std::string(app.GetAutoLaunchEnabled() ? "true" : "false");
  };
  bound["SetAutoLaunchEnabled"] = [&app](const Args& a) -> Result<std::string> {
    if (auto st = arity(a, 1); !st) return st.error();
    auto on = boolArg(a, 0);
    if (!on) return on.error();
    auto [now, st] = app.SetAutoLaunchEnabled(*on);
    if (!st) return st.error();
    return std::string(now ? "true" : "false");
  };
  std::vector<BridgeMethod> out;
  for (std::string_view name : bridgeMethodNames()) {
    auto it = bound.find(name);
    if (it != bound.end()) {
      out.push_back({std::string(name), it->second});
    } else {
      out.push_back({std::string(name), [](const Args&) -> Result<std::string> { return Error("not implemented yet"); }});
    }
  }
  return out;
}

}  // namespace zelvo::desktop
