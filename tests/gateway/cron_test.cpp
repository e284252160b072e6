// Scheduled jobs on a clock the tests move: when expressions fire, which chat
// sees which job, and that a job is neither lost nor run twice across
// restarts, crashes and damaged files. Also the heartbeat's task list and
// the memory the prompt carries.

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>

#include "agent_prompt.hpp"
#include "core/json_value.hpp"
#include "cron_service.hpp"
#include "heartbeat.hpp"
#include "picoclaw/cron_jobs.hpp"
#include "picoclaw/cron_schedule.hpp"
#include "core/path.hpp"
#include "platform/fs.hpp"
#include "core/libc.hpp"
#include "support/temp_dir.hpp"

namespace zelvo::gateway {
namespace {

using picoclaw::CivilTime;
using picoclaw::CronExpr;
using picoclaw::TimeZone;

// "2026-12-15 10:00" in tz.
int64_t at(const std::string& text, const TimeZone& tz) {
  // The format holds five numbers and no seconds, so the instants the tests name this way are
  // whole minutes. The same text means different instants in different zones, so tz has to be the
  // zone the expected value is later shown in.
  CivilTime c;
  std::sscanf(text.c_str(), "%d-%d-%d %d:%d", &c.year, &c.month, &c.day, &c.hour, &c.minute);
  return picoclaw::instantOf(c, tz);
}

// The inverse of at() down to the minute: seconds and milliseconds are dropped, so two instants
// within one minute compare equal as text. Comparing text keeps a failed check readable as a date.
std::string show(int64_t ms, const TimeZone& tz) {
  const CivilTime c = picoclaw::civilTime(ms, tz);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d", c.year, c.month, c.day, c.hour, c.minute);
  return buf;
}

// Each row gives an expression, a zone, a starting time and the expected next run, both times read
// in that zone. 9-17/4 stands for 9, 13 and 17, so from 10:00 the answer is 13:00. The 29 February
// row has to search from March 2026 to 2028, across a whole year without a match.
TEST(CronSchedule, ExpressionsFireAtTheRightLocalTimes) {
  struct Case {
    const char* expr;
    const char* tz;
    const char* after;
    const char* next;
  } cases[] = {
      // 2026-12-15 is a Tuesday.
      {"0 17 * * 5", "Asia/Shanghai", "2026-12-15 10:00", "2026-12-18 17:00"},
      {"0 17 * * 5", "Asia/Shanghai", "2026-12-18 17:00", "2026-12-25 17:00"},  // not the same minute again
      {"0 17 * * fri", "UTC+8", "2026-12-18 16:59", "2026-12-18 17:00"},
      {"0 9 * * 1-5", "Asia/Shanghai", "2026-12-18 10:00", "2026-12-21 09:00"},
      {"*/15 * * * *", "UTC", "2026-12-15 10:07", "2026-12-15 10:15"},
      {"0 8 * * 7", "Asia/Shanghai", "2026-12-15 10:00", "2026-12-20 08:00"},  // 7 is Sunday
      // Month ends and leap days.
      {"0 9 31 * *", "Asia/Shanghai", "2026-11-15 00:00", "2026-12-31 09:00"},
      {"0 9 31 * *", "Asia/Shanghai", "2027-01-31 09:00", "2027-03-31 09:00"},
      {"0 0 1 * *", "Asia/Shanghai", "2026-12-31 23:59", "2027-01-01 00:00"},
      {"0 0 29 2 *", "Asia/Shanghai", "2026-03-01 00:00", "2028-02-29 00:00"},
      // Day of month and day of week both given: either fires.
      {"0 12 13 * 5", "Asia/Shanghai", "2026-12-01 00:00", "2026-12-04 12:00"},
      {"@daily", "UTC", "2026-12-15 10:00", "2026-12-16 00:00"},
      {"0 9-17/4 * * *", "Asia/Shanghai", "2026-12-15 10:00", "2026-12-15 13:00"},
      {"30 23 * * *", "Asia/Tokyo", "2026-12-15 23:31", "2026-12-16 23:30"},
  };
  // One row goes through the whole path: parse the expression, parse the zone, turn the local text
  // into an instant, ask for the next run and turn it back to local text. The ASSERTs guard the
  // dereferences that follow them.
  for (const auto& c : cases) {
    auto e = CronExpr::parse(c.expr);
    ASSERT_TRUE(e) << c.expr << ": " << e.error().message();
    auto tz = picoclaw::parseTimeZone(c.tz);
    ASSERT_TRUE(tz) << c.tz;
    // The starting instant itself is excluded: asked at exactly 17:00 on Friday the 18th, a 17:00
    // Friday job answers the 25th. A scheduler can therefore pass the time of the last run without
    // getting it back.
    auto next = e->next(at(c.after, *tz), *tz);
    ASSERT_TRUE(next) << c.expr;
    EXPECT_EQ(show(*next, *tz), c.next) << c.expr << " after " << c.after << " in " << c.tz;
  }
  // China's time is UTC+8 all year: 17:00 there is 09:00 UTC, winter and summer.
  auto friday = CronExpr::parse("0 17 * * 5");
  // The search runs in Shanghai time and the result is shown in UTC, so a wrong offset can't
  // cancel itself out. From Thursday 1 July the next Friday is the 2nd, and 17:00 less eight hours
  // is 09:00.
  auto shanghai = picoclaw::parseTimeZone("Asia/Shanghai");
  EXPECT_EQ(show(*friday->next(at("2027-07-01 00:00", *shanghai), *shanghai), TimeZone{false, 0, "UTC"}),
            "2027-07-02 09:00");
}

#ifndef _WIN32
// This test changes TZ, which belongs to the whole process, so it has to put the old value back
// before other tests read local time. It is left out on Windows, which has no setenv and unsetenv.
TEST(CronSchedule, TheLocalZoneIsTheSystemsDaylightSavingIncluded) {
  const char* old = std::getenv("TZ");
  // The text is copied because setenv may change or free what getenv returned. The pointer is
  // afterwards used only to tell an unset TZ from a set one, since an empty value and no value are
  // restored differently.
  const std::string saved = old ? old : "";
  auto restore = [&] {
    if (old) setenv("TZ", saved.c_str(), 1);
    else unsetenv("TZ");
    // The C library keeps its own zone data; tzset makes it read TZ again, so each change of the
    // variable is followed by this call.
    tzset();
  };
  setenv("TZ", "Asia/Shanghai", 1);
  tzset();
  // A default TimeZone means the system's zone and holds no offset of its own. That is why the
  // same object serves for Shanghai here and for Berlin further down.
  const TimeZone local;
  auto e = CronExpr::parse("0 17 * * 5");
  EXPECT_EQ(show(*e->next(at("2026-12-15 10:00", local), local), TimeZone{false, 0, "UTC"}), "2026-12-18 09:00");
  // A clock change: 02:30 does not exist on 2027-03-28 in Berlin; that day
  // it runs once, right after the gap, and the next day at 02:30 again.
  setenv("TZ", "Europe/Berlin", 1);
  tzset();
  auto night = CronExpr::parse("30 2 * * *");
  // The second search starts from the first result. If the skipped 02:30 produced two runs on the
  // day of the change, second would still fall on the 28th.
  const int64_t first = *night->next(at("2027-03-28 00:00", local), local);
  const int64_t second = *night->next(first, local);
  // Only the date is compared, so the exact minute of the run after the gap is left open here. The
  // following day is checked to the minute.
  EXPECT_EQ(show(first, local).substr(0, 10), "2027-03-28");
  EXPECT_EQ(show(second, local), "2027-03-29 02:30");
  // Only EXPECT checks stand between the first setenv and this call. An ASSERT there would return
  // early on failure and leave later tests in Berlin's zone.
  restore();
}
#endif

// The error column is a fragment that has to occur in the message, not the whole message. Most
// rows name the field at fault, so a user with five fields learns which one to correct. 30
// February has numbers within range for each field and is refused because no date matches.
TEST(CronSchedule, BadExpressionsAndZonesAreRefusedClearly) {
  struct Case {
    const char* expr;
    const char* error;
  } cases[] = {
      {"0 17 * *", "need five fields"},
      {"60 * * * *", "minute: \"60\" is outside 0–59"},
      {"0 25 * * *", "hour"},
      {"0 0 30 2 *", "never fires"},
      {"*/0 * * * *", "step"},
      {"abc * * * *", "minute: \"abc\" is not a number"},
      {"0 9 * * 8", "day of week"},
      {"0 9 * * 5-1", "day of week"},
      {"", "need five fields"},
  };
  for (const auto& c : cases) {
    auto e = CronExpr::parse(c.expr);
    ASSERT_FALSE(e) << c.expr;
    EXPECT_NE(e.error().message().find(c.error), std::string::npos) << e.error().message();
  }
  // A parsed zone carries a single offsetSeconds, and Berlin has two offsets in a year. It is
  // refused just like a zone that doesn't exist, even though the system's own zone may have
  // daylight saving.
  EXPECT_FALSE(picoclaw::parseTimeZone("Europe/Berlin"));
  EXPECT_FALSE(picoclaw::parseTimeZone("Mars/Olympus"));
  // Etc names count the other way round: Etc/GMT-8 lies eight hours ahead of UTC, so the offset is
  // positive.
  EXPECT_EQ(picoclaw::parseTimeZone("Etc/GMT-8")->offsetSeconds, 8 * 3600);
  // Offsets need not be whole hours: five hours are 18000 seconds and the half hour adds 1800,
  // giving 19800.
  EXPECT_EQ(picoclaw::parseTimeZone("UTC+05:30")->offsetSeconds, 5 * 3600 + 1800);
  // An empty name is accepted and selects the system's zone, so a job without a zone still has
  // one.
  EXPECT_TRUE(picoclaw::parseTimeZone("")->local);
}

TEST(CronSchedule, SchedulesInWords) {
  const TimeZone cst{false, 8 * 3600, "Asia/Shanghai"};
  const int64_t now = at("2026-12-15 10:00", cst);
  // The parse result is dereferenced without a check, so words() is meant for valid expressions
  // only; refused ones are covered by the test above.
  auto words = [&](const char* expr) { return picoclaw::describeCron(*CronExpr::parse(expr)); };
  EXPECT_EQ(words("0 17 * * 5"), "每周五 17:00");
  EXPECT_EQ(words("0 9 * * 1-5"), "工作日 09:00");
  EXPECT_EQ(words("30 8 * * *"), "每天 08:30");
  EXPECT_EQ(words("0 9 1 * *"), "每月 1 日 09:00");
  EXPECT_EQ(words("0 9 * * 1,3,5"), "每周一、三、五 09:00");
  EXPECT_EQ(words("0 * * * *"), "每小时整点");
  // A schedule with no ready phrase falls back to a fixed prefix and the expression itself, so the
  // user still sees exactly what is planned.
  EXPECT_EQ(words("*/5 9-17 * * *"), "按计划 */5 9-17 * * *");
  // The interval is in milliseconds and is told in the unit that divides it evenly: 7200000 is 2
  // hours, 1800000 is 30 minutes.
  EXPECT_EQ(picoclaw::describeEvery(7200000), "每 2 小时");
  EXPECT_EQ(picoclaw::describeEvery(1800000), "每 30 分钟");
  // An "at" schedule uses only the instant and the zone. The two empty fields belong to the other
  // kinds of schedule.
  picoclaw::CronSchedule once{"at", at("2026-12-18 09:00", cst), {}, {}, "Asia/Shanghai"};
  // The year is left out while the run falls in the same year as now. The same object moved to
  // January 2027 has to show it, or the date would read as one already past.
  EXPECT_EQ(picoclaw::describeSchedule(once, now), "12月18日 09:00 一次");
  once.atMs = at("2027-01-03 09:00", cst);
  EXPECT_EQ(picoclaw::describeSchedule(once, now), "2027年1月3日 09:00 一次");
}

// A service over a jobs file in a temporary folder, on a clock the test sets.
struct Scheduler {
  test::TempDir dir;
  int64_t clock = 0;
  std::vector<std::string> log;
  std::string path() const { return dir / "cron/jobs.json"; }
  // Each call builds a new service over the same file, which is how the tests act out a restart.
  // Both lambdas hold this, so the Scheduler has to outlive its services and stay where it is.
  // Moving clock forward is seen at once by services already made.
  std::unique_ptr<CronService> make() {
    auto s = std::make_unique<CronService>(path(), [this] { return clock; },
                                           [this](bool, const std::string& m) { log.push_back(m); });
    // The service is started before it is handed out, so a jobs file has to be written before
    // make() for it to be picked up.
    s->start();
    return s;
  }
  Scheduler() { (void)fs::mkdirAll(dir / "cron"); }
};

// Both origins share the channel and differ in the chat alone, so a service that compared only the
// channel would mix up their jobs.
const CronOrigin kChatA{"pico", "chat-a"}, kChatB{"pico", "chat-b"};

// The marker "(id: " is five characters long and the 16 after it are the id. A reply without the
// marker gives an empty string, which then fails the size check or the lookup that uses it.
std::string idIn(const std::string& text) {
  const size_t at = text.find("(id: ");
  return at == std::string::npos ? "" : text.substr(at + 5, 16);
}

TEST(CronService, JobsBelongToTheChatThatMadeThem) {
  Scheduler s;
  const TimeZone cst{false, 8 * 3600, "Asia/Shanghai"};
  s.clock = at("2026-12-15 10:00", cst);
  auto cron = s.make();
  // The id of the new job comes back only inside the reply text, so the later steps depend on this
  // one. The clock stands at Tuesday 10:00, which makes Friday the 18th the first run.
  auto added = cron->handle(kChatA, R"({"action":"add","name":"写周报","message":"提醒我写周报","cron_expr":"0 17 * * 5","tz":"Asia/Shanghai"})");
  ASSERT_TRUE(added.ok) << added.text;
  EXPECT_TRUE(added.text.starts_with("Cron job added: 写周报 (id: ")) << added.text;
  EXPECT_NE(added.text.find("每周五 17:00"), std::string::npos) << added.text;
  EXPECT_NE(added.text.find("12月18日 17:00"), std::string::npos) << added.text;
  const std::string id = idIn(added.text);
  ASSERT_EQ(id.size(), 16u);

  EXPECT_EQ(cron->handle(kChatB, R"({"action":"list"})").text, "No scheduled jobs.");
  // Another chat gets the same answer for a job it doesn't own as for one that doesn't exist, so
  // it can't find out that the id is in use. The spare message field gives update something to
  // change, so its refusal comes from the owner check.
  for (const char* action : {"get", "remove", "disable", "update"}) {
    auto r = cron->handle(kChatB, std::string(R"({"action":")") + action + R"(","job_id":")" + id + R"(","message":"x"})");
    EXPECT_FALSE(r.ok) << action;
    EXPECT_EQ(r.text, "error: job " + id + " not found") << action;
  }
  EXPECT_NE(cron->handle(kChatA, R"({"action":"list"})").text.find("写周报 (id: " + id), std::string::npos);
  EXPECT_TRUE(cron->handle(kChatA, R"({"action":"disable","job_id":")" + id + R"("})").ok);
  // A disabled job stays in the list but gives no time to wake for. With no other job there is no
  // wake time at all, rather than a zero that would read as due now.
  EXPECT_FALSE(cron->nextWakeMs());
  EXPECT_TRUE(cron->handle(kChatA, R"({"action":"enable","job_id":")" + id + R"("})").ok);
  // Enabling works out the next run again from the clock and the schedule, so the wake time
  // returns to Friday 17:00.
  EXPECT_EQ(cron->nextWakeMs(), at("2026-12-18 17:00", cst));
  EXPECT_TRUE(cron->handle(kChatA, R"({"action":"remove","job_id":")" + id + R"("})").ok);
  EXPECT_EQ(cron->handle(kChatA, R"({"action":"list"})").text, "No scheduled jobs.");
#ifndef _WIN32
  EXPECT_EQ(test::fileMode(s.path()), 0600u);
#endif
}

TEST(CronService, WhatTheToolRefuses) {
  Scheduler s;
  // Any fixed instant would do here; it is in milliseconds, the unit of the clock.
  s.clock = 1'800'000'000'000;
  auto cron = s.make();
  struct Case {
    const char* args;
    const char* error;
  } cases[] = {
      {R"({"action":"add","message":"x","cron_expr":"0 17 * *"})", "need five fields"},
      {R"({"action":"add","message":"x","cron_expr":"0 0 30 2 *"})", "never fires"},
      {R"({"action":"add","message":"x","every_seconds":30})", "every_seconds must be at least 60"},
      {R"({"action":"add","message":"x","at_seconds":0,"every_seconds":"","cron_expr":""})", "one of at_seconds"},
      {R"({"action":"add","cron_expr":"0 9 * * *"})", "message is required"},
      {R"({"action":"add","message":"x","cron_expr":"0 9 * * *","tz":"Europe/Paris"})", "unknown time zone"},
      {R"({"action":"add","message":"x","at_seconds":-5})", "must not be negative"},
      {R"({"action":"add","message":"x","at_seconds":60,"command":"rm -rf ~"})", "scheduled commands are not available"},
      {R"({"action":"explode"})", "unknown action"},
      {R"({"action":"get"})", "job_id is required"},
      {R"(["add"])", "not a JSON object"},
  };
  // All rows share one service, and a refusal has to leave it unchanged. The row with 0 and two
  // empty strings is refused for having no schedule, which shows that those values were not taken
  // as times.
  for (const auto& c : cases) {
    auto r = cron->handle(kChatA, c.args);
    EXPECT_FALSE(r.ok) << c.args;
    EXPECT_NE(r.text.find(c.error), std::string::npos) << c.args << " → " << r.text;
  }
  // This has to stand before the first accepted add below, which creates the file.
  EXPECT_FALSE(fs::exists(s.path()));  // nothing was written
  // Empty and zero fields count as absent; at wins over every over cron.
  auto r = cron->handle(kChatA, R"({"action":"add","message":"x","at_seconds":"","every_seconds":120,"cron_expr":"0 9 * * *"})");
  // The empty at_seconds doesn't win merely by being present: the job repeats every 120 seconds,
  // shown as 2 minutes, and the cron expression is ignored.
  ASSERT_TRUE(r.ok) << r.text;
  EXPECT_NE(r.text.find("每 2 分钟"), std::string::npos) << r.text;
  // With a real at_seconds the job runs one time and the interval is dropped, without an error for
  // giving both.
  r = cron->handle(kChatA, R"({"action":"add","message":"x","at_seconds":90,"every_seconds":120})");
  EXPECT_NE(r.text.find("一次"), std::string::npos) << r.text;
}

// Taking and finishing are separate steps. takeDue() records the run in the file before the caller
// starts it, and finished() records how it ended. A crash between the two loses that run instead
// of repeating it.
TEST(CronService, ADueJobIsTakenBeforeItRunsAndRunsOnce) {
  Scheduler s;
  const TimeZone cst{false, 8 * 3600, "Asia/Shanghai"};
  s.clock = at("2026-12-15 10:00", cst);
  auto cron = s.make();
  // The two jobs come due at different times: the weekly one on Friday at 17:00, the one-time job
  // 3600 seconds from now, at 11:00. So each later look at the clock should find exactly one.
  const std::string weekly = idIn(cron->handle(kChatA, R"({"action":"add","name":"周报","message":"提醒我写周报","cron_expr":"0 17 * * 5","tz":"UTC+8"})").text);
  const std::string once = idIn(cron->handle(kChatA, R"({"action":"add","name":"报销","message":"提醒我交报销单","at_seconds":3600})").text);
  EXPECT_TRUE(cron->takeDue().empty());
  // The clock stands exactly on the planned instant, which already counts as due and not as late.
  s.clock = at("2026-12-15 11:00", cst);
  auto due = cron->takeDue();
  ASSERT_EQ(due.size(), 1u);
  EXPECT_EQ(due[0].job.id, once);
  EXPECT_FALSE(due[0].late);
  // Saved as taken: a second look, or a restart after a crash, finds nothing due.
  EXPECT_TRUE(cron->takeDue().empty());
  // The first service never reports the run as finished, and the new one knows only the file. It
  // has to tell from there that a run was begun and not ended, which it reports as interrupted.
  auto restarted = s.make();
  EXPECT_TRUE(restarted->takeDue().empty());
  EXPECT_NE(restarted->handle(kChatA, R"({"action":"get","job_id":")" + once + R"("})").text.find("interrupted"),
            std::string::npos);

  s.clock = at("2026-12-18 17:00", cst);
  due = restarted->takeDue();
  // Only the weekly job comes up. The interrupted one-time job is still stored, but its single run
  // has been used.
  ASSERT_EQ(due.size(), 1u);
  EXPECT_EQ(due[0].job.id, weekly);
  restarted->finished(weekly, false, "model service unreachable");
  // A failed run leaves its reason in the job's details and doesn't stop the schedule: the next
  // run is a week later, not a quick retry.
  std::string got = restarted->handle(kChatA, R"({"action":"get","job_id":")" + weekly + R"("})").text;
  EXPECT_NE(got.find("error (model service unreachable)"), std::string::npos) << got;
  EXPECT_NE(got.find("next run: 12月25日 17:00"), std::string::npos) << got;
  // A one-time job that ran goes.
  restarted->finished(once, true, "");
  EXPECT_FALSE(restarted->handle(kChatA, R"({"action":"get","job_id":")" + once + R"("})").ok);
}

TEST(CronService, MissedWhileClosedFiresOnceAtTheNextStart) {
  Scheduler s;
  const TimeZone cst{false, 8 * 3600, "Asia/Shanghai"};
  s.clock = at("2026-12-15 10:00", cst);
  {
    // The inner block ends the first service's life before the clock jumps, so nothing can run
    // during the gap.
    auto cron = s.make();
    ASSERT_TRUE(cron->handle(kChatA, R"({"action":"add","name":"报销","message":"交报销单","at_seconds":3600,"tz":"UTC+8"})").ok);
    ASSERT_TRUE(cron->handle(kChatA, R"({"action":"add","name":"喝水","message":"提醒喝水","every_seconds":3600,"tz":"UTC+8"})").ok);
    ASSERT_TRUE(cron->handle(kChatA, R"({"action":"add","name":"周报","message":"写周报","cron_expr":"0 17 * * 5","tz":"UTC+8"})").ok);
  }
  // Closed from Tuesday to Saturday.
  s.clock = at("2026-12-19 09:30", cst);
  auto cron = s.make();
  auto due = cron->takeDue();
  // Three jobs give three runs, however many were missed. The hourly job passed 95 planned times
  // between Tuesday 11:00 and Saturday 09:00 and still comes up once.
  ASSERT_EQ(due.size(), 3u);
  for (const auto& f : due) {
    EXPECT_TRUE(f.late) << f.job.name;
    // plannedMs keeps the time the job should have run, not the time it was taken, so the agent
    // can be told how old the reminder is.
    if (f.job.name == "报销") { EXPECT_EQ(f.plannedMs, at("2026-12-15 11:00", cst)); }
    if (f.job.name == "周报") { EXPECT_EQ(f.plannedMs, at("2026-12-18 17:00", cst)); }
    cron->finished(f.job.id, true, "");
  }
  EXPECT_TRUE(cron->takeDue().empty());
  // The repeating ones keep their schedule from here.
  const std::string list = cron->handle(kChatA, R"({"action":"list"})").text;
  EXPECT_NE(list.find("喝水 (id: "), std::string::npos);
  // The hourly job counts its next hour from the late run at 09:30, giving 10:30 and not the 10:00
  // of its old rhythm. The weekly job goes back to its fixed Friday time.
  EXPECT_NE(list.find("next run: 12月19日 10:30"), std::string::npos) << list;
  EXPECT_NE(list.find("next run: 12月25日 17:00"), std::string::npos) << list;
  // The one-time job ran late but successfully, and finished() removed it in the loop above.
  EXPECT_EQ(list.find("报销"), std::string::npos) << list;
}

TEST(CronService, ADamagedFileIsKeptAsideAndTheGatewayGoesOn) {
  Scheduler s;
  s.clock = 1'800'000'000'000;
  // This is valid JSON, but the job has an id and a schedule kind and nothing more. Reading it as
  // a job would need invented values.
  test::writeText(s.path(), R"({"version":1,"jobs":[{"id":"a","schedule":{"kind":"at"}}]})");
  auto cron = s.make();
  EXPECT_EQ(cron->handle(kChatA, R"({"action":"list"})").text, "No scheduled jobs.");
  std::vector<std::string> aside;
  // The end of the new name isn't fixed, so the folder is searched by prefix. Exactly one match
  // also shows that the file was set aside a single time.
  for (const auto& e : std::filesystem::directory_iterator(s.dir / "cron")) {
    if (e.path().filename().string().starts_with("jobs.json.damaged-")) aside.push_back(e.path().string());
  }
  ASSERT_EQ(aside.size(), 1u);
  // The copy has to match byte for byte, since it is all that's left for the user to repair the
  // jobs from.
  EXPECT_EQ(test::readText(aside[0]), R"({"version":1,"jobs":[{"id":"a","schedule":{"kind":"at"}}]})");
  ASSERT_FALSE(s.log.empty());
  EXPECT_NE(s.log[0].find("kept aside as"), std::string::npos) << s.log[0];
  // The problem is also written to a file beside the jobs, so another program can show it to the
  // user without reading the log.
  EXPECT_NE(test::readText(picoclaw::cronProblemPath(s.path())).find("已另存为 "), std::string::npos);
  // Not JSON at all: the same.
  test::writeText(s.path(), "{\"version\":1,\"jobs\":[");
  EXPECT_TRUE(s.make()->handle(kChatA, R"({"action":"list"})").ok);
  // The damaged file was moved away, not copied, and listing jobs doesn't write a new one.
  EXPECT_FALSE(fs::exists(s.path()));

  // Older files say null for no jobs: that is fine, and nothing is set aside.
  Scheduler older;
  test::writeText(older.path(), R"({"version":1,"jobs":null})");
  EXPECT_EQ(older.make()->handle(kChatA, R"({"action":"list"})").text, "No scheduled jobs.");
  EXPECT_TRUE(older.log.empty());
  // The file stays in place, which together with the empty log shows that null was read as an
  // empty list and not handled as damage.
  EXPECT_TRUE(fs::exists(older.path()));
}

// Only list items count as tasks, so the stock file with its one sentence below the separator
// gives nothing. An empty result lets the heartbeat tell that there's nothing to ask the model.
TEST(Heartbeat, TasksAreTheLinesBelowTheSeparator) {
  const std::string stock =
      "# Heartbeat Check List\n\nExamples of tasks:\n- Remind the user\n\n---\n\nAdd your tasks below this line.\n";
  EXPECT_EQ(heartbeatTasks(stock), "");
  // The commented-out block spans several lines and holds a list item of its own, which has to
  // vanish with it. Blank lines go too, leaving the two live tasks.
  EXPECT_EQ(heartbeatTasks(stock + "- 检查今天的工作日志是否写了\n\n<!-- 暂停：\n- 旧任务\n-->\n- 下午五点前提醒交周报\n"),
            "- 检查今天的工作日志是否写了\n- 下午五点前提醒交周报\n");
  // Without a separator the whole file is searched, and numbered items count as well as dashes.
  // Headings and plain text are still left out.
  EXPECT_EQ(heartbeatTasks("# 我的检查\n\n说明文字\n- 看邮件\n1. 看日程\n"), "- 看邮件\n1. 看日程\n");
  EXPECT_EQ(heartbeatTasks(""), "");
  // One minute is raised to the minimum of five; thirty is already above it and stays.
  EXPECT_EQ(heartbeatMinutes(1), 5);
  EXPECT_EQ(heartbeatMinutes(30), 30);
}

TEST(AgentMemory, MemoryAndRecentNotesAreInThePromptWithinBounds) {
  test::TempDir d;
  const std::time_t now = 1'797'000'000;  // a fixed day
  // Builds the path of the notes from some days back, as a folder for the month and a file for the
  // day. tm_year counts from 1900 and tm_mon from 0, hence the additions. The local date is used,
  // so the names depend on the system's zone.
  auto dayFile = [&](int back) {
    const std::tm tm = platform::localTime(now - back * 86400);
    char buf[64];
    std::snprintf(buf, sizeof buf, "memory/%04d%02d/%04d%02d%02d.md", tm.tm_year + 1900, tm.tm_mon + 1,
                  tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
    return std::string(buf);
  };
  (void)fs::mkdirAll(d / "memory");
  // One megabyte of facts, in three-byte characters.
  std::string big;
  while (big.size() < (1u << 20)) big += "用户喜欢简洁的周报。\n";
  test::writeText(d / "memory/MEMORY.md", big);
  // Yesterday's file is missing on purpose: a day without notes must not end the search before the
  // day before it. Day 3 lies just outside the window.
  for (int back : {0, 2, 3}) {
    (void)fs::mkdirAll(path::dir(d / dayFile(back)));
    test::writeText(d / dayFile(back), "笔记" + std::to_string(back) + "\n");
  }
  const std::string memory = readMemory(d.path(), now);
  // The 16384 bytes are for the long memory file; the extra 1024 leave room for headings, the
  // notice about the cut and the short daily notes.
  EXPECT_LT(memory.size(), 16384u + 1024u);
  EXPECT_NE(memory.find("用户喜欢简洁的周报。"), std::string::npos);
  EXPECT_NE(memory.find("只载入了前 16 KiB"), std::string::npos);
  EXPECT_NE(memory.find("笔记0"), std::string::npos);
  EXPECT_NE(memory.find("笔记2"), std::string::npos);
  EXPECT_EQ(memory.find("笔记3"), std::string::npos);  // older than three days
  // Each line of the big file is ten characters of three bytes and a newline, 31 bytes. 16384 is
  // 528 lines and 16 bytes, so a plain cut there would leave one byte of a character behind.
  EXPECT_EQ(memory.find("\xEF\xBF\xBD"), std::string::npos);  // cut between characters
  const std::string prompt = buildSystemPrompt("", d.path(), {}, {}, now, memory);
  EXPECT_NE(prompt.find("memory/MEMORY.md"), std::string::npos);
  EXPECT_NE(prompt.find("笔记0"), std::string::npos);
}

}  // namespace
}  // namespace zelvo::gateway
