#pragma once
// The agent's scheduled jobs: the cron tool's actions, scoped to the chat
// that asks, and which jobs are due. The jobs file is the truth: every
// action and every check locks it, reads it, changes it and writes it whole,
// so the page may change it too, and a due job is saved as taken before it
// runs (a crash does not fire it twice).

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "picoclaw/cron_jobs.hpp"

namespace zelvo::gateway {

// Where a job was made, and where its turns run.
struct CronOrigin {
  std::string channel;  // "pico" for the page's chat
  std::string chatId;   // the session
};

struct CronFiring {
  picoclaw::CronJob job;
  int64_t plannedMs = 0;
  bool late = false;  // missed while the gateway was not running
};

class CronService {
 public:
  using Clock = std::function<int64_t()>;  // ms since the epoch
  using LogFunc = std::function<void(bool warning, const std::string& message)>;
  static constexpr int64_t kMinEveryMs = 60000;
  static constexpr size_t kMaxJobsPerChat = 100;
  // A run later than this after its planned time is a catch-up.
  static constexpr int64_t kLateAfterMs = 120000;

  CronService(std::string jobsPath, Clock clock, LogFunc log = {});

  // At the start: reads the file (a damaged one is kept aside and noted),
  // and closes the runs a crash interrupted.
  void start();
  // The cron tool; whether it succeeded, and the text for the model.
  struct Answer {
    bool ok = true;
    std::string text;
  };
  Answer handle(const CronOrigin& origin, std::string_view argumentsJson);
  // Jobs due now, each already saved as taken.
  std::vector<CronFiring> takeDue();
  // How a taken run ended; a one-time job goes once it ran.
  void finished(const std::string& id, bool ok, const std::string& error);
  // The earliest planned run of an enabled job.
  std::optional<int64_t> nextWakeMs();
  int64_t now() const { return clock_(); }
  // Called after the agent changed the jobs (the scheduler wakes).
  void setOnChange(std::function<void()> f) { onChange_ = std::move(f); }

 private:
  template <class F>
  auto withJobs(F&& f);
  std::vector<picoclaw::CronJob> load();
  Status save(const std::vector<picoclaw::CronJob>& jobs);

  std::string path_;
  Clock clock_;
  LogFunc log_;
  std::function<void()> onChange_;
  std::mutex mu_;  // one read-change-write at a time in this process
};

// The first line of a reply, for a notification (at most about 120 characters).
std::string firstLine(std::string_view text, size_t limit = 120);

// The cron tool's definition (a JSON object for the "tools" array).
std::string cronToolDefinition();

}  // namespace zelvo::gateway
