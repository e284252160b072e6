/*
 * Answers JSON-RPC messages, one per line, by running zelvo's office skills as tools. The calling
 * thread reads lines and answers protocol requests at once, while single tool calls go into a
 * queue that one worker thread empties in order. A cancellation can therefore be read while a call
 * is still running. Both threads write whole lines to the same output under a lock of its own.
 * Paths that tools get from the client go through a file sandbox, which is set up at start from
 * the settings or the --root flag.
 */
#include "mcp/mcp_server.hpp"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>

#include "settings/skill_defaults.hpp"
#include "core/context.hpp"
#include "core/flags.hpp"
#include "core/json_record.hpp"
#include "core/json_value.hpp"
#include "core/json_writer.hpp"
#include "core/log.hpp"
#include "core/path.hpp"
#include "core/unicode.hpp"
#include "file_sandbox.hpp"
#include "platform/console.hpp"
#include "platform/fs.hpp"
#include "skills/docsearch/docsearch.hpp"
#include "skills/kit/skill_commands.hpp"
#include "skills/financing/ledger.hpp"
#include "skills/ofdoc/ofdoc.hpp"
#include "skills/vedudodi/vedudodi.hpp"
#include "skills/worklog/worklog.hpp"

namespace zelvo::mcp {

namespace {

// The answer to a client that asks for a version not in the list below.
constexpr std::string_view kLatest = "2025-06-18";
constexpr std::string_view kSupported[] = {"2025-06-18", "2025-03-26"};

// The type is "string", "array" or "boolean"; it goes into the published schema and also selects
// the check in execute.
struct Param {
  std::string_view name, type, description;
  bool required = true;
};
struct Tool {
  std::string_view name, title, description;
  std::vector<Param> params;
};

// The one table behind the tools/list answer, the name lookup in dispatch and the argument check
// in execute. A new tool needs an entry here and a branch in execute, or its calls end in "unknown
// tool".
const std::vector<Tool>& tools() {
  static const std::vector<Tool> all{
      {"convert_document", "文档转 Markdown / Document to Markdown",
       "读取 Office、PDF 或图片文档（扫描件会识别文字），返回 Markdown。Reads a DOCX, DOC, XLSX, XLS, PPTX, PPT, PDF "
       "or image file (scans are recognised) and returns its text as Markdown.",
       {{"path", "string", "文档路径，绝对路径或相对于根目录 / the document: absolute, or relative to the root"}}},
      {"search_documents", "搜索文档 / Search documents",
       "在用户选定的文档文件夹的全文索引中搜索，返回路径、格式、日期和带标记的片段；用 convert_document 读取命中的文档。"
       "Searches the full-text index of the user's document folders; returns path, format, date and a snippet with "
       "the matches in **bold**. Read a hit with convert_document.",
       {{"query", "string", "关键词，空格分隔；\"精确短语\"；-排除词 / words, \"an exact phrase\", -excluded"},
        {"format", "string", "只要此格式，如 pdf、docx / only this format", false},
        {"after", "string", "只要此日期及之后修改的，YYYY-MM-DD / changed on or after this day", false},
        {"before", "string", "只要此日期之前修改的，YYYY-MM-DD / changed before this day", false},
        {"limit", "string", "最多几条，默认 10 / at most this many (default 10)", false}}},
      {"worklog_add", "记工作日志 / Add to the work log",
       "在某天的工作日志里追加一条。Appends an item to a day of the work log.",
       {{"date", "string", "日期：YYYY-MM-DD、今天、昨天、上周五、3月5日 / the day"},
        {"item", "string", "工作内容 / what was done"}}},
      {"worklog_get", "查某天日志 / Read a day of the work log", "返回某天的工作日志。Returns the items of one day.",
       {{"date", "string", "日期：YYYY-MM-DD、今天、昨天 … / the day"}}},
      {"worklog_search", "搜索工作日志 / Search the work log",
       "在一年的工作日志里按关键词搜索。Searches a year of the work log for a keyword.",
       {{"keyword", "string", "关键词 / the keyword"}, {"year", "string", "年份，默认今年 / the year (default: this one)", false}}},
      {"worklog_report", "周报月报 / Work-log report",
       "按期间生成周报、月报或季报，按项目分组，列出未记录的工作日。A report of a period (本周, 上月, 2026-W10, "
       "2026-Q1 …) grouped by project, with the working days left unrecorded.",
       {{"period", "string", "期间：本周、上周、本月、上月、本季度、2026-W10、2026-03、2026-Q1 … / the period"},
        {"projects", "array", "项目，形如 \"名称=关键词1,关键词2\" / projects as \"name=keyword1,keyword2\"", false}}},
      {"ledger_add", "记融资台账 / Add to a financing ledger",
       "在公司的融资台账中新增一笔。Adds an entry to a company's financing ledger.",
       {{"company", "string", "公司 / the company"},
        {"borrower", "string", "借款人 / the borrower"},
        {"lender", "string", "贷款人 / the lender"},
        {"amount", "string", "金额，如 3亿 / the amount"},
        {"term", "string", "期限与分笔，如 1.5亿（2024.8.30-2026.8.27）/ the term"}}},
      {"ledger_query", "查融资台账 / Query a financing ledger", "返回公司的融资台账。Returns a company's ledger.",
       {{"company", "string", "公司 / the company"}}},
      {"ofdoc_convert", "生成公文 / Markdown to official document",
       "把 Markdown 转成符合 GB/T 9704 的公文 DOCX，返回文件路径。Converts Markdown to an official document (DOCX) "
       "laid out by GB/T 9704 and returns its path.",
       {{"input", "string", "Markdown 文件 / the Markdown file"},
        {"output", "string", "DOCX 文件，默认与输入同名 / the DOCX (default: beside the input)", false},
        {"overwrite", "boolean", "已存在时是否覆盖，默认否 / replace an existing DOCX (default: no)", false}}},
  };
  return all;
}

// Turns the table into the tools/list result, with a JSON Schema object for the arguments of each
// tool.
std::string toolsJson() {
  json::Writer w("", false);
  w.beginObject().key("tools").beginArray();
  for (const Tool& t : tools()) {
    w.beginObject().key("name").string(t.name).key("title").string(t.title).key("description").string(t.description);
    w.key("inputSchema").beginObject().key("type").string("object").key("properties").beginObject();
    for (const Param& p : t.params) {
      w.key(p.name).beginObject().key("type").string(p.type);
      // Array arguments are lists of strings; execute checks the elements itself, where it uses
      // them.
      if (p.type == "array") w.key("items").beginObject().key("type").string("string").endObject();
      w.key("description").string(p.description).endObject();
    }
    w.endObject().key("required").beginArray();
    for (const Param& p : t.params) {
      if (p.required) w.string(p.name);
    }
    w.endArray().key("additionalProperties").boolean(false).endObject().endObject();
  }
  w.endArray().endObject();
  return w.take();
}

// What a tool call gives back. The structured part is copied into the answer unquoted, so it has
// to be valid JSON.
struct CallResult {
  bool isError = false;
  std::string text;
  std::string structured;  // a JSON object, or empty
};

// A tool that fails still yields a normal result marked isError; JSON-RPC errors are kept for
// requests that dispatch refuses.
CallResult failure(std::string message) { return {true, std::move(message), ""}; }

// A skill's command run in this process, its standard output captured.
CallResult runSkill(Status (*run)(const std::vector<std::string>&, std::FILE*), const std::vector<std::string>& args) {
  auto captured = kit::CaptureOutput([&](std::FILE* out) { return run(args, out); });
  if (!captured) return failure(captured.error().message());
  std::string text = std::move(*captured);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  CallResult r{false, text, ""};
  // Output that parses as a JSON object is sent twice, as text and as structured content; other
  // output, such as a plain list, is sent as text alone.
  if (auto v = json::parse(text); v && v->type == json::Value::Type::Object) r.structured = text;
  return r;
}

// Lets the settings supply the work-log folder before the command runs; if that fails, the command
// is not started.
Status worklogRun(const std::vector<std::string>& args, std::FILE* out) {
  auto prepared = app::withDefaultWorklogDir(args);
  if (!prepared) return prepared.error();
  return worklog::Run(*prepared, out);
}
// The same preparation for the ledgers, with the finance data folder.
Status ledgerRun(const std::vector<std::string>& args, std::FILE* out) {
  auto prepared = app::withDefaultFinanceDataDir(args);
  if (!prepared) return prepared.error();
  return financing::Run(*prepared, out);
}
Status ofdocRun(const std::vector<std::string>& args, std::FILE* out) { return ofdoc::Run(args, out); }

// Holds the state of one session. The reading thread calls handle for each line and finish once at
// the end; the worker runs work. Everything the two share about calls is guarded by mu_.
class Server {
 public:
  // The sandbox is built from options_ and not from the parameter, which has been moved from by
  // then. This relies on options_ being declared before files_.
  Server(std::FILE* out, Options options)
      : out_(out),
        options_(std::move(options)),
        files_(options_.roots, {}, options_.guarded,
               gateway::FileSandbox::Rules{.workspaceInstructions = false, .hideDotNames = true, .keepHistory = false}) {
    files_.addReadOnlyRoots(options_.readOnlyRoots);
  }

  // One line from the client.
  void handle(std::string_view line) {
    if (text::isBlank(line)) return;
    auto message = json::parse(line);
    // No id can be read from text that does not parse, so the error carries a null id.
    if (!message) return reply("null", error(-32700, "parse error: " + message.error().message()));
    if (message->type == json::Value::Type::Array) {
      // A batch (2025-03-26): its requests one after another, the answers together.
      std::vector<std::string> answers;
      // Tool calls of a batch run right here on the reading thread, because their answers must be
      // in the one array. The next line, a cancellation included, is read only when the batch is
      // done.
      for (const auto& m : message->items) {
        if (auto a = dispatch(m, line, true)) answers.push_back(*a);
      }
      // A batch of notifications alone gets no answer, not an empty array.
      if (answers.empty()) return;
      std::string all = "[";
      for (size_t i = 0; i < answers.size(); ++i) all += (i ? "," : "") + answers[i];
      return write(all + "]");
    }
    if (auto a = dispatch(*message, line, false)) write(*a);
  }

  // Called by the reading loop for a line it has thrown away, so there is no id to answer to.
  void refuseTooLong(size_t limit) {
    reply("null", error(-32700, "message longer than " + std::to_string(limit >> 20) + " MiB"));
  }

  // Ends the session after the last line. The worker leaves only when the queue is empty, so calls
  // already queued are still run and answered before join returns.
  void finish() {
    {
      std::lock_guard lock(mu_);
      stopping_ = true;
    }
    wake_.notify_all();
    if (worker_.joinable()) worker_.join();
  }

 private:
  // A tool call with its own copy of the parameters, because the parsed message is gone by the
  // time the worker gets to it.
  struct Call {
    std::string id;  // its JSON text
    json::Value params;
    Context ctx = Context::withCancel(Context::background());
  };

  // Builds only the error object; reply and dispatch put the envelope around it.
  static std::string error(int code, const std::string& message) {
    json::Writer w("", false);
    w.beginObject().key("code").integer(code).key("message").string(message).endObject();
    return w.take();
  }
  // Both arguments are JSON text already and are joined in as they are, without escaping.
  static std::string response(const std::string& id, const std::string& result) {
    return R"({"jsonrpc":"2.0","id":)" + id + R"(,"result":)" + result + "}";
  }
  // Writes the error at once, for failures found before there is a message to dispatch.
  void reply(const std::string& id, const std::string& err) {
    write(R"({"jsonrpc":"2.0","id":)" + id + R"(,"error":)" + err + "}");
  }
  // The reader and the worker both come through here, so the lock keeps a message and its newline
  // together. Without the flush an answer could sit in the buffer while the client waits for it.
  void write(const std::string& message) {
    std::lock_guard lock(outMu_);
    std::fwrite(message.data(), 1, message.size(), out_);
    std::fputc('\n', out_);
    std::fflush(out_);
  }

  // The answer to a request (nothing for a notification, or for a call that
  // runs on the worker and answers when it ends).
  std::optional<std::string> dispatch(const json::Value& m, std::string_view source, bool inBatch) {
    const json::Value* idValue = m.find("id");
    const bool isRequest = idValue && !idValue->isNull();
    // The id is cut out of the source text by its offsets, so it goes back just as the client
    // wrote it: 7 stays 7 and "7" keeps its quotes. The source must be the text that m was parsed
    // from.
    const std::string id = isRequest ? std::string(source.substr(idValue->begin, idValue->end - idValue->begin)) : "null";
    // Notifications get no error answer, with one exception: an invalid request is reported even
    // without an id, and then carries null.
    auto fail = [&](int code, const std::string& message) -> std::optional<std::string> {
      if (!isRequest && code != -32600) return std::nullopt;
      return R"({"jsonrpc":"2.0","id":)" + id + R"(,"error":)" + error(code, message) + "}";
    };
    if (m.type != json::Value::Type::Object || m.stringAt("jsonrpc") != "2.0") return fail(-32600, "invalid request");
    const std::string method = m.stringAt("method");
    if (method.empty()) return std::nullopt;  // a response to us: we send no requests
    // Stands in for missing params, so that the lookups below need no null check.
    static const json::Value kNoParams{};
    const json::Value* params = m.find("params");
    if (!params) params = &kNoParams;
    // Handled before the test for a request, since a cancellation is itself a notification without
    // an id.
    if (method == "notifications/cancelled") {
      // Cut from the source like the id above, so the two compare as text. A missing requestId
      // becomes an empty string, which matches no call.
      cancel(params->find("requestId") ? std::string(source.substr(params->find("requestId")->begin,
                                                                       params->find("requestId")->end -
                                                                           params->find("requestId")->begin))
                                       : "");
      return std::nullopt;
    }
    if (!isRequest) return std::nullopt;  // notifications/initialized and others need nothing
    if (method == "initialize") {
      const std::string asked = params->stringAt("protocolVersion");
      // A supported version is echoed and anything else gets the latest: "2025-03-26" returns
      // itself, while "1.0" returns "2025-06-18".
      std::string_view version = kLatest;
      for (auto v : kSupported) {
        if (asked == v) version = v;
      }
      json::Writer w("", false);
      w.beginObject().key("protocolVersion").string(version).key("capabilities").beginObject();
      w.key("tools").beginObject().key("listChanged").boolean(false).endObject().endObject();
      w.key("serverInfo").beginObject().key("name").string("zelvo").key("title").string("Zelvo");
      w.key("version").string(options_.version).endObject();
      w.key("instructions").string(
          "Zelvo 的办公技能：读取文档、工作日志与周报、融资台账、公文。Zelvo's office skills: documents to Markdown, "
          "the work log and its reports, financing ledgers, official documents. Paths are absolute or relative to " +
          (options_.roots.empty() ? std::string("(none)") : options_.roots.front()) + "; served: " + servedList() + ".");
      w.endObject();
      return response(id, w.take());
    }
    if (method == "ping") return response(id, "{}");
    if (method == "tools/list") return response(id, toolsJson());
    if (method == "tools/call") {
      const std::string name = params->stringAt("name");
      const Tool* tool = nullptr;
      for (const Tool& t : tools()) {
        if (t.name == name) tool = &t;
      }
      // An unknown name is a protocol error with its own code; wrong arguments are found later, in
      // execute, and come back as a tool result.
      if (!tool) return fail(-32602, "unknown tool: " + name);
      Call call{id, *params};
      if (inBatch) return response(id, resultJson(execute(call)));
      {
        std::lock_guard lock(mu_);
        queue_.push_back(std::move(call));
        // The worker starts with the first call, so a session that only lists tools has no second
        // thread. It runs until finish, which is why joinable is enough to tell whether it exists.
        if (!worker_.joinable()) worker_ = std::thread([this] { work(); });
      }
      wake_.notify_all();
      return std::nullopt;
    }
    return fail(-32601, "method not found: " + method);
  }

  // A waiting call is simply dropped and gets no answer. A running one has its context cancelled
  // and its answer withheld. Only convert_document is given the context, so other tools run to
  // their end and just the answer is discarded.
  void cancel(const std::string& id) {
    std::lock_guard lock(mu_);
    std::erase_if(queue_, [&](const Call& c) { return c.id == id; });
    if (running_ && running_->id == id) {
      running_->ctx.cancel();
      cancelledRunning_ = true;
    }
  }

  // The worker's loop: takes the oldest call, runs it without the lock and writes the answer.
  // Calls run one at a time, in the order they came.
  void work() {
    for (;;) {
      Call call;
      {
        std::unique_lock lock(mu_);
        wake_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
        // Woken with nothing queued means that finish was called; while calls remain, stopping_
        // alone does not end the loop.
        if (queue_.empty()) return;
        call = std::move(queue_.front());
        queue_.pop_front();
        // A copy, so that call still has the id for the answer after running_ is reset below.
        running_ = call;
        cancelledRunning_ = false;
      }
      // Runs on running_ itself, so cancel reaches the very context in use. The lock is not held,
      // or cancel would wait for the call to end. Reading running_ here needs no lock because only
      // this thread sets or resets it.
      const CallResult r = execute(*running_);
      bool cancelled;
      {
        std::lock_guard lock(mu_);
        // The flag is read and the call cleared in one locked step. A cancellation that comes
        // later finds nothing running, and the answer goes out.
        cancelled = cancelledRunning_;
        running_.reset();
      }
      // A cancelled request gets no answer.
      if (!cancelled) write(response(call.id, resultJson(r)));
    }
  }

  // The folders as the sandbox reports them, for the instructions sent on initialize.
  std::string servedList() const {
    std::string out;
    for (const auto& r : files_.roots()) out += (out.empty() ? "" : ", ") + r;
    return out.empty() ? "(none)" : out;
  }

  template <class Arg>
  CallResult searchDocuments(const Arg& arg) {
    // Without an index file the client gets a hint on how to make one, before any attempt to open
    // it.
    if (options_.indexDir.empty() || !fs::exists(path::join(options_.indexDir, "index.db"))) {
      return failure("no document index yet: choose folders on the 文档搜索 page of zelvo");
    }
    docsearch::SearchOptions o;
    o.query = arg("query");
    if (!arg("format").empty()) o.formats.push_back(arg("format"));
    o.limit = 10;
    if (const std::string limit = arg("limit"); !limit.empty()) {
      // The limit arrives as a string. Text without a leading number, such as "abc", gives 0 and
      // is refused by the range check.
      const int n = std::atoi(limit.c_str());
      if (n < 1 || n > 100) return failure("limit must be between 1 and 100");
      o.limit = n;
    }
    // Both bounds are the start of the named day: after 2025-03-05 takes in the 5th, before
    // 2025-03-05 stops ahead of it.
    for (auto [key, field] : {std::pair{"after", &o.afterNs}, std::pair{"before", &o.beforeNs}}) {
      const std::string day = arg(key);
      if (day.empty()) continue;
      auto ns = docsearch::dayStart(day);
      if (!ns) return failure(std::string(key) + ": " + ns.error().message());
      *field = *ns;
    }
    auto index = docsearch::DocIndex::open(options_.indexDir);
    if (!index) return failure(index.error().message());
    auto hits = (*index)->search(o);
    if (!hits) return failure(hits.error().message());
    // Only what this server serves: a client given one folder learns nothing
    // of the others.
    std::erase_if(*hits, [&](const docsearch::Hit& h) { return !files_.resolve(h.path); });
    // The same hits are rendered twice, as text for reading and as JSON for the structured part.
    return {false, docsearch::renderHits(o.query, *hits, false), docsearch::renderHits(o.query, *hits, true)};
  }

  // The text is always present, also for a failure; structuredContent is left out when there is
  // none, since an empty raw value would break the JSON.
  static std::string resultJson(const CallResult& r) {
    json::Writer w("", false);
    w.beginObject().key("content").beginArray().beginObject().key("type").string("text").key("text").string(r.text);
    w.endObject().endArray();
    if (!r.structured.empty()) w.key("structuredContent").raw(r.structured);
    w.key("isError").boolean(r.isError).endObject();
    return w.take();
  }

  // Checks the arguments against the tool table, then picks the branch by name. It runs on the
  // worker, or on the reading thread for a batch.
  CallResult execute(const Call& call) {
    const std::string name = call.params.stringAt("name");
    static const json::Value kNone{};
    const json::Value* args = call.params.find("arguments");
    // Missing or null arguments count as an empty object, so a required one is then reported by
    // its name.
    if (!args) args = &kNone;
    if (!args->isNull() && args->type != json::Value::Type::Object) return failure("arguments must be an object");
    for (const Tool& t : tools()) {
      if (t.name != name) continue;
      for (const Param& p : t.params) {
        const json::Value* v = args->find(p.name);
        // An explicit null is treated like an absent argument: an error if required, otherwise
        // skipped.
        if (!v || v->isNull()) {
          if (p.required) return failure("missing argument: " + std::string(p.name));
          continue;
        }
        // Any type other than array and boolean means a string, so a limit of "10" passes and the
        // number 10 is refused.
        const bool ok = p.type == "array"     ? v->type == json::Value::Type::Array
                        : p.type == "boolean" ? v->type == json::Value::Type::Bool
                                              : v->type == json::Value::Type::String;
        if (!ok) {
          return failure("argument " + std::string(p.name) + " must be " +
                         (p.type == "array" ? "an array of strings" : p.type == "boolean" ? "true or false" : "a string"));
        }
      }
    }
    // The branches below treat an empty string as "not given" for optional arguments.
    auto arg = [&](std::string_view key) { return args->stringAt(key); };
    if (name == "convert_document") {
      auto path = files_.resolve(arg("path"));
      if (!path) return failure(path.error().message());
      auto r = vedudodi::extractDocument(*path, call.ctx);
      if (!r) return failure(r.error().message());
      return {false, r->markdown, json::marshal(*r)};
    }
    if (name == "search_documents") return searchDocuments(arg);
    // The values are passed as separate list elements with no shell in between, so spaces and
    // quotes in an item need no escaping. With --json the output can also fill the structured
    // part.
    if (name == "worklog_add") return runSkill(worklogRun, {"add", "--date", arg("date"), "--item", arg("item"), "--json"});
    if (name == "worklog_get") return runSkill(worklogRun, {"get", "--date", arg("date"), "--json"});
    if (name == "worklog_search") {
      std::vector<std::string> a{"search", "--keyword", arg("keyword"), "--json"};
      // Passed on only when given, which leaves the default year to the command.
      if (!arg("year").empty()) a.insert(a.end(), {"--year", arg("year")});
      return runSkill(worklogRun, a);
    }
    if (name == "worklog_report") {
      std::vector<std::string> a{"report", "--period", arg("period"), "--json"};
      if (const json::Value* projects = args->find("projects")) {
        // The table check saw only that this is an array, so each element is checked here. Two
        // projects become two --project flags.
        for (const auto& p : projects->items) {
          if (p.type != json::Value::Type::String) return failure("projects must be strings");
          a.insert(a.end(), {"--project", p.text});
        }
      }
      return runSkill(worklogRun, a);
    }
    if (name == "ledger_add") {
      return runSkill(ledgerRun, {"add", "--company", arg("company"), "--borrower", arg("borrower"), "--lender",
                                  arg("lender"), "--amount", arg("amount"), "--term", arg("term"), "--json"});
    }
    if (name == "ledger_query") return runSkill(ledgerRun, {"query", "--company", arg("company"), "--json"});
    if (name == "ofdoc_convert") {
      auto input = files_.resolve(arg("input"));
      if (!input) return failure(input.error().message());
      // Markdown in, a new DOCX out: nothing else is read through it or written over.
      auto extOf = [](const std::string& p) {
        // Only the last path component is searched, so the dot in "v1.2/notes" is not taken for an
        // extension. "Report.MD" gives ".md".
        const std::string b = path::base(p);
        const size_t dot = b.rfind('.');
        return dot == std::string::npos ? std::string() : text::toLower(b.substr(dot));
      };
      const std::string inExt = extOf(*input);
      if (inExt != ".md" && inExt != ".markdown" && inExt != ".txt") {
        return failure("input must be a Markdown or text file (.md, .markdown, .txt): " + arg("input"));
      }
      // The default name comes from the resolved input and passes through the same extension and
      // sandbox checks as one given by the client.
      const std::string wanted = arg("output").empty() ? ofdoc::defaultOutputPath(*input) : arg("output");
      if (extOf(wanted) != ".docx") return failure("output must be a .docx file: " + wanted);
      auto output = files_.resolveWritable(wanted);
      if (!output) return failure(output.error().message());
      const json::Value* overwrite = args->find("overwrite");
      // An overwrite that is absent or null means no; other types were refused above.
      const bool mayReplace = overwrite && overwrite->type == json::Value::Type::Bool && overwrite->boolean;
      if (fs::exists(*output) && !mayReplace) {
        return failure("output exists: " + *output + " (pass overwrite: true to replace it)");
      }
      return runSkill(ofdocRun, {"convert", "--input", *input, "--output", *output, "--json"});
    }
    // Reached only by a table entry that has no branch above, as dispatch has already refused
    // names outside the table.
    return failure("unknown tool: " + name);
  }

  std::FILE* out_;
  Options options_;
  gateway::FileSandbox files_;
  // outMu_ guards the output; mu_ guards the queue, running_ and the two flags.
  std::mutex outMu_, mu_;
  std::condition_variable wake_;
  std::deque<Call> queue_;
  std::optional<Call> running_;
  // cancelledRunning_ belongs to the call in running_ and is cleared when the next one starts.
  bool cancelledRunning_ = false, stopping_ = false;
  std::thread worker_;
};

}  // namespace

// Reads the input piece by piece, joins the pieces into lines and hands each to the server. It
// returns 0 at the end of the input, once the worker has finished.
int serve(std::FILE* in, std::FILE* out, const Options& options) {
  Server server(out, options);
  // A message longer than this is refused rather than held in memory.
  constexpr size_t kMaxLine = 64u << 20;
  std::string line;
  bool tooLong = false;
  char buf[65536];
  while (std::fgets(buf, sizeof buf, in)) {
    if (!tooLong) line += buf;
    // Checked after each piece, so the buffer passes the limit by less than 64 KiB before it is
    // dropped.
    if (line.size() > kMaxLine) {
      tooLong = true;
      line.clear();
    }
    const size_t got = std::strlen(buf);
    // A piece without a newline at its end is part of a longer line, so reading goes on.
    if (got == 0 || buf[got - 1] != '\n') continue;
    // The refusal waits for the end of the long line, so it is sent once and the next line starts
    // fresh.
    if (tooLong) {
      server.refuseTooLong(kMaxLine);
      tooLong = false;
      continue;
    }
    server.handle(line);
    line.clear();
  }
  // The last message may come without a newline before the input ends.
  if (!line.empty()) server.handle(line);
  // The worker must be joined before the server goes out of scope, as destroying a running
  // std::thread ends the program.
  server.finish();
  return 0;
}

// Works out which folders to serve and which to guard, then runs the session on standard input and
// output. Bad flags, a bad root or no folder at all give exit code 2.
int runMcpCommand(const std::vector<std::string>& args, const std::string& version) {
  FlagSet flags("mcp");
  std::string* root = flags.String(
      "root", "", "Directory to serve (default: the work-log, finance and documents folders of the settings)");
  if (auto st = flags.Parse(args); !st) {
    log::line("zelvo mcp: " + st.error().message());
    return 2;
  }
  auto settings = app::GetOrCreateZelvoConfig();
  // The folders of the settings: the documents folder the user named, the
  // work log and the ledgers.
  std::vector<std::string> dataDirs;
  // Unreadable settings are not fatal here: with --root the server can still start, and without it
  // the check for empty roots below ends the command.
  if (settings) {
    for (const std::string* dir : {&settings->documentsDir, &settings->workLogDir, &settings->financeDataDir}) {
      const std::string d(text::trimSpace(*dir));
      if (d.empty()) continue;
      (void)fs::mkdirAll(d, 0755);
      // Stored absolute and cleaned, so that the comparison with zelvo's own entries further down
      // finds them.
      if (auto real = fs::absPath(d); real && fs::isDir(*real)) dataDirs.push_back(path::clean(*real));
    }
  }
  Options options{{}, version, {}};
  // A named root replaces the folders of the settings; it is not added to them.
  if (!root->empty()) {
    auto real = fs::absPath(*root);
    if (!real || !fs::isDir(*real)) {
      log::line("zelvo mcp: the root is not a directory: " + *root);
      return 2;
    }
    options.roots.push_back(*real);
  } else {
    options.roots = dataDirs;  // a folder of our own, never the whole home
  }
  // Never served, whatever the root: the gateway's folder (keys, sessions,
  // the agent's instructions) and zelvo's own files (settings, program,
  // modules), all but the data folders that live beside them.
  if (settings && !text::isBlank(settings->picoclawRootPath)) options.guarded.push_back(settings->picoclawRootPath);
  if (settings) {
    options.indexDir = app::docsearchIndexDir(*settings);
    // The indexed folders are served for reading when no root was named.
    if (root->empty()) options.readOnlyRoots = docsearch::loadFolders(options.indexDir).value_or(std::vector<std::string>{});
  }
  const std::string own = app::getZelvoRootDir();
  if (auto names = fs::listDir(own)) {
    for (const auto& name : *names) {
      const std::string entry = path::clean(path::join(own, name));
      // Entries are guarded one by one because data folders may lie among them. With a data folder
      // "worklog" beside "zelvo.json", the settings file is guarded and "worklog" stays open.
      if (std::find(dataDirs.begin(), dataDirs.end(), entry) == dataDirs.end()) options.guarded.push_back(entry);
    }
  }
  // Indexed folders served for reading do not count here; at least one ordinary root is needed.
  if (options.roots.empty()) {
    log::line("zelvo mcp: no folder to serve: pass --root DIR, or set work_log_dir or documents_dir in zelvo.json");
    return 2;
  }
  return serve(stdin, stdout, options);
}

}  // namespace zelvo::mcp
