/*
 * Builds the table through which the page calls App. A name is bound to a closure that checks the
 * number of arguments, reads them, calls App and turns the outcome into JSON text; the first check
 * that fails is returned as an error and App is not called. bridgeMethodNames decides which names
 * are published and in what order, and bridgeMethods joins that list to the closures. The closures
 * hold a reference to App, so it must outlive the returned methods. The bridge server runs them on
 * its worker threads, so calls into App may overlap.
 */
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

// Works on the number's text, and the whole of it must be an integer: "12" gives 12, while in
// "1.5" stoll stops after one of three characters and the value is refused. "1e3" is refused for
// the same reason.
Result<int64_t> intArg(const Args& args, size_t i) {
  const json::Value& v = args.items[i];
  if (v.type != json::Value::Type::Number) return Error("argument " + std::to_string(i + 1) + " must be an integer");
  try {
    size_t used = 0;
    long long n = std::stoll(v.text, &used);
    // Thrown to land in the catch below, so that a fraction gets the same message as a number too
    // large for long long, for which stoll itself throws.
    if (used != v.text.size()) throw std::invalid_argument("fraction");
    return static_cast<int64_t>(n);
  } catch (const std::exception&) {
    return Error("argument " + std::to_string(i + 1) + " must be an integer");
  }
}

// Strict on type: 0, 1 and the string "true" are refused, not converted. Messages count arguments
// from one, so index 0 is reported as "argument 1".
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

// Turns plain text into a JSON string with its quotes and escapes. Handlers must return JSON text,
// as the server puts a result into the reply frame unchanged; a bare word such as opened would
// make the frame invalid.
std::string quoted(std::string_view s) {
  json::Writer w("", false);
  w.string(s);
  return w.take();
}

// For calls that have nothing to report but success: the page gets null, or the error of the
// Status.
Result<std::string> done(const Status& st) {
  if (!st) return st.error();
  return std::string("null");
}

}  // namespace

// The published names. One listed here with no closure in bridgeMethods still exists and answers
// with an error; one bound there but not listed here is left out. The views point at string
// literals, so they stay valid for the life of the program.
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
      "RestartForAppUpdate",   "ListChatSessions",     "GetChatSession",
      "RenameChatSession",     "DeleteChatSession",    "ExportChatDocx",
      "OpenChatFile",          "ReadChatFile",         "WorklogReport",
      "GetMcpServerList",      "ListWorklogVersions",  "RestoreWorklogVersion",
      "ListFinanceVersions",   "RestoreFinanceVersion", "GetScheduledJobs",
      "SetScheduledJobEnabled", "DeleteScheduledJob", "GetLastAppUpdateFailure",
      "GetDocSearchState",     "SetDocSearchFolders",  "StartDocIndex",
      "CancelDocIndex",        "NoteChatActivity",     "SearchDocuments",
      "OpenIndexedDocument",   "ReadIndexedDocument",
  };
  return names;
}

std::vector<BridgeMethod> bridgeMethods(App& app) {
  // Keyed by views of the literals passed below, so no key outlives its text. The handlers are
  // copied into the result at the end, as the map itself goes when the function returns.
  std::map<std::string_view, BridgeHandler> bound;
  // Each shape of argument list once: none, one record, one string, one
  // integer, one boolean.
  auto noArgs = [&](std::string_view name, auto call) {
    // The handler takes a copy of call, because the binder's own parameters are gone once the
    // binder returns; capturing them by reference would leave it dangling.
    bound[name] = [call](const Args& a) -> Result<std::string> {
      if (auto st = arity(a, 0); !st) return st.error();
      return call();
    };
  };
  // The record type is taken from the callback's own parameter: std::function is deduced from the
  // lambda, and decay strips const and the reference. The lambda must therefore take exactly one
  // parameter of a named type; a generic one gives nothing to deduce.
  auto withRecord = [&](std::string_view name, auto call) {
    bound[name] = [call](const Args& a) -> Result<std::string> {
      if (auto st = arity(a, 1); !st) return st.error();
      using In = std::decay_t<typename decltype(std::function(call))::argument_type>;
      // Value-initialised, so a plain field that decoding leaves untouched has a defined value and
      // not whatever was in memory.
      In in{};
      if (a.items[0].type != json::Value::Type::Object) return Error("argument 1 must be an object");
      if (auto st = json::decodeValue(a.items[0], "", in); !st) return st.error();
      return call(in);
    };
  };
  // read is one of the typed readers above, and what it yields must fit the parameter of call; a
  // mismatch shows up when compiling, not when the page calls.
  auto withArg = [&](std::string_view name, auto read, auto call) {
    bound[name] = [read, call](const Args& a) -> Result<std::string> {
      if (auto st = arity(a, 1); !st) return st.error();
      auto v = read(a, 0);
      if (!v) return v.error();
      return call(*v);
    };
  };
  // The first argument is a string in this shape; only the reader of the second varies. They are
  // read from left to right, so when both are wrong the message names argument 1.
  auto withTwo = [&](std::string_view name, auto readSecond, auto call) {
    bound[name] = [readSecond, call](const Args& a) -> Result<std::string> {
      if (auto st = arity(a, 2); !st) return st.error();
      auto first = stringArg(a, 0);
      if (!first) return first.error();
      auto second = readSecond(a, 1);
      if (!second) return second.error();
      return call(*first, *second);
    };
  };
  // For App methods that return a Result: the error goes on unchanged, the value is marshalled.
  // Methods that return a plain value call json::marshal directly.
  auto encode = [](const auto& r) -> Result<std::string> {
    if (!r) return r.error();
    return json::marshal(*r, "");
  };
  // The words true and false are already valid JSON, so no writer is needed.
  auto boolean = [](bool b) -> Result<std::string> { return std::string(b ? "true" : "false"); };

  noArgs("GetDaemonStatus", [&app]() -> Result<std::string> { return picoclaw::encodeDaemonStatus(app.GetDaemonStatus()); });
  noArgs("StartDaemon", [&app]() { return done(app.StartDaemon()); });
  noArgs("StopDaemon", [&app]() { return done(app.StopDaemon()); });
  withArg("GetGatewayLogs", intArg, [&app](int64_t after) -> Result<std::string> {
    return json::marshal(app.GetGatewayLogs(after), "");
  });
  noArgs("ClearGatewayLogs", [&app]() {
    app.ClearGatewayLogs();
    // An empty Status means success, so a method that returns nothing still gives the page a null
    // result.
    return done({});
  });
  withArg("GetWeixinAuthLogs", intArg, [&app](int64_t after) -> Result<std::string> {
    return json::marshal(app.GetWeixinAuthLogs(after), "");
  });
  noArgs("ClearWeixinAuthLogs", [&app]() {
    app.ClearWeixinAuthLogs();
    return done({});
  });
  withArg("Greet", stringArg, [&app](const std::string& name) -> Result<std::string> { return quoted(app.Greet(name)); });
  noArgs("GetAutoLaunchEnabled", [&app, boolean]() { return boolean(app.GetAutoLaunchEnabled()); });
  withArg("SetAutoLaunchEnabled", boolArg, [&app, boolean](bool on) -> Result<std::string> {
    // A failure hides the returned state. On success the page gets the state App reports, not an
    // echo of the argument it sent.
    auto [now, st] = app.SetAutoLaunchEnabled(on);
    if (!st) return st.error();
    return boolean(now);
  });
  noArgs("GetModelList", [&app, encode]() { return encode(app.GetModelList()); });
  withRecord("CreateModel", [&app](const CreateModelInput& in) { return done(app.CreateModel(in)); });
  withRecord("UpdateModel", [&app](const UpdateModelInput& in) { return done(app.UpdateModel(in)); });
  withArg("DeleteModel", stringArg, [&app](const std::string& n) { return done(app.DeleteModel(n)); });
  noArgs("GetAgentsOverview", [&app, encode]() { return encode(app.GetAgentsOverview()); });
  withRecord("UpdateDefaultAgent", [&app](const UpdateDefaultAgentInput& in) { return done(app.UpdateDefaultAgent(in)); });
  withRecord("UpsertAgentConfig", [&app](const UpsertAgentInput& in) { return done(app.UpsertAgentConfig(in)); });
  noArgs("AuthWeixin", [&app]() -> Result<std::string> {
    // App gives plain text here, so it is quoted and not passed through as JSON.
    auto r = app.AuthWeixin();
    if (!r) return r.error();
    return quoted(*r);
  });
  noArgs("CancelWeixinAuth", [&app]() { return done(app.CancelWeixinAuth()); });
  noArgs("GetWeixinChannelState", [&app, encode]() { return encode(app.GetWeixinChannelState()); });
  withArg("SetWeixinChannelEnabled", boolArg, [&app, encode](bool on) { return encode(app.SetWeixinChannelEnabled(on)); });
  noArgs("GetPicoChatConnectionInfo", [&app, encode]() { return encode(app.GetPicoChatConnectionInfo()); });
  noArgs("GetSkillsList", [&app, encode]() { return encode(app.GetSkillsList()); });
  noArgs("GetSearchEngineList", [&app, encode]() { return encode(app.GetSearchEngineList()); });
  noArgs("GetMcpServerList", [&app, encode]() { return encode(app.GetMcpServerList()); });
  noArgs("GetScheduledJobs", [&app, encode]() { return encode(app.GetScheduledJobs()); });
  // The id is read first and the flag second, so the page must send them in that order, as in
  // ["some-id", true].
  withTwo("SetScheduledJobEnabled", boolArg,
          [&app](const std::string& id, bool on) { return done(app.SetScheduledJobEnabled(id, on)); });
  withArg("DeleteScheduledJob", stringArg, [&app](const std::string& id) { return done(app.DeleteScheduledJob(id)); });
  withRecord("ExtractChatAttachmentText",
             [&app, encode](const ChatAttachmentExtractInput& in) { return encode(app.ExtractChatAttachmentText(in)); });
  noArgs("ListWorklogFiles", [&app, encode]() { return encode(app.ListWorklogFiles()); });
  withArg("ReadWorklogMarkdown", stringArg, [&app, encode](const std::string& n) { return encode(app.ReadWorklogMarkdown(n)); });
  withArg("WorklogReport", stringArg, [&app, encode](const std::string& p) { return encode(app.WorklogReport(p)); });
  withArg("ListWorklogVersions", stringArg, [&app, encode](const std::string& n) { return encode(app.ListWorklogVersions(n)); });
  withTwo("RestoreWorklogVersion", stringArg,
          [&app](const std::string& n, const std::string& v) { return done(app.RestoreWorklogVersion(n, v)); });
  withArg("ListFinanceVersions", stringArg, [&app, encode](const std::string& n) { return encode(app.ListFinanceVersions(n)); });
  withTwo("RestoreFinanceVersion", stringArg,
          [&app](const std::string& n, const std::string& v) { return done(app.RestoreFinanceVersion(n, v)); });
  noArgs("ListFinanceMarkdownFiles", [&app, encode]() { return encode(app.ListFinanceMarkdownFiles()); });
  withArg("ReadFinanceMarkdown", stringArg, [&app, encode](const std::string& n) { return encode(app.ReadFinanceMarkdown(n)); });
  noArgs("ShouldAutoCheckAppUpdate", [&app, boolean]() { return boolean(app.ShouldAutoCheckAppUpdate()); });
  // Marshalled directly and not through encode, so this entry has no error branch of its own.
  noArgs("CheckAppUpdate", [&app]() -> Result<std::string> { return json::marshal(app.CheckAppUpdate(), ""); });
  withArg("DownloadAndApplyUpdate", stringArg, [&app](const std::string& v) -> Result<std::string> {
    auto r = app.DownloadAndApplyUpdate(v);
    if (!r) return r.error();
    return quoted(*r);
  });
  noArgs("RestartForAppUpdate", [&app]() { return done(app.RestartForAppUpdate()); });
  // App's result goes out as it is here and in GetChatSession and ReadChatFile, neither quoted nor
  // encoded, so these App methods must return finished JSON text.
  withArg("ListChatSessions", stringArg, [&app](const std::string& q) { return app.ListChatSessions(q); });
  withArg("GetChatSession", stringArg, [&app](const std::string& id) { return app.GetChatSession(id); });
  withTwo("RenameChatSession", stringArg,
          [&app](const std::string& id, const std::string& t) { return done(app.RenameChatSession(id, t)); });
  withArg("DeleteChatSession", stringArg, [&app](const std::string& id) { return done(app.DeleteChatSession(id)); });
  withTwo("ExportChatDocx", stringArg, [&app](const std::string& title, const std::string& md) -> Result<std::string> {
    auto r = app.ExportChatDocx(title, md);
    if (!r) return r.error();
    return quoted(*r);
  });
  withTwo("OpenChatFile", boolArg, [&app](const std::string& p, bool folder) -> Result<std::string> {
    auto st = app.OpenChatFile(p, folder);
    // The page downloads the file instead when there is no desktop to open it in.
    if (!st && st.error().is(ErrorKind::Unsupported)) return quoted("download");
    // Has to follow the test for Unsupported, or that case would reach the page as an error and
    // its "download" answer would never be given.
    if (!st) return st.error();
    return quoted("opened");
  });
  withArg("ReadChatFile", stringArg, [&app](const std::string& p) { return app.ReadChatFile(p); });
  noArgs("GetPreparedAppUpdateVersion", [&app]() -> Result<std::string> { return quoted(app.GetPreparedAppUpdateVersion()); });
  noArgs("GetLastAppUpdateFailure", [&app]() -> Result<std::string> { return quoted(app.GetLastAppUpdateFailure()); });
  noArgs("GetDocSearchState", [&app, encode]() { return encode(app.GetDocSearchState()); });
  withRecord("SetDocSearchFolders", [&app](const DocFoldersInput& in) { return done(app.SetDocSearchFolders(in)); });
  noArgs("StartDocIndex", [&app]() { return done(app.StartDocIndex()); });
  noArgs("CancelDocIndex", [&app]() { return done(app.CancelDocIndex()); });
  withArg("NoteChatActivity", boolArg, [&app](bool busy) -> Result<std::string> {
    app.NoteChatActivity(busy);
    return std::string("null");
  });
  withRecord("SearchDocuments", [&app, encode](const DocSearchInput& in) { return encode(app.SearchDocuments(in)); });
  withTwo("OpenIndexedDocument", boolArg,
          [&app](const std::string& p, bool folder) { return done(app.OpenIndexedDocument(p, folder)); });
  withArg("ReadIndexedDocument", stringArg, [&app, encode](const std::string& p) { return encode(app.ReadIndexedDocument(p)); });

  std::vector<BridgeMethod> out;
  // Walking the names and not the map keeps the published order and gives one entry for each
  // listed name, bound or not.
  for (std::string_view name : bridgeMethodNames()) {
    auto it = bound.find(name);
    if (it != bound.end()) {
      out.push_back({std::string(name), it->second});
    } else {
      // Takes any arguments unchecked. The server then knows the name, so the page is told that
      // the method is not implemented and not that it is unknown.
      out.push_back({std::string(name), [](const Args&) -> Result<std::string> { return Error("not implemented yet"); }});
    }
  }
  return out;
}

}  // namespace zelvo::desktop
