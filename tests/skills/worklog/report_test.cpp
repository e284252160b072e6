#include "skills/worklog/report.hpp"

#include <gtest/gtest.h>

#include "core/json_record.hpp"
#include "core/json_value.hpp"
#include "platform/fs.hpp"
#include "skills/worklog/worklog.hpp"
#include "skills/worklog/year_file.hpp"
#include "support/temp_dir.hpp"

namespace zelvo::worklog {
namespace {

Date day(const char* iso) { return *parseISODate(iso); }

TEST(WorklogReport, PeriodsForAFixedToday) {
  const Date wednesday = day("2026-03-04");
  struct Case {
    const char* text;
    Date today;
    const char *start, *end, *title;
  } cases[] = {
      {"本周", wednesday, "2026-03-02", "2026-03-08", "2026年第10周工作周报（3月2日—3月8日）"},
      {"上周", wednesday, "2026-02-23", "2026-03-01", "2026年第9周工作周报（2月23日—3月1日）"},
      {"本月", wednesday, "2026-03-01", "2026-03-31", "2026年3月工作月报"},
      {"上月", day("2026-01-15"), "2025-12-01", "2025-12-31", "2025年12月工作月报"},
      {"本季度", wednesday, "2026-01-01", "2026-03-31", "2026年第一季度工作季报"},
      {"上季度", wednesday, "2025-10-01", "2025-12-31", "2025年第四季度工作季报"},
      {"今年", wednesday, "2026-01-01", "2026-12-31", "2026年度工作总结"},
      {"去年", wednesday, "2025-01-01", "2025-12-31", "2025年度工作总结"},
      {"2026-W10", wednesday, "2026-03-02", "2026-03-08", "2026年第10周工作周报（3月2日—3月8日）"},
      // An ISO week across the year's end belongs to the year of its Thursday.
      {"2026-W01", wednesday, "2025-12-29", "2026-01-04", "2026年第1周工作周报（2025年12月29日—2026年1月4日）"},
      {"本周", day("2027-01-01"), "2026-12-28", "2027-01-03", "2026年第53周工作周报（2026年12月28日—2027年1月3日）"},
      {"2026-03", wednesday, "2026-03-01", "2026-03-31", "2026年3月工作月报"},
      {"2024-02", wednesday, "2024-02-01", "2024-02-29", "2024年2月工作月报"},
      {"2026-Q4", wednesday, "2026-10-01", "2026-12-31", "2026年第四季度工作季报"},
      {"2026-H2", wednesday, "2026-07-01", "2026-12-31", "2026年下半年工作总结"},
      {"2026", wednesday, "2026-01-01", "2026-12-31", "2026年度工作总结"},
      {"2026-03-01..2026-03-15", wednesday, "2026-03-01", "2026-03-15", "工作报告（2026年3月1日—3月15日）"},
  };
  for (const auto& c : cases) {
    auto p = parsePeriod(c.text, c.today);
    ASSERT_TRUE(p) << c.text << ": " << p.error().message();
    EXPECT_EQ(dayISO(p->start), c.start) << c.text;
    EXPECT_EQ(dayISO(p->end), c.end) << c.text;
    EXPECT_EQ(p->title, c.title) << c.text;
  }
  for (const char* bad : {"", "下下周", "2026-W54", "2025-W53", "2026-Q5", "2026-H3", "2026-13", "2026-3", "26",
                          "2026-03-15..2026-03-01", "2026-03-01..", "0999"}) {
    auto p = parsePeriod(bad, wednesday);
    ASSERT_FALSE(p) << bad;
    EXPECT_NE(p.error().message().find("expected 本周, 上周"), std::string::npos) << p.error().message();
  }
}

TEST(WorklogReport, SpokenDates) {
  const Date monday = day("2026-03-09");
  struct Case {
    const char *text, *want;
  } cases[] = {{"今天", "2026-03-09"}, {"昨天", "2026-03-08"}, {"前天", "2026-03-07"}, {"明天", "2026-03-10"},
               {"上周五", "2026-03-06"}, {"本周一", "2026-03-09"}, {"本周日", "2026-03-15"}, {"下周三", "2026-03-18"},
               {"3月5日", "2026-03-05"}, {"12月31号", "2026-12-31"}, {"2025年2月28日", "2025-02-28"},
               {" 昨天 ", "2026-03-08"}, {"2026-01-02", "2026-01-02"}};
  for (const auto& c : cases) {
    auto d = parseSpokenDate(c.text, monday);
    ASSERT_TRUE(d) << c.text << ": " << d.error().message();
    EXPECT_EQ(dayISO(*d), c.want) << c.text;
  }
  for (const char* bad : {"2月30日", "13月1日", "上周八", "3月5", "yesterday", "2026-02-30", " 2026-01-02"}) {
    auto d = parseSpokenDate(bad, monday);
    ASSERT_FALSE(d) << bad;
    EXPECT_NE(d.error().message().find("expected YYYY-MM-DD"), std::string::npos);
  }
}

TEST(WorklogReport, CalendarDataAndUserFiles) {
  WorkCalendar c = WorkCalendar::builtin();
  for (int64_t y = 2020; y <= 2026; ++y) EXPECT_TRUE(c.knows(y)) << y;
  EXPECT_FALSE(c.knows(2031));
  EXPECT_FALSE(c.isWorkingDay(day("2026-10-01")));  // 国庆节, a Thursday
  EXPECT_TRUE(c.isWorkingDay(day("2026-02-14")));   // 春节调休, a Saturday
  EXPECT_FALSE(c.isWorkingDay(day("2026-02-21")));  // a Saturday
  EXPECT_TRUE(c.isWorkingDay(day("2026-03-04")));
  EXPECT_TRUE(c.isWorkingDay(day("2031-01-01")));   // unknown year: weekdays work

  ASSERT_TRUE(c.add("\xEF\xBB\xBF# ours\n2031-01-01 休 元旦\n\n2031-01-04..2031-01-05 班  补班 # comment\n", "mine.txt"));
  EXPECT_TRUE(c.knows(2031));
  EXPECT_FALSE(c.isWorkingDay(day("2031-01-01")));
  EXPECT_TRUE(c.isWorkingDay(day("2031-01-05")));  // a Sunday
  struct Bad {
    const char *text, *message;
  } bad[] = {{"2031-01-01\n", "mine.txt line 1: no 休 or 班"},
             {"\n2031-01-01 放\n", "mine.txt line 2: \"放\" is neither 休 nor 班"},
             {"2031-02-30 休\n", "mine.txt line 1: invalid date: 2031-02-30"},
             {"2031-01-05..2031-01-01 班\n", "mine.txt line 1: the range ends before it starts"}};
  for (const auto& b : bad) {
    auto st = WorkCalendar::builtin().add(b.text, "mine.txt");
    ASSERT_FALSE(st) << b.text;
    EXPECT_EQ(st.error().message().rfind(b.message, 0), 0u) << st.error().message();
  }
}

// The items of a period by project (first project whose keyword an item
// holds; the rest under 其他), and the working days without an entry with a
// holiday file that takes a weekday off and puts a Saturday on.
TEST(WorklogReport, GroupsItemsAndFindsMissingWorkingDays) {
  test::TempDir dir;
  const std::string logDir = dir.path();
  YearData data = emptyYear();
  data.month(3)["2026-03-02"] = {"甲项目接口设计", "参加周例会"};
  data.month(3)["2026-03-03"] = {"乙项目评审", "甲项目联调"};
  data.month(3)["2026-03-07"] = {"加班处理甲项目上线"};
  data.month(3)["2026-03-10"] = {"下周的事"};
  ASSERT_TRUE(saveYear(logDir, 2026, data));
  WorkCalendar calendar = WorkCalendar::builtin();
  ASSERT_TRUE(calendar.add("2026-03-05 休 公司活动\n2026-03-07 班 调班\n", "holidays.txt"));
  auto period = parsePeriod("2026-W10", day("2026-03-09"));
  ASSERT_TRUE(period);
  auto queries = parseProjectQueries({"甲=甲项目", "乙=乙项目,评审"});
  ASSERT_TRUE(queries);
  auto r = buildReport(logDir, *period, *queries, calendar, day("2026-03-09"));
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->workingDays, 5);  // Monday to Friday, less Thursday, plus Saturday
  EXPECT_EQ(r->recordedDays, 3);
  EXPECT_EQ(r->missingDays, (std::vector<std::string>{"2026-03-04", "2026-03-06"}));
  ASSERT_EQ(r->projects.size(), 3u);
  EXPECT_EQ(r->projects[0].name, "甲");
  EXPECT_EQ(r->projects[0].count, 3);
  EXPECT_EQ(r->projects[0].items.back().date, "2026-03-07");
  EXPECT_EQ(r->projects[1].name, "乙");
  EXPECT_EQ(r->projects[1].items.size(), 1u);
  EXPECT_EQ(r->projects[2].name, "其他");
  EXPECT_EQ(r->projects[2].items[0].text, "参加周例会");
  EXPECT_EQ(r->itemCount, 5);
  EXPECT_TRUE(r->notes.empty());
  // Days still ahead are not missing.
  auto early = buildReport(logDir, *period, *queries, calendar, day("2026-03-03"));
  ASSERT_TRUE(early);
  EXPECT_TRUE(early->missingDays.empty());
  // A year without holiday data: weekdays count, and the report says so.
  auto later = buildReport(logDir, *parsePeriod("2031-W02", day("2031-01-01")), {}, WorkCalendar::builtin(), day("2031-12-31"));
  ASSERT_TRUE(later);
  EXPECT_EQ(later->workingDays, 5);
  EXPECT_EQ(later->missingDays.size(), 5u);
  ASSERT_EQ(later->notes.size(), 1u);
  EXPECT_EQ(later->notes[0].rfind("2031年的法定节假日未收录", 0), 0u);
}

// The report streamed through per-project files is the text the in-memory
// report gives, JSON and Markdown, several years, escapes, an empty project,
// and a hand-edited year file whose days are out of order.
TEST(WorklogReport, StreamedReportEqualsTheWholeOne) {
  test::TempDir dir;
  const std::string logDir = dir.path();
  YearData y25 = emptyYear(), y26 = emptyYear();
  y25.month(12)["2025-12-30"] = {"甲项目 \"收尾\" <b>&", "其他事"};
  y26.month(1)["2026-01-02"] = {"乙项目评审", "甲项目\\路径"};
  y26.month(3)["2026-03-02"] = {"甲项目接口设计"};
  ASSERT_TRUE(saveYear(logDir, 2025, y25));
  ASSERT_TRUE(saveYear(logDir, 2026, y26));
  const WorkCalendar calendar = WorkCalendar::builtin();
  const Date today = day("2026-03-09");
  auto check = [&](const char* periodText, std::vector<std::string> specs) {
    auto period = parsePeriod(periodText, today);
    ASSERT_TRUE(period);
    auto queries = parseProjectQueries(specs);
    ASSERT_TRUE(queries);
    auto whole = buildReport(logDir, *period, *queries, calendar, today);
    ASSERT_TRUE(whole);
    for (bool asJson : {true, false}) {
      test::ScratchFile out;
      ASSERT_TRUE(writeReport(logDir, *period, *queries, calendar, today, asJson, out));
      const std::string text = out.text();
      EXPECT_EQ(text, asJson ? json::marshal(*whole) + "\n" : reportMarkdown(*whole, *period)) << periodText;
    }
  };
  check("2025-12-01..2026-03-31", {"甲=甲项目", "乙=乙项目", "丙=丙项目"});
  check("2026-W10", {});
  check("2026-W12", {"甲=甲项目"});  // nothing recorded
  // Days out of order in the file: the report still lists them by date.
  ASSERT_TRUE(fs::writeFileAtomic(logDir + "/2027.md",
                                  "# 2027年\n\n- ## 2027年1月\n- ### 2027年1月5日 周二\n    - 甲项目晚\n"
                                  "- ### 2027年1月4日 周一\n    - 甲项目早\n",
                                  0644));
  check("2027-01", {"甲=甲项目"});
  auto text = cmdReport(logDir, {"--period", "2027-01", "--project", "甲=甲项目"});
  ASSERT_TRUE(text);
  EXPECT_LT(text->find("甲项目早"), text->find("甲项目晚"));
}

TEST(WorklogReport, CommandWritesMarkdownJsonAndDocx) {
  test::TempDir dir;
  const std::string logDir = dir.path();
  YearData data = emptyYear();
  data.month(3)["2026-03-02"] = {"甲项目接口设计"};
  ASSERT_TRUE(saveYear(logDir, 2026, data));
  auto md = cmdReport(logDir, {"--period", "2026-W10"});
  ASSERT_TRUE(md) << md.error().message();
  EXPECT_EQ(md->rfind("# 2026年第10周工作周报（3月2日—3月8日）\n", 0), 0u);
  for (const char* part : {"## 一、本期完成工作", "- 3月2日（周一）：甲项目接口设计", "## 二、未记录的工作日",
                           "- 3月3日（周二）", "## 三、下期计划\n\n- \n"}) {
    EXPECT_NE(md->find(part), std::string::npos) << part;
  }
  auto js = cmdReport(logDir, {"--period", "2026-W10", "--project", "甲=甲项目", "--json"});
  ASSERT_TRUE(js);
  auto v = json::parse(*js);
  ASSERT_TRUE(v);
  EXPECT_EQ(v->keys, (std::vector<std::string>{"period", "working_days", "recorded_days", "missing_days", "projects",
                                            "item_count", "title"}));
  EXPECT_EQ(v->find("projects")->items[0].find("items")->items[0].stringAt("text"), "甲项目接口设计");

  const std::string out = logDir + "/周报.docx";
  auto docx = cmdReport(logDir, {"--period", "2026-W10", "--format", "docx", "--output", out});
  ASSERT_TRUE(docx) << docx.error().message();
  auto bytes = fs::readFile(out);
  ASSERT_TRUE(bytes);
  EXPECT_EQ(bytes->substr(0, 2), "PK");
  EXPECT_FALSE(cmdReport(logDir, {"--period", "2026-W10", "--format", "pdf"}));
  EXPECT_FALSE(cmdReport(logDir, {"--period", "2026-W10", "--holidays", logDir + "/missing.txt"}));
}

}  // namespace
}  // namespace zelvo::worklog
