/*
 * Keeps a list of jobs in one file and answers two callers: the cron tool through handle(), and a
 * scheduler that asks when to wake, takes what is due and reports how each run ended. Public calls
 * that touch the jobs go through withJobs(), which locks, loads a fresh list and hands it to a
 * lambda; the lambda saves what it changed, so no list is held in memory between calls. start()
 * belongs before the first takeDue(), because it closes runs still marked "running". A firing then
 * goes takeDue(), the run itself, finished() with the same id.
 */
#include "cron_service.hpp"

#include <algorithm>
#include <charconv>

#include "core/json_value.hpp"
#include "core/path.hpp"
#include "core/json_writer.hpp"
#include "core/unicode.hpp"
#include "platform/fs.hpp"
#include "platform/random.hpp"

namespace zelvo::gateway {

using picoclaw::CronJob;

namespace {

// A whole-character prefix of at most limit bytes.
std::string cutText(std::string_view s, size_t limit) {
  // The limit counts bytes of the text alone; the ellipsis added after a cut takes three more in
  // UTF-8.
  if (s.size() <= limit) return std::string(s);
  size_t n = limit;
  while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
  // With a limit of 4, "ab中" (5 bytes) would be cut inside the last character: positions 4 and 3
  // are continuation bytes, so n falls to 2 and the result is "ab…".
  return std::string(s.substr(0, n)) + "…";
}

// An integer argument given as a number or a numeric text; 0 when absent,
// empty or zero.
Result<int64_t> integerArg(const json::Value& doc, std::string_view key) {
  // Because absent and zero both give 0, callers test for a value above 0 to see whether the
  // argument was given.
  const json::Value* v = doc.find(key);
  if (!v || v->isNull()) return 0;
  std::string_view t = v->text;
  if (v->type == json::Value::Type::String) t = text::trimSpace(t);
  else if (v->type != json::Value::Type::Number) return Error(std::string(key) + " must be a number");
  if (t.empty()) return 0;
  double d = 0;
  auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), d);
  // The whole text must be a number, so "60s" is refused. The comparison of d with itself catches
  // "nan", which from_chars accepts and which would pass both range checks below.
  if (ec != std::errc() || p != t.data() + t.size() || d != d) return Error(std::string(key) + " must be a number");
  if (d < 0) return Error(std::string(key) + " must not be negative");
  if (d > 1e10) return Error(std::string(key) + " is too large");
  // A fraction is dropped: 90.7 becomes 90. The bound of 1e10 above also keeps the later
  // conversion to milliseconds (at most 1e13) well within int64_t.
  return static_cast<int64_t>(d);
}

std::string newJobId() {
  // Without random bytes the clock's tick count serves as the id, so a job can still be added.
  auto hex = platform::randomHex(16);
  return hex ? *hex : std::to_string(std::chrono::steady_clock::now().time_since_epoch().count());
}

// Both parts must match: the same chat id on another channel is another owner.
bool ownedBy(const CronJob& j, const CronOrigin& o) { return j.payload.channel == o.channel && j.payload.to == o.chatId; }

std::string whenText(const std::optional<int64_t>& ms, const CronJob& j, int64_t now) {
  return ms ? picoclaw::describeRunTime(j, ms, now) : "—";
}

// The line opens with "- " for the list; the "get" action cuts exactly these two characters off,
// so the two places must change together.
std::string jobLine(const CronJob& j, int64_t now) {
  std::string line = "- " + j.name + " (id: " + j.id + ") " + picoclaw::describeSchedule(j.schedule, now);
  line += j.enabled ? "; next run: " + whenText(j.state.nextRunAtMs, j, now) : "; disabled";
  if (j.state.lastRunAtMs) {
    line += "; last run: " + whenText(j.state.lastRunAtMs, j, now) + " " + j.state.lastStatus;
    if (!j.state.lastError.empty()) line += " (" + j.state.lastError + ")";
  }
  line += "; message: " + cutText(j.payload.message, 200);
  return line;
}

}  // namespace

std::string firstLine(std::string_view text, size_t limit) {
  // Trimmed before the cut at the newline, so that blank lines at the start do not give an empty
  // result. The second trim removes what was left at the end of that line.
  std::string_view t = text::trimSpace(text);
  t = t.substr(0, t.find('\n'));
  return cutText(text::trimSpace(t), limit);
}

CronService::CronService(std::string jobsPath, Clock clock, LogFunc log)
    : path_(std::move(jobsPath)), clock_(std::move(clock)), log_(std::move(log)) {}

// Called by withJobs() with the locks held. A file that could not be read is reported in the log;
// the note for the reader is written only when the file was also set aside.
std::vector<CronJob> CronService::load() {
  picoclaw::LoadedJobs loaded = picoclaw::loadCronJobs(path_, clock_());
  if (!loaded.problem.empty()) {
    std::string message = "cron jobs file could not be read (" + loaded.problem + ")";
    if (!loaded.setAside.empty()) message += "; kept aside as " + loaded.setAside + "; running with no jobs";
    if (log_) log_(true, message);
    if (!loaded.setAside.empty()) {
      (void)fs::writeFileAtomic(picoclaw::cronProblemPath(path_),
                                "定时任务文件无法读取（" + loaded.problem + "），已另存为 " + loaded.setAside +
                                    "；现在没有定时任务。",
                                0600);
    }
  }
  return std::move(loaded.jobs);
}

// Logs a failure and returns it as well: the tool's actions pass it on to the model, while start()
// and finished() drop the status and rely on the log.
Status CronService::save(const std::vector<CronJob>& jobs) {
  auto st = picoclaw::saveCronJobs(path_, jobs);
  if (!st && log_) log_(true, "cron jobs could not be saved: " + st.error().message());
  return st;
}

// The mutex is not recursive, so f must not call a method that uses withJobs() itself. Changes to
// the list last only if f calls save(); returning without it discards them, which is how a refused
// action leaves the file as it was.
template <class F>
auto CronService::withJobs(F&& f) {
  std::lock_guard lock(mu_);
  auto fileLock = fs::FileLock::acquire(path_);
  if (!fileLock && log_) log_(true, "cron jobs file lock: " + fileLock.error().message());
  std::vector<CronJob> jobs = load();
  return f(jobs);
}

void CronService::start() {
  // Provisioned with the workspace; made here when someone removed it.
  if (auto st = fs::mkdirAll(path::dir(path_), 0755); !st && log_) log_(true, "cron folder: " + st.error().message());
  // Run this only while no job is running: a "running" status found here is taken for a run that
  // was cut off, and is turned into an error.
  withJobs([&](std::vector<CronJob>& jobs) {
    const int64_t now = clock_();
    bool changed = false;
    for (CronJob& j : jobs) {
      if (j.state.lastStatus == "running") {
        // The application stopped during the run: it is not run again.
        j.state.lastStatus = "error";
        j.state.lastError = "interrupted: the application stopped during the run";
        changed = true;
      }
      if (j.enabled && !j.state.nextRunAtMs) {
        // A job written without its next run (by hand, or by an older
        // version): due by its schedule from now.
        if (auto next = picoclaw::nextRunAfter(j, j.schedule.kind == "every" ? now - *j.schedule.everyMs : now)) {
          j.state.nextRunAtMs = next;
          changed = true;
        }
      }
    }
    if (changed) (void)save(jobs);
    return 0;
  });
}

// Marks each due job, plans its next run and returns copies made after that change, so a firing's
// job already carries the new state while plannedMs keeps the time it was due.
std::vector<CronFiring> CronService::takeDue() {
  return withJobs([&](std::vector<CronJob>& jobs) {
    std::vector<CronFiring> due;
    const int64_t now = clock_();
    for (CronJob& j : jobs) {
      if (!j.enabled || !j.state.nextRunAtMs || *j.state.nextRunAtMs > now) continue;
      const int64_t planned = *j.state.nextRunAtMs;
      j.state.lastRunAtMs = now;
      j.state.lastStatus = "running";
      j.state.lastError.clear();
      if (j.schedule.kind == "every") {
        // Missed runs are caught up once, then the interval goes on.
        int64_t next = planned + *j.schedule.everyMs;
        // Planned for 12:00 with a ten-minute interval: taken at 12:03, the next run is 12:10 and
        // the rhythm holds. Taken at 12:25, 12:10 is already past, so the next run is 12:35,
        // counted from now.
        j.state.nextRunAtMs = next > now ? next : now + *j.schedule.everyMs;
      } else {
        // Counting from now rather than from the planned time skips the runs missed in between, so
        // this kind also fires once for all of them.
        j.state.nextRunAtMs = picoclaw::nextRunAfter(j, now);
      }
      // With kLateAfterMs at 120000, a run taken exactly two minutes after its time is not late;
      // one millisecond more makes it so.
      due.push_back(CronFiring{j, planned, now - planned > kLateAfterMs});
    }
    // Taken before they run: if saving fails, nothing runs (it would run
    // again at every check).
    if (!due.empty() && !save(jobs)) due.clear();
    return due;
  });
}

void CronService::finished(const std::string& id, bool ok, const std::string& error) {
  withJobs([&](std::vector<CronJob>& jobs) {
    // Looked up again by id, since the list may have changed during the run. A job removed
    // meanwhile needs no closing.
    auto it = std::find_if(jobs.begin(), jobs.end(), [&](const CronJob& j) { return j.id == id; });
    if (it == jobs.end()) return 0;
    // Only a success removes a one-time job; after a failure it stays in the list with its error,
    // where the chat can see it.
    if (ok && (it->deleteAfterRun || it->schedule.kind == "at")) {
      jobs.erase(it);
    } else {
      it->state.lastStatus = ok ? "ok" : "error";
      it->state.lastError = ok ? "" : cutText(error, 500);
    }
    (void)save(jobs);
    return 0;
  });
}

// Empty when no enabled job has a planned run. The time may already be past, for a job that is due
// but not yet taken.
std::optional<int64_t> CronService::nextWakeMs() {
  return withJobs([&](std::vector<CronJob>& jobs) {
    std::optional<int64_t> wake;
    for (const CronJob& j : jobs) {
      if (j.enabled && j.state.nextRunAtMs && (!wake || *j.state.nextRunAtMs < *wake)) wake = j.state.nextRunAtMs;
    }
    return wake;
  });
}

CronService::Answer CronService::handle(const CronOrigin& origin, std::string_view argumentsJson) {
  auto fail = [](std::string text) { return Answer{false, "error: " + std::move(text)}; };
  // A call without arguments is read as an empty object, so it ends in the unknown-action answer,
  // which names the valid actions, rather than in a parse error.
  auto doc = json::parse(argumentsJson.empty() ? std::string_view("{}") : argumentsJson);
  if (!doc || doc->type != json::Value::Type::Object) return fail("arguments of cron are not a JSON object");
  const std::string action(text::trimSpace(doc->stringAt("action")));
  const std::string jobId(text::trimSpace(doc->stringAt("job_id")));
  if (doc->find("command") && !doc->stringAt("command").empty()) {
    return fail("scheduled commands are not available here; schedule a message and use the skills in the turn");
  }

  // The schedule an add or update asks for; nothing when none was given.
  struct Wanted {
    // The wrapper keeps three outcomes apart: an error in the arguments, a valid schedule, and no
    // schedule at all, which "add" refuses and "update" takes as leaving the old one.
    std::optional<picoclaw::CronSchedule> schedule;
  };
  // The first given of at_seconds, every_seconds and cron_expr wins, in that order. Both numbers
  // and the time zone are checked whichever is used, so a bad tz fails a one-time job too.
  auto wantedSchedule = [&](int64_t now) -> Result<Wanted> {
    auto at = integerArg(*doc, "at_seconds");
    if (!at) return at.error();
    auto every = integerArg(*doc, "every_seconds");
    if (!every) return every.error();
    const std::string expr(text::trimSpace(doc->stringAt("cron_expr")));
    const std::string tzName(text::trimSpace(doc->stringAt("tz")));
    auto tz = picoclaw::parseTimeZone(tzName);
    if (!tz) return tz.error();
    picoclaw::CronSchedule s;
    s.tz = tzName;  // also how its times are shown
    if (*at > 0) {
      s.kind = "at";
      s.atMs = now + *at * 1000;
    } else if (*every > 0) {
      // 59 seconds give 59000, below kMinEveryMs, and are refused; 60 give exactly 60000 and pass.
      if (*every * 1000 < kMinEveryMs) {
        return Error("every_seconds must be at least " + std::to_string(kMinEveryMs / 1000) +
                     " (one minute); got " + std::to_string(*every));
      }
      s.kind = "every";
      s.everyMs = *every * 1000;
    } else if (!expr.empty()) {
      auto e = picoclaw::CronExpr::parse(expr);
      if (!e) return e.error();
      s.kind = "cron";
      s.expr = e->text();
    } else {
      // A tz alone ends here, so an update that gives only tz does not touch the schedule.
      return Wanted{};
    }
    return Wanted{s};
  };

  if (action == "add") {
    return withJobs([&](std::vector<CronJob>& jobs) -> Answer {
      const int64_t now = clock_();
      const std::string message(text::trimSpace(doc->stringAt("message")));
      if (message.empty()) return fail("message is required: what the assistant should do or say when the job runs");
      auto wanted = wantedSchedule(now);
      if (!wanted) return fail(wanted.error().message());
      if (!wanted->schedule) return fail("one of at_seconds, every_seconds or cron_expr is required");
      // Counted under the same lock as the later save, so two adds at once cannot both take the
      // last place. Jobs of other chats do not count.
      if (std::count_if(jobs.begin(), jobs.end(), [&](const CronJob& j) { return ownedBy(j, origin); }) >=
          static_cast<long>(kMaxJobsPerChat)) {
        return fail("this chat already has " + std::to_string(kMaxJobsPerChat) + " jobs; remove some first");
      }
      CronJob j;
      j.id = newJobId();
      std::string name(text::trimSpace(doc->stringAt("name")));
      // A job without a name takes the start of its message, since the list and the answers refer
      // to it by name.
      j.name = name.empty() ? firstLine(message, 30) : cutText(name, 100);
      j.schedule = *wanted->schedule;
      j.payload.message = message;
      j.payload.channel = origin.channel;
      j.payload.to = origin.chatId;
      j.createdAtMs = j.updatedAtMs = now;
      j.deleteAfterRun = j.schedule.kind == "at";
      j.state.nextRunAtMs = picoclaw::nextRunAfter(j, now);
      jobs.push_back(j);
      // If saving fails, the new job is gone with this call's list and the answer is an error;
      // nothing has to be undone.
      if (auto st = save(jobs); !st) return fail("the job could not be saved: " + st.error().message());
      // The callback runs with the mutex still held, so it should only signal: a call from it to
      // nextWakeMs() or takeDue() on this thread would block for good.
      if (onChange_) onChange_();
      return Answer{true, "Cron job added: " + j.name + " (id: " + j.id + ")\nSchedule: " +
                              picoclaw::describeSchedule(j.schedule, now) +
                              "; next run: " + whenText(j.state.nextRunAtMs, j, now)};
    });
  }
  if (action == "list") {
    return withJobs([&](std::vector<CronJob>& jobs) -> Answer {
      const int64_t now = clock_();
      std::string out;
      for (const CronJob& j : jobs) {
        if (ownedBy(j, origin)) out += jobLine(j, now) + "\n";
      }
      return Answer{true, out.empty() ? "No scheduled jobs." : "Scheduled jobs:\n" + out};
    });
  }
  // Checked before the lock is taken. The remaining actions all work on one existing job and share
  // the lookup, saving and notification below.
  if (action != "get" && action != "update" && action != "remove" && action != "enable" && action != "disable") {
    return fail("unknown action " + std::string(action.empty() ? "(none)" : "\"" + action + "\"") +
                "; use add, list, get, update, remove, enable or disable");
  }
  if (jobId.empty()) return fail("job_id is required for " + action);
  return withJobs([&](std::vector<CronJob>& jobs) -> Answer {
    const int64_t now = clock_();
    // Another chat's job is as good as absent.
    auto it = std::find_if(jobs.begin(), jobs.end(),
                           [&](const CronJob& j) { return j.id == jobId && ownedBy(j, origin); });
    if (it == jobs.end()) return fail("job " + jobId + " not found");
    // Returns before the save and the callback, as nothing changed.
    if (action == "get") return Answer{true, jobLine(*it, now).substr(2)};
    std::string text;
    if (action == "remove") {
      // The text is built before the erase, which invalidates the iterator.
      text = "Cron job removed: " + it->name + " (id: " + it->id + ")";
      jobs.erase(it);
    } else if (action == "enable" || action == "disable") {
      picoclaw::setJobEnabled(*it, action == "enable", now);
      // Appending "d" gives "enabled" or "disabled".
      text = "Cron job " + action + "d: " + it->name + " (id: " + it->id + ")";
    } else {
      auto wanted = wantedSchedule(now);
      if (!wanted) return fail(wanted.error().message());
      const std::string message(text::trimSpace(doc->stringAt("message")));
      const std::string name(text::trimSpace(doc->stringAt("name")));
      // An empty or missing field means no change, so an update cannot blank the message or the
      // name.
      if (!message.empty()) it->payload.message = message;
      if (!name.empty()) it->name = cutText(name, 100);
      if (wanted->schedule) {
        it->schedule = *wanted->schedule;
        it->deleteAfterRun = it->schedule.kind == "at";
        // jobLine() shows a last run only when this is set, so a job with a new schedule reads as
        // one that has not run yet.
        it->state.lastRunAtMs.reset();
      }
      it->updatedAtMs = now;
      // A disabled job keeps whatever next run it had, and the answer below shows a dash for it.
      if (it->enabled) it->state.nextRunAtMs = picoclaw::nextRunAfter(*it, now);
      text = "Cron job updated: " + it->name + " (id: " + it->id + ")\nSchedule: " +
             picoclaw::describeSchedule(it->schedule, now) + "; next run: " +
             whenText(it->enabled ? it->state.nextRunAtMs : std::nullopt, *it, now);
    }
    if (auto st = save(jobs); !st) return fail("the change could not be saved: " + st.error().message());
    if (onChange_) onChange_();
    return Answer{true, text};
  });
}

// The names and actions here are the contract with handle(): a property or action renamed on one
// side must be renamed on the other, or the model's calls are refused or their arguments ignored.
std::string cronToolDefinition() {
  json::Writer w("", false);
  auto prop = [&](std::string_view name, std::string_view type, std::string_view description) {
    w.key(name).beginObject().key("type").string(type).key("description").string(description).endObject();
  };
  w.beginObject().key("type").string("function").key("function").beginObject();
  w.key("name").string("cron");
  w.key("description")
      .string("安排提醒和定时任务。add 新建（at_seconds：多少秒后执行一次；every_seconds：每隔多少秒，至少 60；"
              "cron_expr：五段 cron 表达式，按用户本地时间，如 \"0 17 * * 5\" 为每周五 17:00），"
              "到时会以 message 为内容在本会话中运行一轮对话并通知用户；list 列出本会话的任务；"
              "get、update、remove、enable、disable 需要 job_id。");
  w.key("parameters").beginObject().key("type").string("object").key("properties").beginObject();
  w.key("action").beginObject().key("type").string("string").key("enum").beginArray();
  for (const char* a : {"add", "list", "get", "update", "remove", "enable", "disable"}) w.string(a);
  w.endArray().key("description").string("要执行的操作").endObject();
  prop("message", "string", "到时要做的事或要提醒的内容（以用户的口吻写，例如“提醒我写周报”）");
  prop("name", "string", "任务的简短名称（可选）");
  prop("at_seconds", "integer", "多少秒后执行一次（一次性任务）");
  prop("every_seconds", "integer", "每隔多少秒执行一次（至少 60）");
  prop("cron_expr", "string", "五段 cron 表达式：分 时 日 月 星期，例如 \"0 9 * * 1-5\" 为工作日 9:00");
  prop("tz", "string", "cron_expr 的时区（可选，默认用户本地时间），例如 Asia/Shanghai");
  prop("job_id", "string", "任务 id（get、update、remove、enable、disable 时必填）");
  // Only the action is required by the schema; what each action needs beyond it is checked in
  // handle(), which answers with a text the model can act on.
  w.endObject().key("required").beginArray().string("action").endArray();
  // Closes the parameters, the function and the outer object.
  w.endObject().endObject().endObject();
  return w.take();
}

}  // namespace zelvo::gateway
