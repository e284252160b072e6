// The agent's scheduled jobs and heartbeat, as the page shows and changes
// them. The jobs file is shared with the running gateway: every change
// holds its lock, reads it, changes it and writes it whole.

#include <algorithm>
#include <chrono>

#include "core/clock.hpp"
#include "core/path.hpp"
#include "desktop/app.hpp"
#include "heartbeat.hpp"
#include "picoclaw/cron_jobs.hpp"
#include "platform/fs.hpp"

namespace zelvo::desktop {

namespace {

int64_t nowMs() {
  return clock::nowMs();
}

// Each section of the configuration is optional, so every pointer is tested before use; a missing
// or empty workspace falls back to the root directory. The callers hold configMu_ here.
std::string workspaceOf(const picoclaw::PicoclawConfig& gateway) {
  std::string workspace;
  if (gateway.config && gateway.config->agents && gateway.config->agents->defaults) {
    workspace = gateway.config->agents->defaults->workspace;
  }
  return workspace.empty() ? gateway.rootDir : workspace;
}

}  // namespace

// Copies what it needs from the configuration under configMu_, then releases it before reading
// files, so slow disk work does not hold up other users of the configuration.
Result<ScheduledJobsView> App::GetScheduledJobs() {
  std::string workspace;
  ScheduledJobsView view;
  {
    std::lock_guard lock(configMu_);
    if (!gateway_ || !gateway_->config) return Error("picoclaw config not initialized");
    // Reloads first so that the view reflects the file on disk; a failed reload ends the call
    // rather than showing old settings.
    if (auto st = gateway_->ReloadConfig(); !st) return st.error();
    workspace = workspaceOf(*gateway_);
    const auto& cfg = *gateway_->config;
    view.cronEnabled = cfg.tools && cfg.tools->cron && cfg.tools->cron->enabled;
    if (cfg.heartbeat) {
      view.heartbeatEnabled = cfg.heartbeat->enabled;
      view.heartbeatMinutes = gateway::heartbeatMinutes(cfg.heartbeat->interval);
    }
  }
  if (auto text = fs::readFile(path::join(workspace, "HEARTBEAT.md"))) {
    const std::string tasks = gateway::heartbeatTasks(*text);
    // Counts line ends, so "a\nb\n" gives 2 and an empty text gives 0. A missing file leaves the
    // count at 0.
    view.heartbeatTasks = std::count(tasks.begin(), tasks.end(), '\n');
  }
  const std::string file = picoclaw::cronJobsPath(workspace);
  auto lock = fs::FileLock::acquire(file);
  const int64_t now = nowMs();
  picoclaw::LoadedJobs loaded = picoclaw::loadCronJobs(file, now);
  // A stored problem note is taken first; a problem met in this load then replaces it, being the
  // newer one.
  if (auto problem = fs::readFile(picoclaw::cronProblemPath(file))) view.problem = *problem;
  if (!loaded.problem.empty()) {
    view.problem = "定时任务文件无法读取（" + loaded.problem + "）" +
                   (loaded.setAside.empty() ? "" : "，已另存为 " + loaded.setAside);
  }
  for (const auto& j : loaded.jobs) {
    ScheduledJobItem item;
    item.id = j.id;
    item.name = j.name;
    item.enabled = j.enabled;
    item.schedule = picoclaw::describeSchedule(j.schedule, now);
    item.message = j.payload.message;
    item.sessionId = j.payload.channel == "pico" ? j.payload.to : "";
    // A stored next run is hidden while the job is disabled, and value_or(0) gives a job without
    // one the same "none" value.
    item.nextRunMs = j.enabled ? j.state.nextRunAtMs.value_or(0) : 0;
    item.nextRun = j.enabled ? picoclaw::describeRunTime(j, j.state.nextRunAtMs, now) : "";
    item.lastRunMs = j.state.lastRunAtMs.value_or(0);
    item.lastRun = picoclaw::describeRunTime(j, j.state.lastRunAtMs, now);
    item.lastStatus = j.state.lastStatus;
    item.lastError = j.state.lastError;
    view.jobs.push_back(std::move(item));
  }
  // Soonest first; those that will not run again last.
  std::stable_sort(view.jobs.begin(), view.jobs.end(), [](const ScheduledJobItem& a, const ScheduledJobItem& b) {
    // 0 means no next run, so it cannot be compared as a time: 0, 500, 300 becomes 300, 500, 0.
    // Equal entries keep their order from the file.
    if ((a.nextRunMs == 0) != (b.nextRunMs == 0)) return b.nextRunMs == 0;
    return a.nextRunMs < b.nextRunMs;
  });
  return view;
}

namespace {

// Shared by both changes below. The lock is held from before the load until after the save, so a
// write by the gateway cannot fall between them and be lost. change receives the list and an
// iterator to the job, which lets it edit or erase.
template <class F>
Status changeJob(const std::string& workspace, const std::string& id, F&& change) {
  const std::string file = picoclaw::cronJobsPath(workspace);
  auto lock = fs::FileLock::acquire(file);
  if (!lock) return wrap(lock.error(), "lock scheduled jobs");
  picoclaw::LoadedJobs loaded = picoclaw::loadCronJobs(file, nowMs());
  auto it = std::find_if(loaded.jobs.begin(), loaded.jobs.end(), [&](const picoclaw::CronJob& j) { return j.id == id; });
  // Returns before the save, so an unknown id leaves the file as it was.
  if (it == loaded.jobs.end()) return Error("定时任务不存在：" + id, ErrorKind::NotFound);
  change(loaded.jobs, it);
  return picoclaw::saveCronJobs(file, loaded.jobs);
}

}  // namespace

Status App::SetScheduledJobEnabled(const std::string& id, bool enabled) {
  std::string workspace;
  {
    std::lock_guard lock(configMu_);
    if (!gateway_) return Error("picoclaw config not initialized");
    workspace = workspaceOf(*gateway_);
  }
  // The lambda ignores the list, since only the found job is altered.
  return changeJob(workspace, id, [&](auto&, auto it) { picoclaw::setJobEnabled(*it, enabled, nowMs()); });
}

Status App::DeleteScheduledJob(const std::string& id) {
  std::string workspace;
  {
    std::lock_guard lock(configMu_);
    if (!gateway_) return Error("picoclaw config not initialized");
    workspace = workspaceOf(*gateway_);
  }
  // Erasing invalidates the iterator, which is fine because changeJob does not use it again before
  // saving the list.
  return changeJob(workspace, id, [](auto& jobs, auto it) { jobs.erase(it); });
}

}  // namespace zelvo::desktop
