#pragma once
// The year log file: one Markdown file per year, read leniently line by line
// and always written back in canonical form.

#include <array>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "platform/fs.hpp"
#include "skills/worklog/dates.hpp"

namespace zelvo::worklog {

using ItemList = std::vector<std::string>;
// Date text "YYYY-MM-DD" to the items of that day.
using MonthTable = std::map<std::string, ItemList>;

struct YearData {
  std::array<MonthTable, 12> months;  // index 0 is January
  MonthTable& month(int m) { return months[static_cast<size_t>(m - 1)]; }
  const MonthTable& month(int m) const { return months[static_cast<size_t>(m - 1)]; }
};

struct DayEntry {
  Date date;
  ItemList items;
};

inline YearData emptyYear() { return {}; }

std::string yearPath(std::string_view logDir, int64_t year);

enum class ScanAction { Continue, Stop };
// Called once per day header, in file order, after the day's last item.
using DayVisitor = std::function<Result<ScanAction>(const Date& day, ItemList&& items)>;

// Streams the year file. A missing file is an empty year. Stop ends the
// scan successfully; a visitor error ends it with that error.
Status scanYearEntries(const std::string& path, int64_t year, const DayVisitor& visit);

// The whole year; a date found more than once collects all its items in
// file order.
Result<YearData> loadYear(std::string_view logDir, int64_t year);
// Writes the canonical text with a byte-order mark; returns the path.
Result<std::string> saveYear(std::string_view logDir, int64_t year, const YearData& data);
Result<std::string> renderYear(int64_t year, const YearData& data);

// Guards a read-change-write of the year file against other processes
// (creates the log directory for the lock).
Result<fs::FileLock> lockYearFile(std::string_view logDir, int64_t year);

// The first day equal to date, stopping at the first later month.
Result<std::optional<DayEntry>> readDayEntry(std::string_view logDir, const Date& date);
// Every day of the month in file order, stopping at the first later month.
Result<std::vector<DayEntry>> readMonthEntries(std::string_view logDir, int64_t year, int month);

}  // namespace zelvo::worklog
