// What the model and the jobs file say about schedules: cron expressions,
// zone names, the jobs document, a heartbeat list. A parsed expression must
// give due times that are later than asked and that it matches.

#include <cstdint>
#include <string>

#include "core/json_record.hpp"
#include "heartbeat.hpp"
#include "picoclaw/cron_jobs.hpp"
#include "picoclaw/cron_schedule.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace zelvo::picoclaw;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)parseTimeZone(text);
  (void)zelvo::gateway::heartbeatTasks(text);
  CronStore store;
  if (zelvo::json::unmarshal(text, store) && store.jobs) {
    for (const auto& j : *store.jobs) {
      (void)nextRunAfter(j, 1'800'000'000'000);
      (void)describeSchedule(j.schedule, 1'800'000'000'000);
    }
  }
  auto e = CronExpr::parse(text.substr(0, 200));
  if (!e) return 0;
  (void)describeCron(*e);
  const TimeZone cst{false, 8 * 3600, "Asia/Shanghai"};
  int64_t after = 1'800'000'000'000;
  for (int i = 0; i < 3; ++i) {
    auto next = e->next(after, cst);
    if (!next) break;
    const CivilTime c = civilTime(*next, cst);
    if (*next <= after || !e->minutes.test(c.minute) || !e->hours.test(c.hour) || !e->months.test(c.month) ||
        !e->matchesDay(c)) {
      __builtin_trap();
    }
    after = *next;
  }
  return 0;
}
