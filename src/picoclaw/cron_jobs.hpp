#pragma once
// The scheduled jobs of the workspace (cron/jobs.json): the records, reading
// them without ever refusing a start, and writing them whole.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "core/json_record.hpp"
#include "picoclaw/cron_schedule.hpp"

namespace zelvo::picoclaw {

struct CronSchedule {
  std::string kind;  // "at", "every" or "cron"
  std::optional<int64_t> atMs;
  std::optional<int64_t> everyMs;
  std::string expr;
  std::string tz;
  static constexpr std::string_view kJsonName = "CronSchedule";
  static constexpr auto jsonFields() {
    using json::field;
    using json::Omit;
    return std::make_tuple(field("kind", &CronSchedule::kind), field("atMs", &CronSchedule::atMs, Omit::Empty),
                           field("everyMs", &CronSchedule::everyMs, Omit::Empty),
                           field("expr", &CronSchedule::expr, Omit::Empty),
                           field("tz", &CronSchedule::tz, Omit::Empty));
  }
};

struct CronPayload {
  std::string kind = "agent_turn";
  std::string message;
  std::string command;  // kept as stored; never run from here
  std::string channel;
  std::string to;
  static constexpr std::string_view kJsonName = "CronPayload";
  static constexpr auto jsonFields() {
    using json::field;
    using json::Omit;
    return std::make_tuple(field("kind", &CronPayload::kind), field("message", &CronPayload::message),
                           field("command", &CronPayload::command, Omit::Empty),
                           field("channel", &CronPayload::channel, Omit::Empty),
                           field("to", &CronPayload::to, Omit::Empty));
  }
};

struct CronJobState {
  std::optional<int64_t> nextRunAtMs;
  std::optional<int64_t> lastRunAtMs;
  std::string lastStatus;  // "ok", "error" or "running" (taken, not yet finished)
  std::string lastError;
  static constexpr std::string_view kJsonName = "CronJobState";
  static constexpr auto jsonFields() {
    using json::field;
    using json::Omit;
    return std::make_tuple(field("nextRunAtMs", &CronJobState::nextRunAtMs, Omit::Empty),
                           field("lastRunAtMs", &CronJobState::lastRunAtMs, Omit::Empty),
                           field("lastStatus", &CronJobState::lastStatus, Omit::Empty),
                           field("lastError", &CronJobState::lastError, Omit::Empty));
  }
};

struct CronJob {
  std::string id;
  std::string name;
  bool enabled = true;
  CronSchedule schedule;
  CronPayload payload;
  CronJobState state;
  int64_t createdAtMs = 0;
  int64_t updatedAtMs = 0;
  bool deleteAfterRun = false;
  static constexpr std::string_view kJsonName = "CronJob";
  static constexpr auto jsonFields() {
    using json::field;
    return std::make_tuple(field("id", &CronJob::id), field("name", &CronJob::name),
                           field("enabled", &CronJob::enabled), field("schedule", &CronJob::schedule),
                           field("payload", &CronJob::payload), field("state", &CronJob::state),
                           field("createdAtMs", &CronJob::createdAtMs), field("updatedAtMs", &CronJob::updatedAtMs),
                           field("deleteAfterRun", &CronJob::deleteAfterRun));
  }
};

struct CronStore {
  int64_t version = 1;
  std::optional<std::vector<CronJob>> jobs;  // null in older files
  static constexpr std::string_view kJsonName = "CronStore";
  static constexpr auto jsonFields() {
    using json::field;
    return std::make_tuple(field("version", &CronStore::version), field("jobs", &CronStore::jobs));
  }
};

std::string cronJobsPath(const std::string& workspace);

struct LoadedJobs {
  std::vector<CronJob> jobs;
  // Set when the file could not be read as jobs: it was moved to setAside
  // and the gateway goes on with none.
  std::string problem;
  std::string setAside;
};
// A missing file is no jobs. A damaged one is renamed beside itself with the
// time in its name ("jobs.json.damaged-20261218-170000") and reported.
LoadedJobs loadCronJobs(const std::string& path, int64_t nowMs);
// Temporary file, flush, rename; 0600.
Status saveCronJobs(const std::string& path, const std::vector<CronJob>& jobs);

// When the job is next due after nowMs under its schedule: the time for a
// one-time job, nowMs + the interval for a repeating one (the interval
// after a planned run that is still ahead), the expression's next time.
// Nothing when it will not fire (a bad expression or zone, or a one-time
// job that ran).
std::optional<int64_t> nextRunAfter(const CronJob& job, int64_t nowMs);

// Turns a job on or off as the page or the agent asks; on again, it is
// next due by its schedule from now.
void setJobEnabled(CronJob& job, bool enabled, int64_t nowMs);

// A job's time in its schedule's zone ("12月18日 17:00"); "" for none.
std::string describeRunTime(const CronJob& job, std::optional<int64_t> ms, int64_t nowMs);

// The job's schedule in words: "每周五 17:00", "每 2 小时", "12月18日 09:00 一次".
std::string describeSchedule(const CronSchedule& s, int64_t nowMs);

// Why the jobs file was set aside, noted beside it for the page until the
// jobs are next saved ("cron/jobs.json.problem").
std::string cronProblemPath(const std::string& jobsPath);

}  // namespace zelvo::picoclaw
