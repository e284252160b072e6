/*
 * Describes the agent's tools to the model and carries out the calls it makes. The definitions are
 * built as JSON. A call comes back as a tool name and a JSON argument text, which runTool checks
 * for size and shape before handing it to a vetted skill command or to the file sandbox of the
 * environment. A refused call is answered with text that starts with "error: " and with ok false,
 * so the model can read the reason. Calls that wrote something also list the files. The summaries
 * for the page are worked out from the same name and arguments and run nothing.
 */
#include "agent_tools.hpp"

#include "command_line.hpp"
#include "core/json_value.hpp"
#include "core/json_writer.hpp"
#include "core/path.hpp"
#include "platform/fs.hpp"
#include "platform/process.hpp"
#include "skill_policy.hpp"

namespace zelvo::gateway {

namespace {

ToolResult failure(std::string message) { return ToolResult{"error: " + std::move(message), false}; }

void stringProperty(json::Writer& w, std::string_view name, std::string_view description) {
  w.key(name).beginObject().key("type").string("string").key("description").string(description).endObject();
}

// Every parameter declared here is a string, is required, and no others are allowed. runTool
// accepts only string arguments, so a parameter of another type needs a change in both places.
void tool(json::Writer& w, std::string_view name, std::string_view description,
          std::initializer_list<std::pair<std::string_view, std::string_view>> props) {
  w.beginObject().key("type").string("function").key("function").beginObject();
  w.key("name").string(name).key("description").string(description);
  w.key("parameters").beginObject().key("type").string("object").key("properties").beginObject();
  for (const auto& [n, d] : props) stringProperty(w, n, d);
  w.endObject().key("required").beginArray();
  for (const auto& [n, d] : props) w.string(n);
  w.endArray().key("additionalProperties").boolean(false).endObject();
  w.endObject().endObject();
}

std::string buildDefinitions() {
  json::Writer w("", false);
  w.beginArray();
  tool(w, "run_skill_command",
       "运行技能命令：把技能 SKILL.md 命令块中的一行命令原样传入（可用 \"$CURRENT_ZELVO_BIN\" 代表程序路径），"
       "按需替换参数。命令不经过 shell 执行：不支持管道、重定向、命令替换、通配符和多条命令。"
       "只能运行技能的工作子命令（不能运行 init，也不能改变技能的数据目录），路径参数须位于工作区或允许目录内。"
       "返回 JSON：exit_code、stdout、stderr。",
       {{"command", "一行技能命令，例如 \"$CURRENT_ZELVO_BIN\" skill worklog get --date 2026-05-07 --json"}});
  tool(w, "read_file", "读取工作区或允许目录中的文本文件（如技能的 SKILL.md），超过 256 KiB 的部分会被截断。",
       {{"path", "文件路径：绝对路径，或相对于工作区的路径"}});
  tool(w, "list_dir", "列出工作区或允许目录中某个目录的内容（名称、类型、大小）。",
       {{"path", "目录路径：绝对路径，或相对于工作区的路径（\".\" 为工作区本身）"}});
  tool(w, "write_file", "在工作区或允许目录中写入文件（整体替换，必要时创建上级目录）。",
       {{"path", "文件路径：绝对路径，或相对于工作区的路径"}, {"content", "文件的完整新内容"}});
  tool(w, "append_file", "在工作区或允许目录中的文件末尾追加文本（文件不存在时创建），适合记笔记，例如 memory/MEMORY.md。",
       {{"path", "文件路径：绝对路径，或相对于工作区的路径"}, {"content", "要追加的文本（需要换行时请自带换行）"}});
  tool(w, "edit_file", "在工作区或允许目录中编辑文件：把唯一出现的一段原文替换为新文本。",
       {{"path", "文件路径：绝对路径，或相对于工作区的路径"},
        {"old_string", "要替换的原文，必须在文件中恰好出现一次"},
        {"new_string", "替换后的新文本"}});
  w.endArray();
  return w.take();
}

ToolResult runSkillCommand(const ToolEnvironment& env, const std::string& command) {
  // Vetting a command needs the sandbox, so without one no command is run.
  if (!env.files) return failure("skill commands are not available");
  auto vetted = vetSkillCommand(command, env.skillExecutable, *env.files);
  if (!vetted) return failure(vetted.error().message());
  proc::RunOptions options;
  options.timeout = env.commandTimeout;
  options.maxOutput = env.commandOutput;
  options.truncateOutput = true;
  options.maxMemory = env.commandMemory;
  options.cwd = env.workspace;
  options.cancel = env.cancel;
  auto run = proc::run(vetted->program, vetted->args, options);
  if (!run) return failure(run.error().message());
  // Marks a stream as incomplete, separately for stdout and stderr, so the model doesn't take a
  // cut text for the whole. With the default limit of 1 << 20 bytes the note says 1024 KiB.
  auto note = [&](bool cut) {
    return cut ? "\n[truncated: output longer than " + std::to_string(env.commandOutput >> 10) + " KiB]" : "";
  };
  json::Writer w("", false);
  w.beginObject().key("exit_code").integer(run->exitStatus);
  w.key("stdout").string(run->out + note(run->outTruncated));
  w.key("stderr").string(run->err + note(run->errTruncated));
  w.endObject();
  // A command that ran but exited with a status other than 0 still returns its JSON, stderr
  // included; only ok turns false.
  ToolResult result{w.take(), run->exitStatus == 0};
  if (result.ok) {
    for (const auto& f : vetted->writes) {
      // The list of writes was made before the command ran, so a path is reported only if a
      // regular file is there now.
      if (fs::isRegularFile(f)) result.files.push_back(f);
    }
  }
  return result;
}

}  // namespace

// runTool has no branch for this tool and would answer "unknown tool", so a turn that offers it
// has to handle the call itself.
std::string messageToolDefinition() {
  json::Writer w("", false);
  tool(w, "message",
       "给用户发送一条消息：出现在当前会话中（后台心跳检查时为用户最近的会话），并弹出桌面通知。"
       "用于定时任务和心跳检查中需要告诉用户的事；普通对话直接回复即可。",
       {{"content", "消息内容"}});
  return w.take();
}

const std::string& toolDefinitionsJson() {
  // Built on the first call and shared by all later ones; the initialization of a local static is
  // thread-safe.
  static const std::string defs = buildDefinitions();
  return defs;
}

ToolResult argumentsTooLarge(size_t size) {
  return failure("the arguments are too large (" + std::to_string(size) + " bytes; at most " +
                 std::to_string(kMaxToolArguments >> 20) + " MiB)");
}

ToolResult runTool(const ToolEnvironment& env, std::string_view name, std::string_view arguments) {
  // Checked before parsing, so an oversized text costs no parse.
  if (arguments.size() > kMaxToolArguments) return argumentsTooLarge(arguments.size());
  // An empty argument text counts as an empty object, so a call without arguments gets as far as
  // the check of its own parameters.
  auto doc = json::parse(arguments.empty() ? std::string_view("{}") : arguments);
  if (!doc || doc->type != json::Value::Type::Object) {
    return failure("arguments of " + std::string(name) + " are not a JSON object");
  }
  // A missing key and a value that isn't a string both give nullopt, while "" is a real value:
  // write_file with empty content passes the check.
  auto arg = [&](std::string_view key) -> std::optional<std::string> {
    const json::Value* v = doc->find(key);
    if (!v || v->type != json::Value::Type::String) return std::nullopt;
    return v->text;
  };
  auto missing = [&](std::string_view key) { return failure("missing string argument \"" + std::string(key) + "\""); };
  auto answer = [](Result<std::string> r) {
    return r ? ToolResult{std::move(*r), true} : failure(r.error().message());
  };
  if (name == "run_skill_command") {
    auto c = arg("command");
    if (!c) return missing("command");
    return runSkillCommand(env, *c);
  }
  // Skill commands were dispatched above and make this check themselves; from here on files is
  // dereferenced freely.
  if (!env.files) return failure("file tools are not available");
  // Not checked at once because list_dir can do without a path and an unknown tool should be named
  // as such.
  auto p = arg("path");
  if (name == "read_file") return p ? answer(env.files->read(*p)) : missing("path");
  if (name == "list_dir") return answer(env.files->list(p.value_or(".")));
  if (name == "write_file") {
    auto c = arg("content");
    if (!p) return missing("path");
    if (!c) return missing("content");
    ToolResult r = answer(env.files->write(*p, *c));
    if (r.ok) {
      // Reports the resolved path, not the one the model typed. If resolving fails, the write
      // still counts as done and only the list stays empty.
      if (auto real = env.files->resolve(*p)) r.files.push_back(*real);
    }
    return r;
  }
  if (name == "append_file") {
    auto c = arg("content");
    if (!p) return missing("path");
    if (!c) return missing("content");
    ToolResult r = answer(env.files->append(*p, *c));
    if (r.ok) {
      if (auto real = env.files->resolve(*p)) r.files.push_back(*real);
    }
    return r;
  }
  if (name == "edit_file") {
    auto o = arg("old_string"), n = arg("new_string");
    if (!p) return missing("path");
    if (!o) return missing("old_string");
    if (!n) return missing("new_string");
    ToolResult r = answer(env.files->edit(*p, *o, *n));
    if (r.ok) {
      if (auto real = env.files->resolve(*p)) r.files.push_back(*real);
    }
    return r;
  }
  return failure("unknown tool \"" + std::string(name) + "\"");
}

std::string toolCallExplanation(std::string_view name, std::string_view arguments) {
  auto doc = json::parse(arguments);
  // Arguments that don't parse read as empty strings, so a summary is produced even for a call
  // that runTool refuses.
  auto at = [&](std::string_view key) { return doc ? doc->stringAt(key) : std::string(); };
  if (name == "run_skill_command") {
    // "zelvo" merely stands in for the program path, which is never shown. The words of
    // "$CURRENT_ZELVO_BIN" skill worklog get --json are zelvo, skill, worklog, get and --json,
    // which gives "运行 worklog get". A fourth word starting with "-" is an option and is left out.
    auto words = splitCommandLine(at("command"), "zelvo");
    if (words && words->size() >= 3 && (*words)[1] == "skill") {
      std::string s = "运行 " + (*words)[2];
      if (words->size() >= 4 && !(*words)[3].starts_with("-")) s += " " + (*words)[3];
      return s;
    }
    return "运行技能命令";
  }
  const std::string file = path::base(at("path"));
  if (name == "read_file") return "读取文件 " + file;
  if (name == "list_dir") return "查看目录 " + (at("path").empty() ? std::string(".") : file);
  if (name == "write_file") return "写入文件 " + file;
  if (name == "edit_file") return "编辑文件 " + file;
  if (name == "append_file") return "追加到文件 " + file;
  if (name == "message") return "发送消息";
  if (name == "cron") {
    const std::string action = at("action");
    if (action == "add") return "新建定时任务 " + (at("name").empty() ? at("cron_expr") : at("name"));
    if (action == "list") return "查看定时任务";
    if (action == "remove") return "删除定时任务";
    return "定时任务 " + action;
  }
  if (name == "web_search") return "搜索网页 " + at("query");
  if (name == "web_fetch") {
    std::string url = at("url");
    const size_t scheme = url.find("://");
    // Shows only the host: the text after "://" up to the first "/", "?" or "#", or all of it when
    // none of these follows.
    std::string host = scheme == std::string::npos ? url : url.substr(scheme + 3);
    return "读取网页 " + host.substr(0, host.find_first_of("/?#"));
  }
  if (name.starts_with("mcp_")) return "调用 MCP 工具 " + std::string(name.substr(4));
  return "调用工具 " + std::string(name);
}

}  // namespace zelvo::gateway
