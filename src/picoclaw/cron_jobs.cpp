/*
 * Keeps the job list on disk, works out when a job is next due and puts schedules into words.
 * Loading parses and checks the whole file, and returns either its jobs or a problem with no jobs;
 * saving replaces the whole file. setJobEnabled relies on nextRunAfter for the due time. The
 * current time comes in as nowMs, so one caller can use the same instant throughout.
 */
#include "picoclaw/cron_jobs.hpp"

#include "core/path.hpp"
#include "platform/fs.hpp"

namespace zelvo::picoclaw {

std::string cronJobsPath(const std::string& workspace) { return path::join(path::join(workspace, "cron"), "jobs.json"); }

std::string cronProblemPath(const std::string& jobsPath) { return jobsPath + ".problem"; }

namespace {

std::string stamp(int64_t ms) {
  const CivilTime c = civilTime(ms, TimeZone{});
  char buf[32];
  // The seconds come from the epoch count, which relies on zone offsets of whole minutes: 125000
  // ms gives 125 % 60 = 5.
  std::snprintf(buf, sizeof buf, "%04d%02d%02d-%02d%02d%02d", c.year, c.month, c.day, c.hour, c.minute,
                static_cast<int>(ms / 1000 % 60));
  return buf;
}

// Why a read document cannot be the jobs, or "".
std::string problemOf(const CronStore& store) {
  if (!store.jobs) return {};
  for (const CronJob& j : *store.jobs) {
    // The first bad job rejects the whole file. Cron expressions are not parsed here, so a bad one
    // loads and simply gets no next run.
    if (j.id.empty()) return "a job without an id";
    const auto& s = j.schedule;
    if (s.kind == "at" && !s.atMs) return "job " + j.id + ": a one-time schedule without atMs";
    if (s.kind == "every" && (!s.everyMs || *s.everyMs <= 0)) return "job " + j.id + ": a repeating schedule without everyMs";
    if (s.kind != "at" && s.kind != "every" && s.kind != "cron") return "job " + j.id + ": unknown schedule kind \"" + s.kind + "\"";
  }
  return {};
}

}  // namespace

LoadedJobs loadCronJobs(const std::string& path, int64_t nowMs) {
  LoadedJobs out;
  auto bytes = fs::readFile(path);
  if (!bytes) {
    // A file that exists but cannot be read is reported and left in place, with setAside empty.
    if (bytes.error().kind() != ErrorKind::NotFound) out.problem = bytes.error().message();
    return out;
  }
  CronStore store;
  std::string problem;
  if (auto st = json::unmarshal(*bytes, store); !st) {
    problem = st.error().message();
  } else {
    problem = problemOf(store);
  }
  if (problem.empty()) {
    if (store.jobs) out.jobs = std::move(*store.jobs);
    return out;
  }
  out.problem = problem;
  const std::string aside = path + ".damaged-" + stamp(nowMs);
  // The copy is written before the original is removed, so a failed write leaves the damaged file
  // where it was.
  if (auto st = fs::writeFileAtomic(aside, *bytes, 0600); !st) {
    out.problem += " (and it could not be kept aside: " + st.error().message() + ")";
    return out;
  }
  out.setAside = aside;
  (void)fs::removeFile(path);
  return out;
}

Status saveCronJobs(const std::string& path, const std::vector<CronJob>& jobs) {
  CronStore store;
  store.jobs = jobs;
  // The problem note is cleared only after the new list is on disk.
  if (auto st = fs::writeFileAtomic(path, json::marshal(store), 0600); !st) return st;
  if (fs::exists(cronProblemPath(path))) (void)fs::removeFile(cronProblemPath(path));
  return {};
}

std::optional<int64_t> nextRunAfter(const CronJob& job, int64_t nowMs) {
  const CronSchedule& s = job.schedule;
  if (s.kind == "at") {
    // A time already past is returned unchanged; only a recorded run ends a one-time job.
    if (!s.atMs || job.state.lastRunAtMs) return std::nullopt;
    return *s.atMs;
  }
  if (s.kind == "every") {
    if (!s.everyMs || *s.everyMs <= 0) return std::nullopt;
    return nowMs + *s.everyMs;
  }
  if (s.kind == "cron") {
    auto tz = parseTimeZone(s.tz);
    auto e = CronExpr::parse(s.expr);
    // An unknown zone yields no run here, whereas the describing functions fall back to the local
    // zone.
    if (!tz || !e) return std::nullopt;
    return e->next(nowMs, *tz);
  }
  return std::nullopt;
}

void setJobEnabled(CronJob& job, bool enabled, int64_t nowMs) {
  // Enabling a job that is already on must not restart its interval. A real switch does: an hourly
  // job gets nowMs + 3600000.
  if (job.enabled == enabled) return;
  job.enabled = enabled;
  job.updatedAtMs = nowMs;
  if (enabled) {
    job.state.nextRunAtMs = nextRunAfter(job, nowMs);
  } else {
    job.state.nextRunAtMs.reset();
  }
}

namespace {

// The zone a stored schedule names; the local one when it names none we know.
TimeZone zoneOf(const CronSchedule& s) {
  auto tz = parseTimeZone(s.tz);
  return tz ? *tz : TimeZone{};
}

}  // namespace

std::string describeRunTime(const CronJob& job, std::optional<int64_t> ms, int64_t nowMs) {
  return ms ? describeInstant(*ms, zoneOf(job.schedule), nowMs) : std::string();
}

std::string describeSchedule(const CronSchedule& s, int64_t nowMs) {
  const TimeZone zone = zoneOf(s);
  if (s.kind == "at" && s.atMs) return describeInstant(*s.atMs, zone, nowMs) + " 一次";
  if (s.kind == "every" && s.everyMs) return describeEvery(*s.everyMs);
  if (s.kind == "cron") {
    auto e = CronExpr::parse(s.expr);
    // An expression that does not parse is shown as stored.
    std::string words = e ? describeCron(*e) : "按计划 " + s.expr;
    if (!s.tz.empty()) words += "（" + s.tz + "）";
    return words;
  }
  // Reached by an unknown kind, or by "at" or "every" without its time.
  return s.kind;
}

}  // namespace zelvo::picoclaw
