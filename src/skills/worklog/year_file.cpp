/*
 * Turns a year's Markdown log into days with items and back. Reading goes through scanYearEntries,
 * which classifies the lines and hands finished days to a visitor; loadYear gathers them all,
 * while readDayEntry and readMonthEntries stop early. Writing goes through saveYear, which puts
 * the text from renderYear in place of the old file. Both directions share the line shapes, so a
 * change in renderYear needs a parser that accepts it. Neither loadYear nor saveYear takes the
 * lock: a caller that loads, changes and saves must hold the one from lockYearFile throughout.
 */
#include "skills/worklog/year_file.hpp"

#include "core/line_reader.hpp"
#include "core/path.hpp"
#include "core/unicode.hpp"
#include "platform/fs.hpp"

namespace zelvo::worklog {

namespace {

constexpr std::string_view kBOM = "\xEF\xBB\xBF";

// A cursor over one line for the few fixed line shapes of the format.
// White space here is ASCII space, tab, CR, LF and form feed.
struct Cursor {
  std::string_view s;
  // Moves only past text that matched, so it never exceeds s.size() and substr in lit cannot
  // throw.
  size_t i = 0;

  static bool space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f'; }
  // A mismatch leaves i where it was, so alternatives can be tried one after another from the same
  // place.
  bool lit(std::string_view t) {
    if (s.substr(i, t.size()) != t) return false;
    i += t.size();
    return true;
  }
  bool spaces1() {
    size_t j = i;
    while (j < s.size() && space(s[j])) ++j;
    if (j == i) return false;
    i = j;
    return true;
  }
  // Optional trailing white space, then the end of the line.
  bool spacesToEnd() {
    while (i < s.size() && space(s[i])) ++i;
    return i == s.size();
  }
  // Between minN and maxN digits, as many as stand there.
  bool digits(size_t minN, size_t maxN, int& out) {
    // Stopping at maxN leaves a further digit for the next lit to reject: in "# 20261年" the year
    // reads 2026, then "1" stands where "年" must be.
    size_t j = i;
    out = 0;
    while (j < s.size() && j - i < maxN && s[j] >= '0' && s[j] <= '9') out = out * 10 + (s[j++] - '0');
    if (j - i < minN) return false;
    i = j;
    return true;
  }
};

// "# 2026年"
bool parseYearTitle(std::string_view line, int& year) {
  Cursor c{line};
  return c.lit("#") && c.spaces1() && c.digits(4, 4, year) && c.lit("年") && c.spacesToEnd();
}

// "- ## 2026年1月" or "> ## 2026年1月"
bool parseMonthHeader(std::string_view line, int& year, int& month) {
  Cursor c{line};
  return (c.lit(">") || c.lit("-")) && c.spaces1() && c.lit("##") && c.spaces1() && c.digits(4, 4, year) &&
         c.lit("年") && c.digits(1, 2, month) && c.lit("月") && c.spacesToEnd();
}

// "- ### 2026年1月5日 周一"
bool parseDayHeader(std::string_view line, int& year, int& month, int& day) {
  Cursor c{line};
  if (!(c.lit("-") && c.spaces1() && c.lit("###") && c.spaces1() && c.digits(4, 4, year) && c.lit("年") &&
        c.digits(1, 2, month) && c.lit("月") && c.digits(1, 2, day) && c.lit("日") && c.spaces1() &&
        c.lit("周"))) {
    return false;
  }
  // Both 日 and 天 are accepted for Sunday. The weekday is not compared with the date; renderYear
  // works it out afresh, so a wrong one disappears on the next save.
  for (std::string_view w : {"一", "二", "三", "四", "五", "六", "日", "天"}) {
    if (c.lit(w)) return c.spacesToEnd();
  }
  return false;
}

// "    - item": exactly four white-space characters, a dash, white space and
// the item text without its trailing white space.
bool parseItemLine(std::string_view line, std::string_view& item) {
  // Six bytes is the least an item can take: four of indent, the dash and one more for
  // textAfterSpaces to judge.
  if (line.size() < 6) return false;
  for (size_t k = 0; k < 4; ++k) {
    if (!Cursor::space(line[k])) return false;
  }
  if (line[4] != '-') return false;
  return text::textAfterSpaces(line.substr(5), item);
}

// ASCII is decided here byte by byte; the first byte of 0x80 or more passes the whole line to the
// Unicode check. An empty line counts as blank, which lets the scan read line[0] without a length
// test.
bool isBlankLine(std::string_view line) {
  for (char c : line) {
    unsigned char u = static_cast<unsigned char>(c);
    if (u >= 0x80) return text::isBlank(line);
    if (!(u == ' ' || (u >= '\t' && u <= '\r'))) return false;
  }
  return true;
}

std::string lineNo(size_t n) { return std::to_string(n); }

}  // namespace

std::string yearPath(std::string_view logDir, int64_t year) {
  return path::join(logDir, std::to_string(year) + ".md");
}

// A day has no end mark, so its items collect until the next header or the end of the file closes
// it.
Status scanYearEntries(const std::string& filePath, int64_t year, const DayVisitor& visit) {
  if (auto st = checkYear(year); !st) return st;
  auto reader = LineReader::open(filePath);
  if (!reader) {
    if (reader.error().is(ErrorKind::NotFound)) return {};
    return reader.error();
  }
  bool sawContent = false, sawTitle = false, dayOpen = false;
  int currentMonth = -1;  // -1: no month header yet
  Date openDate;
  ItemList items;
  size_t lineNumber = 0;

  // Hands the open day to the visitor; true when the scan must end (result in out).
  Status out;
  // On Stop, out is still a success, so the callers' "return out" serves both endings. The items
  // are cleared even after the move, because the visitor may have left them untouched.
  auto closeDay = [&]() -> bool {
    if (!dayOpen) return false;
    dayOpen = false;
    auto action = visit(openDate, std::move(items));
    items.clear();
    if (!action) {
      out = action.error();
      return true;
    }
    return *action == ScanAction::Stop;
  };

  std::string_view line;
  while (true) {
    auto more = reader->next(line);
    if (!more) return more.error();
    if (!*more) break;
    // Stripped before the blank test, so a line holding just the mark is skipped as blank.
    if (line.starts_with(kBOM)) line.remove_prefix(kBOM.size());
    // Blank lines count too, so the numbers in error messages match the file.
    ++lineNumber;
    if (isBlankLine(line)) continue;
    sawContent = true;
    int y = 0, m = 0, d = 0;
    std::string_view item;
    const char first = line[0];
    if (first == '#' && parseYearTitle(line, y)) {
      if (y != year) {
        return Error("unexpected year title in " + filePath + ": " + std::to_string(y), ErrorKind::Invalid);
      }
      if (closeDay()) return out;
      sawTitle = true;
      currentMonth = -1;
    } else if ((first == '-' || first == '>') && parseMonthHeader(line, y, m)) {
      // The open day is handed over before this header's year is checked: a visitor that stops
      // here ends the scan successfully, whatever the header says.
      if (closeDay()) return out;
      if (y != year) {
        return Error("unexpected month header in " + filePath + ": " + std::string(line), ErrorKind::Invalid);
      }
      currentMonth = m;
    } else if (first == '-' && parseDayHeader(line, y, m, d)) {
      if (closeDay()) return out;
      if (y != year) {
        return Error("unexpected day header in " + filePath + ": " + std::string(line), ErrorKind::Invalid);
      }
      // Also refuses a day before the first month header, since -1 equals no parsed month. The
      // month is compared as written, before newDay normalises the date.
      if (m != currentMonth) {
        return Error("day header outside matching month at line " + lineNo(lineNumber) + ": " + std::string(line),
                     ErrorKind::Invalid);
      }
      openDate = newDay(year, m, d);
      // A day that normalises into another year could not be written back
      // into this file; refuse it rather than lose it on the next write.
      if (openDate.year != year) {
        return Error("day header date outside year " + std::to_string(year) + " at line " + lineNo(lineNumber) +
                         ": " + std::string(line),
                     ErrorKind::Invalid);
      }
      dayOpen = true;
    } else if (parseItemLine(line, item) && currentMonth != -1 && dayOpen) {
      // item is a view into the line, so its text is copied into a string of its own.
      items.emplace_back(item);
    } else {
      // Unknown lines are refused, not skipped: a later save writes just the parsed data and would
      // drop them.
      return Error("unsupported worklog format at line " + lineNo(lineNumber) + ": " + std::string(line),
                   ErrorKind::Invalid);
    }
  }
  // The last day has no header after it to close it. A Stop here also passes over the title check
  // below.
  if (closeDay()) return out;
  if (sawContent && !sawTitle) return Error("missing year title in " + filePath, ErrorKind::Invalid);
  return {};
}

Result<YearData> loadYear(std::string_view logDir, int64_t year) {
  YearData data = emptyYear();
  auto st = scanYearEntries(yearPath(logDir, year), year, [&](const Date& day, ItemList&& items) -> Result<ScanAction> {
    // Filed under the month of the normalised date, which can differ from the header the day stood
    // under.
    ItemList& slot = data.month(day.month)[dayISO(day)];
    if (slot.empty()) {
      slot = std::move(items);
    } else {
      for (auto& it : items) slot.push_back(std::move(it));
    }
    return ScanAction::Continue;
  });
  if (!st) return st.error();
  return data;
}

Result<std::string> renderYear(int64_t year, const YearData& data) {
  std::string out;
  out += "# " + std::to_string(year) + "年\n\n";
  // Months without entries get their header too. Within a month the map's "YYYY-MM-DD" keys sort
  // as text in date order, whatever order the days were read in.
  for (int m = 1; m <= 12; ++m) {
    out += "- ## " + std::to_string(year) + "年" + std::to_string(m) + "月\n";
    for (const auto& [iso, items] : data.month(m)) {
      auto d = parseISODate(iso);
      if (!d) return d.error();
      out += "- ### " + std::to_string(d->year) + "年" + std::to_string(d->month) + "月" + std::to_string(d->day) +
             "日 ";
      out += weekdayCN(*d);
      out += '\n';
      for (const std::string& item : items) {
        // Four spaces, a dash and a space: the indent parseItemLine demands.
        out += "    - ";
        out += item;
        out += '\n';
      }
    }
    if (m != 12) out += '\n';
  }
  return out;
}

Result<std::string> saveYear(std::string_view logDir, int64_t year, const YearData& data) {
  if (auto st = checkYear(year); !st) return st.error();
  // Rendered before the disk is touched, so a bad date key leaves the directory and the old file
  // as they were.
  auto text = renderYear(year, data);
  if (!text) return text.error();
  if (auto st = fs::mkdirAll(std::string(logDir), 0755); !st) return st.error();
  std::string p = yearPath(logDir, year);
  std::string bytes(kBOM);
  bytes += *text;
  // Written atomically, so a failure midway does not leave half a year in place of the old log.
  if (auto st = fs::writeFileAtomic(p, bytes, 0644); !st) return st.error();
  return p;
}

Result<fs::FileLock> lockYearFile(std::string_view logDir, int64_t year) {
  if (auto st = fs::mkdirAll(std::string(logDir), 0755); !st) return st.error();
  return fs::FileLock::acquire(yearPath(logDir, year));
}

Result<std::optional<DayEntry>> readDayEntry(std::string_view logDir, const Date& date) {
  std::optional<DayEntry> found;
  auto st = scanYearEntries(yearPath(logDir, date.year), date.year,
                            [&](const Date& day, ItemList&& items) -> Result<ScanAction> {
                              // Relies on months standing in ascending order in the file: for a
                              // date in March, February days are passed over and the first April
                              // day ends the scan. Lines after that point are not checked.
                              if (day.month < date.month) return ScanAction::Continue;
                              if (day.month > date.month) return ScanAction::Stop;
                              if (day != date) return ScanAction::Continue;
                              found = DayEntry{day, std::move(items)};
                              return ScanAction::Stop;
                            });
  // A missing file or day is no error: found is then empty.
  if (!st) return st.error();
  return found;
}

Result<std::vector<DayEntry>> readMonthEntries(std::string_view logDir, int64_t year, int month) {
  std::vector<DayEntry> days;
  auto st = scanYearEntries(yearPath(logDir, year), year, [&](const Date& day, ItemList&& items) -> Result<ScanAction> {
    if (day.month < month) return ScanAction::Continue;
    if (day.month > month) return ScanAction::Stop;
    // A date with two headers gives two entries here, where loadYear would merge them.
    days.push_back(DayEntry{day, std::move(items)});
    return ScanAction::Continue;
  });
  if (!st) return st.error();
  return days;
}

}  // namespace zelvo::worklog
