/*
 * Pins the on-disk format of the yearly worklog: one Markdown file per year, read leniently and
 * written in a single canonical form. The tests write text into a fresh temporary directory, load
 * it into per-month data keyed by ISO date, save it again and compare exact bytes or exact error
 * messages. Date normalisation comes first because the reader leans on it for day headers such as
 * 30 February. The later tests cover the scanning reads, which may finish before the end of the
 * file.
 */
#include "skills/worklog/year_file.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "core/os.hpp"
#include "support/temp_dir.hpp"

namespace zelvo::worklog {
namespace {

using test::TempDir;

// Saved files start with this UTF-8 byte-order mark, so byte-exact expectations have to include
// it.
const std::string kBOM = "\xEF\xBB\xBF";

// Builds the tail of an expected file: bare month headers up to December, a blank line between
// them and none after the last. From month 2 that gives 11 headers and 10 blank lines. Months
// without entries still get a header in canonical form.
std::string canonicalEmptyMonths(int from, int year) {
  std::string out;
  for (int m = from; m <= 12; ++m) {
    out += "- ## " + std::to_string(year) + "年" + std::to_string(m) + "月\n";
    if (m != 12) out += "\n";
  }
  return out;
}

TEST(Dates, NormaliseParseAndWeekday) {
  // Out-of-range parts carry over instead of failing. February 2026 has 28 days, so day 30 lies
  // two days past its end and becomes 2 March.
  EXPECT_EQ(newDay(2026, 2, 30), (Date{2026, 3, 2}));
  EXPECT_EQ(newDay(2026, 13, 1), (Date{2027, 1, 1}));
  // Zero steps backwards: day 0 is the last day of the previous month, and month 0 is December of
  // the previous year.
  EXPECT_EQ(newDay(2026, 1, 0), (Date{2025, 12, 31}));
  EXPECT_EQ(newDay(2026, 0, 5), (Date{2025, 12, 5}));
  EXPECT_EQ(newDay(2024, 2, 29), (Date{2024, 2, 29}));
  EXPECT_EQ(dayISO(Date{2026, 1, 5}), "2026-01-05");
  // Parsing is strict where newDay is forgiving: fixed digit widths, dashes only, no surrounding
  // space, and a day that exists. 2025-02-29 fails because 2025 is not a leap year, while
  // 2024-02-29 passes below.
  for (const char* bad : {"2026-1-05", "2026-02-30", "2025-02-29", "2026/01/05", " 2026-01-05", "2026-00-10",
                          "2026-01-00", "20260105", "2026-01-05 "}) {
    auto d = parseISODate(bad);
    ASSERT_FALSE(d) << bad;
    EXPECT_EQ(d.error().message(), std::string("invalid date: ") + bad + ". expected YYYY-MM-DD");
  }
  EXPECT_EQ(*parseISODate("2024-02-29"), (Date{2024, 2, 29}));
  EXPECT_EQ(weekdayCN(Date{2026, 1, 5}), "周一");
  EXPECT_EQ(weekdayCN(Date{2026, 1, 4}), "周日");
  EXPECT_EQ(weekdayCN(Date{1970, 1, 1}), "周四");
  // Year 1000 is the lowest year the worklog accepts, so the weekday arithmetic has to hold that
  // far back, well before 1970.
  EXPECT_EQ(weekdayCN(Date{1000, 1, 1}), "周三");
}

TEST(YearFile, CanonicalTextOfTheExample) {
  TempDir d;
  YearData data = emptyYear();
  data.month(1)["2026-01-05"] = {"整理周报", "更新项目状态"};
  auto path = saveYear(d.path(), 2026, data);
  ASSERT_TRUE(path) << path.error().message();
  EXPECT_EQ(*path, d / "2026.md");
  // The weekday is not part of the stored data. It is worked out from the key, and 5 January 2026
  // is a Monday.
  const std::string want = kBOM +
                           "# 2026年\n"
                           "\n"
                           "- ## 2026年1月\n"
                           "- ### 2026年1月5日 周一\n"
                           "    - 整理周报\n"
                           "    - 更新项目状态\n"
                           "\n" +
                           canonicalEmptyMonths(2, 2026);
  EXPECT_EQ(test::readText(*path), want);
  if (platform::kOsName != "windows") {
    EXPECT_EQ(test::fileMode(*path), 0644u);  // no such bits there
  }
}

TEST(YearFile, LenientFileRoundTripsToCanonicalForm) {
  TempDir d;
  // CRLF, "> " month headers, a tab in the item indent, 周天, a byte-order
  // mark mid-file, a wrong weekday, an empty day, months out of order, a
  // repeated date and 30 February.
  test::writeText(d / "2026.md",
                  kBOM + "# 2026年  \r\n\r\n"
                  "> ## 2026年3月\r\n"
                  "- ###  2026年3月1日 周天\r\n"
                  "\t   - 三月一日   \r\n" +
                  kBOM + "- ### 2026年3月9日 周五\r\n"
                  "- ## 2026年02月\r\n"
                  "- ### 2026年2月30日 周一\r\n"
                  "    - 二月三十日\r\n"
                  "- ### 2026年02月03日 周二\r\n"
                  "    - 先\r\n"
                  "- ### 2026年2月3日 周二\r\n"
                  "    - 后\r\n"
                  "   \u3000\r\n");
  auto data = loadYear(d.path(), 2026);
  ASSERT_TRUE(data) << data.error().message();
  // 周天 is accepted as another word for Sunday, and the spaces after the item text are dropped.
  EXPECT_EQ(data->month(3)["2026-03-01"], (ItemList{"三月一日"}));
  EXPECT_EQ(data->month(3)["2026-03-09"], ItemList{});
  // The day header stood under February, but its date normalises to 2 March, so the item is filed
  // under March.
  EXPECT_EQ(data->month(3)["2026-03-02"], (ItemList{"二月三十日"}));
  // Two headers for one date, one with padded zeros and one without, merge into a single list in
  // file order.
  EXPECT_EQ(data->month(2)["2026-02-03"], (ItemList{"先", "后"}));
  // Only 3 February remains here, which shows that the 30 February entry moved and was not copied.
  EXPECT_EQ(data->month(2).size(), 1u);

  ASSERT_TRUE(saveYear(d.path(), 2026, *data));
  const std::string first = test::readText(d / "2026.md");
  // Saving sorts months and days, keeps the day without items and recomputes weekdays: 9 March was
  // labelled 周五 in the input and comes out as 周一.
  EXPECT_NE(first.find("- ## 2026年2月\n- ### 2026年2月3日 周二\n    - 先\n    - 后\n\n- ## 2026年3月\n"
                       "- ### 2026年3月1日 周日\n    - 三月一日\n- ### 2026年3月2日 周一\n    - 二月三十日\n"
                       "- ### 2026年3月9日 周一\n\n"),
            std::string::npos)
      << first;
  auto again = loadYear(d.path(), 2026);
  ASSERT_TRUE(again);
  // Canonical text is a fixed point: loading it gives equal data, and saving that gives the same
  // bytes. Without this, repeated saves would keep changing the file.
  EXPECT_EQ(again->months, data->months);
  ASSERT_TRUE(saveYear(d.path(), 2026, *again));
  EXPECT_EQ(test::readText(d / "2026.md"), first);
}

TEST(YearFile, MissingOrBlankFileIsAnEmptyYear) {
  TempDir d;
  auto none = loadYear(d.path(), 2026);
  ASSERT_TRUE(none);
  EXPECT_EQ(none->months, emptyYear().months);
  // A file of only whitespace counts as an empty year, although a file with content but no title
  // is an error.
  test::writeText(d / "2026.md", "\n  \n\t\n");
  auto blank = loadYear(d.path(), 2026);
  ASSERT_TRUE(blank);
  // The rendered text carries no byte-order mark, unlike the saved file.
  EXPECT_EQ(*renderYear(2026, *blank), "# 2026年\n\n" + canonicalEmptyMonths(1, 2026));
}

TEST(YearFile, ReaderErrors) {
  struct Case {
    const char* name;
    std::string text;
    std::string error;  // "%p" stands for the file path
  } cases[] = {
      {"month header without dash", "# 2026年\n## 2026年1月\n", "unsupported worklog format at line 2: ## 2026年1月"},
      {"item with two spaces", "# 2026年\n- ## 2026年1月\n- ### 2026年1月5日 周一\n  - x\n",
       "unsupported worklog format at line 4:   - x"},
      {"nested item with eight spaces", "# 2026年\n- ## 2026年1月\n- ### 2026年1月5日 周一\n        - x\n",
       "unsupported worklog format at line 4:         - x"},
      {"day before any month", "# 2026年\n\n- ### 2026年1月5日 周一\n",
       "day header outside matching month at line 3: - ### 2026年1月5日 周一"},
      {"day under another month", "# 2026年\n- ## 2026年2月\n- ### 2026年1月5日 周一\n",
       "day header outside matching month at line 3: - ### 2026年1月5日 周一"},
      {"item under a month header", "# 2026年\n- ## 2026年1月\n    - x\n",
       "unsupported worklog format at line 3:     - x"},
      {"title of another year", "# 2025年\n", "unexpected year title in %p: 2025"},
      {"month of another year", "# 2026年\n- ## 2025年1月\n", "unexpected month header in %p: - ## 2025年1月"},
      {"day of another year", "# 2026年\n- ## 2026年1月\n- ### 2025年1月5日 周日\n",
       "unexpected day header in %p: - ### 2025年1月5日 周日"},
      {"missing title", "- ## 2026年1月\n- ### 2026年1月5日 周一\n", "missing year title in %p"},
      {"bad weekday word", "# 2026年\n- ## 2026年1月\n- ### 2026年1月5日 周八\n",
       "unsupported worklog format at line 3: - ### 2026年1月5日 周八"},
      {"month 13 day", "# 2026年\n- ## 2026年13月\n- ### 2026年13月1日 周五\n",
       "day header date outside year 2026 at line 3: - ### 2026年13月1日 周五"},
      {"32 December", "# 2026年\n- ## 2026年12月\n- ### 2026年12月32日 周五\n",
       "day header date outside year 2026 at line 3: - ### 2026年12月32日 周五"},
      {"day 0 of January", "# 2026年\n- ## 2026年1月\n- ### 2026年1月0日 周三\n",
       "day header date outside year 2026 at line 3: - ### 2026年1月0日 周三"},
      {"month 0", "# 2026年\n- ## 2026年0月\n- ### 2026年0月5日 周三\n",
       "day header date outside year 2026 at line 3: - ### 2026年0月5日 周三"},
      {"plain text", "# 2026年\nhello\n", "unsupported worklog format at line 2: hello"},
  };
  for (const auto& c : cases) {
    TempDir d;
    test::writeText(d / "2026.md", c.text);
    auto data = loadYear(d.path(), 2026);
    ASSERT_FALSE(data) << c.name;
    std::string want = c.error;
    // The path differs for each temporary directory, so it is filled in only now.
    if (auto p = want.find("%p"); p != std::string::npos) want.replace(p, 2, d / "2026.md");
    EXPECT_EQ(data.error().message(), want) << c.name;
  }
}

// The missing title is reported only after the callback has seen the day. A caller that acts on
// days as they arrive must therefore still check the final result before relying on them.
TEST(YearFile, MissingTitleFailsAfterVisitingTheDays) {
  TempDir d;
  test::writeText(d / "2026.md", "- ## 2026年1月\n- ### 2026年1月5日 周一\n    - a\n");
  int visited = 0;
  auto st = scanYearEntries(d / "2026.md", 2026, [&](const Date&, ItemList&&) -> Result<ScanAction> {
    ++visited;
    return ScanAction::Continue;
  });
  EXPECT_FALSE(st);
  EXPECT_EQ(visited, 1);
}

TEST(YearFile, TargetedReadsStopAtLaterMonths) {
  TempDir d;
  test::writeText(d / "2026.md",
                  "# 2026年\n- ## 2026年1月\n- ### 2026年1月5日 周一\n    - first\n"
                  "- ### 2026年1月5日 周一\n    - second\n"
                  "- ## 2026年3月\n- ### 2026年3月1日 周日\n"
                  "- ## 2026年1月\n- ### 2026年1月9日 周五\n    - hidden behind March\n");
  auto day = readDayEntry(d.path(), Date{2026, 1, 5});
  ASSERT_TRUE(day);
  ASSERT_TRUE(day->has_value());
  // A single-day read returns the first section for the date and does not merge the second, unlike
  // loadYear.
  EXPECT_EQ((*day)->items, ItemList{"first"});
  auto month = readMonthEntries(d.path(), 2026, 1);
  ASSERT_TRUE(month);
  // A month read keeps repeated dates as separate entries, in file order.
  ASSERT_EQ(month->size(), 2u);
  EXPECT_EQ((*month)[1].items, ItemList{"second"});
  // The second January block comes after a March header, where a search for January has already
  // given up. The result is a success holding no entry, not an error.
  auto hidden = readDayEntry(d.path(), Date{2026, 1, 9});
  ASSERT_TRUE(hidden);
  EXPECT_FALSE(hidden->has_value());
  // A later error in the file is never reached by a read that stopped early.
  test::writeText(d / "2027.md", "# 2027年\n- ## 2027年1月\n- ### 2027年1月1日 周五\n- ## 2027年2月\nbroken\n");
  EXPECT_TRUE(readDayEntry(d.path(), Date{2027, 1, 1}));
}

TEST(YearFile, OverlongLineAndYearRange) {
  TempDir d;
  // 4 << 20 is 4194304 bytes, so this line passes the 4 MiB limit by ten.
  test::writeText(d / "2026.md", "# 2026年\n" + std::string((4 << 20) + 10, 'x') + "\n");
  auto data = loadYear(d.path(), 2026);
  ASSERT_FALSE(data);
  EXPECT_EQ(data.error().message(), "read " + (d / "2026.md") + ": line longer than 4 MiB");
  // Both ends of the year range are tested just outside it, once through loading and once through
  // saving.
  EXPECT_EQ(loadYear(d.path(), 999).error().message(), "year 999 is outside 1000 to 9999");
  EXPECT_EQ(saveYear(d.path(), 10000, emptyYear()).error().message(), "year 10000 is outside 1000 to 9999");
  // The refused save must not leave a file behind.
  EXPECT_FALSE(std::filesystem::exists(d / "10000.md"));
}

}  // namespace
}  // namespace zelvo::worklog
