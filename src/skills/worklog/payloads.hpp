/*
 * Defines what the worklog commands report, in a shape that serves both output forms. Each record
 * pairs its JSON names with its members in jsonFields, so a new member needs an entry there to be
 * part of the JSON. renderOutput is the common exit: it marshals the payload or calls the textOf
 * overload for its type.
 */
#pragma once
// Result records of the worklog commands, with their JSON fields and text forms.

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "core/json_record.hpp"

namespace zelvo::worklog {

using json::field;

// exists tells a recorded day from one without an entry. It is false when get finds nothing and
// when delete has taken out the last item, and items is then empty.
struct DayPayload {
  std::string path, date;
  bool exists = false;
  std::vector<std::string> items;
  static constexpr std::string_view kJsonName = "DayPayload";
  static constexpr auto jsonFields() {
    return std::make_tuple(field("path", &DayPayload::path), field("date", &DayPayload::date),
                           field("exists", &DayPayload::exists), field("items", &DayPayload::items));
  }
};

struct MonthDay {
  std::string date;
  std::vector<std::string> items;
  static constexpr std::string_view kJsonName = "MonthDay";
  static constexpr auto jsonFields() {
    return std::make_tuple(field("date", &MonthDay::date), field("items", &MonthDay::items));
  }
};

// count is the number of days listed, not of items; cmdMonth takes it from the size of the day
// list. The text form leaves it out.
struct MonthPayload {
  std::string path;
  int64_t year = 0;
  int64_t month = 0;
  int64_t count = 0;
  std::vector<MonthDay> days;
  static constexpr std::string_view kJsonName = "MonthPayload";
  static constexpr auto jsonFields() {
    return std::make_tuple(field("path", &MonthPayload::path), field("year", &MonthPayload::year),
                           field("month", &MonthPayload::month), field("count", &MonthPayload::count),
                           field("days", &MonthPayload::days));
  }
};

// cmdEnsureYear fills months with 1 to 12 each time, so the list says nothing about where entries
// exist. It appears in the JSON but not in the text.
struct EnsureYearPayload {
  std::string path;
  int64_t year = 0;
  std::vector<int64_t> months;
  static constexpr std::string_view kJsonName = "EnsureYearPayload";
  static constexpr auto jsonFields() {
    return std::make_tuple(field("path", &EnsureYearPayload::path), field("year", &EnsureYearPayload::year),
                           field("months", &EnsureYearPayload::months));
  }
};

// One year file's share of a bulk add, shown in the text form as a single line with its own day
// and item counts.
struct BulkYearPayload {
  std::string path;
  int64_t year = 0, dayCount = 0, itemCount = 0;
  static constexpr std::string_view kJsonName = "BulkYearPayload";
  static constexpr auto jsonFields() {
    return std::make_tuple(field("path", &BulkYearPayload::path), field("year", &BulkYearPayload::year),
                           field("day_count", &BulkYearPayload::dayCount),
                           field("item_count", &BulkYearPayload::itemCount));
  }
};

// The counts here are printed on one line ahead of the per-year lines, which carry counts of their
// own.
struct BulkAddPayload {
  std::string root;
  int64_t dayCount = 0, itemCount = 0;
  std::vector<BulkYearPayload> years;
  static constexpr std::string_view kJsonName = "BulkAddPayload";
  static constexpr auto jsonFields() {
    return std::make_tuple(field("root", &BulkAddPayload::root), field("day_count", &BulkAddPayload::dayCount),
                           field("item_count", &BulkAddPayload::itemCount), field("years", &BulkAddPayload::years));
  }
};

// Holds the day's items next to those that matched, so a JSON reader can see a hit in its context.
struct SearchMatch {
  std::string date;
  std::vector<std::string> items, matchedItems;
  static constexpr std::string_view kJsonName = "SearchMatch";
  static constexpr auto jsonFields() {
    return std::make_tuple(field("date", &SearchMatch::date), field("items", &SearchMatch::items),
                           field("matched_items", &SearchMatch::matchedItems));
  }
};

// The text form uses path, keyword and matches. The year, the month, the count and the truncated
// flag reach the caller through JSON alone.
struct SearchPayload {
  std::string path;
  int64_t year = 0;
  std::optional<int64_t> month;
  std::string keyword;
  int64_t count = 0;
  bool truncated = false;
  std::vector<SearchMatch> matches;
  static constexpr std::string_view kJsonName = "SearchPayload";
  static constexpr auto jsonFields() {
    return std::make_tuple(field("path", &SearchPayload::path), field("year", &SearchPayload::year),
                           field("month", &SearchPayload::month), field("keyword", &SearchPayload::keyword),
                           field("count", &SearchPayload::count), field("truncated", &SearchPayload::truncated),
                           field("matches", &SearchPayload::matches));
  }
};

// The two lists stand in the opposite order to SearchMatch, matchedItems first. They have the same
// type, so a positional initialiser copied from one struct to the other would compile and swap
// them.
struct ProjectDay {
  std::string date;
  std::vector<std::string> matchedItems, items;
  static constexpr std::string_view kJsonName = "ProjectDay";
  static constexpr auto jsonFields() {
    return std::make_tuple(field("date", &ProjectDay::date), field("matched_items", &ProjectDay::matchedItems),
                           field("items", &ProjectDay::items));
  }
};

// One project's share of a summary. truncated means that days does not show everything, and the
// text form then ends the project with a marker line. keywords appears in the JSON only.
struct ProjectSummary {
  std::string project;
  std::vector<std::string> keywords;
  int64_t dayCount = 0, itemCount = 0;
  bool truncated = false;
  std::vector<ProjectDay> days;
  static constexpr std::string_view kJsonName = "ProjectSummary";
  static constexpr auto jsonFields() {
    return std::make_tuple(field("project", &ProjectSummary::project), field("keywords", &ProjectSummary::keywords),
                           field("day_count", &ProjectSummary::dayCount),
                           field("item_count", &ProjectSummary::itemCount),
                           field("truncated", &ProjectSummary::truncated), field("days", &ProjectSummary::days));
  }
};

// An empty month means that the summary is for the year as a whole, and the text heading then
// shows the year alone.
struct ProjectSummaryPayload {
  std::string path;
  int64_t year = 0;
  std::optional<int64_t> month;
  std::vector<ProjectSummary> projects;
  static constexpr std::string_view kJsonName = "ProjectSummaryPayload";
  static constexpr auto jsonFields() {
    return std::make_tuple(field("path", &ProjectSummaryPayload::path), field("year", &ProjectSummaryPayload::year),
                           field("month", &ProjectSummaryPayload::month),
                           field("projects", &ProjectSummaryPayload::projects));
  }
};

// Plain-text forms (without --json).
std::string textOf(const DayPayload& p);
std::string textOf(const MonthPayload& p);
std::string textOf(const EnsureYearPayload& p);
std::string textOf(const BulkAddPayload& p);
std::string textOf(const SearchPayload& p);
std::string textOf(const ProjectSummaryPayload& p);

// The result on standard output: JSON plus a line feed, or the text form.
template <class P>
std::string renderOutput(const P& payload, bool asJson) {
  // Both branches are compiled for each payload type, so a payload without a textOf overload does
  // not build even if it is printed as JSON only.
  if (asJson) return json::marshal(payload) + "\n";
  return textOf(payload);
}

}  // namespace zelvo::worklog
