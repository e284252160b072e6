#pragma once
// Reports from the daily entries: a period (本周, 2026-W10, 2026-Q1, a range
// …), its working days by China's calendar, the items grouped by project,
// and the working days without an entry.

#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/json_record.hpp"
#include "skills/worklog/calendar.hpp"
#include "skills/worklog/dates.hpp"

namespace zelvo::worklog {

struct Period {
  Date start, end;
  std::string label;  // "2026年第10周", "2026年3月", "2026年第一季度", …
  std::string title;  // "2026年第10周工作周报（3月2日—3月8日）", …
};

// 本周, 上周, 本月, 上月, 本季度, 上季度, 今年, 去年; 2026-W10, 2026-03,
// 2026-Q1, 2026-H1, 2026; 2026-03-01..2026-03-15. Relative ones from today.
Result<Period> parsePeriod(std::string_view text, const Date& today);

// A project of the report: its name and the keywords that put an item in it.
struct ProjectQuery {
  std::string label;
  std::vector<std::string> keywords;
};
// "名称=关键词1,关键词2" or "名称" (the name is its keyword).
Result<std::vector<ProjectQuery>> parseProjectQueries(const std::vector<std::string>& values);

struct ReportItem {
  std::string date, text;
  static constexpr std::string_view kJsonName = "ReportItem";
  static constexpr auto jsonFields() {
    return std::make_tuple(json::field("date", &ReportItem::date), json::field("text", &ReportItem::text));
  }
};

struct ReportProject {
  std::string name;
  int64_t count = 0;
  std::vector<ReportItem> items;
  static constexpr std::string_view kJsonName = "ReportProject";
  static constexpr auto jsonFields() {
    return std::make_tuple(json::field("name", &ReportProject::name), json::field("count", &ReportProject::count),
                           json::field("items", &ReportProject::items));
  }
};

struct ReportPeriod {
  std::string start, end, label;
  static constexpr std::string_view kJsonName = "ReportPeriod";
  static constexpr auto jsonFields() {
    return std::make_tuple(json::field("start", &ReportPeriod::start), json::field("end", &ReportPeriod::end),
                           json::field("label", &ReportPeriod::label));
  }
};

struct ReportPayload {
  ReportPeriod period;
  int64_t workingDays = 0, recordedDays = 0;
  std::vector<std::string> missingDays;
  std::vector<ReportProject> projects;
  int64_t itemCount = 0;
  std::string title;
  std::vector<std::string> notes;  // years whose holidays are not known
  std::string output;              // the DOCX written, with --format docx
  std::string markdown;            // the report itself (not in the JSON)
  static constexpr std::string_view kJsonName = "ReportPayload";
  static constexpr auto jsonFields() {
    using json::field;
    return std::make_tuple(field("period", &ReportPayload::period), field("working_days", &ReportPayload::workingDays),
                           field("recorded_days", &ReportPayload::recordedDays),
                           field("missing_days", &ReportPayload::missingDays), field("projects", &ReportPayload::projects),
                           field("item_count", &ReportPayload::itemCount), field("title", &ReportPayload::title),
                           field("notes", &ReportPayload::notes, json::Omit::Empty),
                           field("output", &ReportPayload::output, json::Omit::Empty));
  }
};

// The report of the period over the year files in logDir; `today` bounds the
// days that count as missing (days still ahead are not).
Result<ReportPayload> buildReport(const std::string& logDir, const Period& period,
                                  const std::vector<ProjectQuery>& projects, const WorkCalendar& calendar,
                                  const Date& today);

// The report as a 周报 is written, in Markdown ("# title" first).
std::string reportMarkdown(const ReportPayload& report, const Period& period);

// The report written to out as Markdown or JSON (the same text as above and
// as json::marshal), with its items passed through files of one project each
// instead of memory: a report over years of logs keeps memory flat.
Status writeReport(const std::string& logDir, const Period& period, const std::vector<ProjectQuery>& projects,
                   const WorkCalendar& calendar, const Date& today, bool asJson, std::FILE* out);

}  // namespace zelvo::worklog
