// `report`: 周报, 月报, 季报 from the daily entries.

#include "skills/worklog/report.hpp"

#include <algorithm>
#include <functional>

#include "core/flags.hpp"
#include "core/path.hpp"
#include "core/unicode.hpp"
#include "platform/fs.hpp"
#include "core/libc.hpp"
#include "core/json_writer.hpp"
#include "skills/kit/skill_commands.hpp"
#include "skills/ofdoc/markdown.hpp"
#include "skills/ofdoc/package.hpp"
#include "skills/worklog/worklog.hpp"
#include "skills/worklog/year_file.hpp"

namespace zelvo::worklog {

namespace {

// Both the missing --period error and the invalid period error quote this text. The help of the
// --period flag has its own wording and must be kept in step.
constexpr std::string_view kPeriodForms =
    "本周, 上周, 本月, 上月, 本季度, 上季度, 今年, 去年, 2026-W10, 2026-03, 2026-Q1, 2026-H1, 2026 or "
    "2026-03-01..2026-03-15";

std::string monthDay(const Date& d) { return std::to_string(d.month) + "月" + std::to_string(d.day) + "日"; }
std::string fullDay(const Date& d) { return std::to_string(d.year) + "年" + monthDay(d); }
// "3月2日—3月8日", with the years when the span leaves the year it is named by.
std::string span(const Date& a, const Date& b, int64_t year) {
  // Week 1 of 2026 starts in the year before, so it is written 2025年12月29日—2026年1月4日.
  if (a.year == year && b.year == year) return monthDay(a) + "—" + monthDay(b);
  return fullDay(a) + "—" + fullDay(b);
}

// Steps back one day from the first of the next month. For December, newDay turns month 13 into
// January of the next year, so the result is still 31 December.
Date lastOfMonth(int64_t year, int month) { return addDays(newDay(year, month + 1, 1), -1); }

// The argument must be a Monday, since the end is simply six days later. The label takes the ISO
// year, which can differ from the Monday's own: 2025-12-29 gives 2026年第1周.
Period weekPeriod(const Date& monday) {
  const IsoWeek w = isoWeekOf(monday);
  const Date sunday = addDays(monday, 6);
  const std::string label = std::to_string(w.year) + "年第" + std::to_string(w.week) + "周";
  return {monday, sunday, label, label + "工作周报（" + span(monday, sunday, w.year) + "）"};
}

Period monthPeriod(int64_t year, int month) {
  const std::string label = std::to_string(year) + "年" + std::to_string(month) + "月";
  return {Date{year, month, 1}, lastOfMonth(year, month), label, label + "工作月报"};
}

// q must be 1 to 4, because it indexes kNames directly. Quarter 2 runs from month 2 * 3 - 2 = 4 to
// the end of month 6.
Period quarterPeriod(int64_t year, int q) {
  static constexpr std::string_view kNames[] = {"一", "二", "三", "四"};
  const std::string label = std::to_string(year) + "年第" + std::string(kNames[q - 1]) + "季度";
  return {Date{year, q * 3 - 2, 1}, lastOfMonth(year, q * 3), label, label + "工作季报"};
}

// Any h other than 1 means the second half, so the caller checks the range first.
Period halfPeriod(int64_t year, int h) {
  const std::string label = std::to_string(year) + (h == 1 ? "年上半年" : "年下半年");
  return {Date{year, h == 1 ? 1 : 7, 1}, lastOfMonth(year, h == 1 ? 6 : 12), label, label + "工作总结"};
}

Period yearPeriod(int64_t year) {
  const std::string label = std::to_string(year) + "年";
  return {Date{year, 1, 1}, Date{year, 12, 31}, label, std::to_string(year) + "年度工作总结"};
}

// Digits only, of the given length range; nothing else.
std::optional<int64_t> digits(std::string_view s, size_t minLen, size_t maxLen) {
  // The length limit also bounds the value: the callers allow four digits at most, so v cannot
  // overflow.
  if (s.size() < minLen || s.size() > maxLen) return std::nullopt;
  int64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + (c - '0');
  }
  return v;
}

}  // namespace

// Tries the spoken names first, then an explicit range, then the forms that start with a year. The
// range has to come before those, because it starts with four digits too. Errors quote the text as
// it was given, before trimming.
Result<Period> parsePeriod(std::string_view raw, const Date& today) {
  const std::string_view s = text::trimSpace(raw);
  auto bad = [&] {
    return Error("invalid period: " + std::string(raw) + ". expected " + std::string(kPeriodForms), ErrorKind::Invalid);
  };
  const Date monday = addDays(today, 1 - isoWeekday(today));
  // Integer division groups the months in threes: March gives 2 / 3 + 1 = 1 and October gives 9 /
  // 3 + 1 = 4.
  const int quarter = (today.month - 1) / 3 + 1;
  if (s == "本周" || s == "这周") return weekPeriod(monday);
  if (s == "上周") return weekPeriod(addDays(monday, -7));
  if (s == "本月" || s == "这个月") return monthPeriod(today.year, today.month);
  if (s == "上月" || s == "上个月") {
    // In January this asks for month 0, which newDay turns into December of the previous year.
    const Date d = newDay(today.year, today.month - 1, 1);
    return monthPeriod(d.year, d.month);
  }
  if (s == "本季度") return quarterPeriod(today.year, quarter);
  if (s == "上季度") return quarter == 1 ? quarterPeriod(today.year - 1, 4) : quarterPeriod(today.year, quarter - 1);
  if (s == "今年" || s == "本年") return yearPeriod(today.year);
  if (s == "去年") return yearPeriod(today.year - 1);

  if (const size_t dots = s.find(".."); dots != std::string_view::npos) {
    auto a = parseISODate(s.substr(0, dots));
    auto b = parseISODate(s.substr(dots + 2));
    // The range includes both ends, so equal dates are a valid period of one day; an end before
    // the start is refused.
    if (!a || !b || *b < *a) return bad();
    if (!checkYear(a->year) || !checkYear(b->year)) return bad();
    return Period{*a, *b, fullDay(*a) + "—" + (a->year == b->year ? monthDay(*b) : fullDay(*b)),
                  "工作报告（" + fullDay(*a) + "—" + (a->year == b->year ? monthDay(*b) : fullDay(*b)) + "）"};
  }
  // Shorter text makes a shorter view, which digits refuses. Past this check s has at least four
  // characters, so the substr(4) below stays within it.
  const auto year = digits(s.substr(0, 4), 4, 4);
  if (!year || !checkYear(*year)) return bad();
  const std::string_view rest = s.substr(4);
  if (rest.empty()) return yearPeriod(*year);
  if (rest.size() < 2 || rest[0] != '-') return bad();
  const char kind = rest[1];
  if (kind == 'W' || kind == 'w') {
    // One or two digits are accepted, so W7 and W07 are the same week. Whether a week 53 exists is
    // left to isoWeekMonday.
    auto week = digits(rest.substr(2), 1, 2);
    if (!week) return bad();
    auto first = isoWeekMonday(*year, static_cast<int>(*week));
    if (!first) return bad();
    return weekPeriod(*first);
  }
  if (kind == 'Q' || kind == 'q') {
    auto q = digits(rest.substr(2), 1, 1);
    if (!q || *q < 1 || *q > 4) return bad();
    return quarterPeriod(*year, static_cast<int>(*q));
  }
  if (kind == 'H' || kind == 'h') {
    auto h = digits(rest.substr(2), 1, 1);
    if (!h || *h < 1 || *h > 2) return bad();
    return halfPeriod(*year, static_cast<int>(*h));
  }
  // Exactly two digits are needed here: 2026-03 is a month, while 2026-3 is refused.
  auto month = digits(rest.substr(1), 2, 2);
  if (!month || *month < 1 || *month > 12) return bad();
  return monthPeriod(*year, static_cast<int>(*month));
}

namespace {

// Where each item of the period goes: its project's index (projects.size()
// for 其他), its date and text.
using ItemSink = std::function<void(size_t project, const std::string& date, std::string&& text)>;

// The report without its items (they go to sink) and with each project's
// count; 其他 is last, present when it has items or there are no projects.
Result<ReportPayload> scanReport(const std::string& logDir, const Period& period,
                                 const std::vector<ProjectQuery>& projects, const WorkCalendar& calendar,
                                 const Date& today, const ItemSink& sink) {
  // Each item goes to the first project with a matching keyword and is handed to the sink at once,
  // so this function keeps only counts and day numbers. That lets buildReport collect the items in
  // memory and writeReport spill them to files from the same scan.
  ReportPayload r;
  r.period = {dayISO(period.start), dayISO(period.end), period.label};
  r.title = period.title;
  // The keywords are prepared once for the whole scan. The position in needles is the project's
  // index, the same one used in counts and passed to the sink.
  std::vector<std::vector<text::LowerNeedle>> needles;
  for (const auto& q : projects) {
    r.projects.push_back(ReportProject{q.label, 0, {}});
    std::vector<text::LowerNeedle> list;
    for (const auto& k : q.keywords) list.push_back(text::makeLowerNeedle(k));
    needles.push_back(std::move(list));
  }
  // The extra slot at the end is for 其他, the items that match no project.
  std::vector<int64_t> counts(projects.size() + 1, 0);
  const int64_t first = dayNumber(period.start), last = dayNumber(period.end);
  std::vector<int64_t> recorded;
  std::string scratch;
  // A period can cross years, and each year has its own file. Week 1 of 2026 starts on 2025-12-29
  // and so reads the files of 2025 and 2026.
  for (int64_t year = period.start.year; year <= period.end.year; ++year) {
    auto st = scanYearEntries(yearPath(logDir, year), year, [&](const Date& day, ItemList&& items) -> Result<ScanAction> {
      const int64_t n = dayNumber(day);
      // Being past the last day is not enough to stop, as the days within a month may be out of
      // order in the file. For a period that ends on 2026-03-15, an entry of 20 March is skipped,
      // and the scan ends at the first one of April.
      if (n > last && (day.year > period.end.year || day.month > period.end.month)) return ScanAction::Stop;
      // A day whose entry has no items is not recorded, so it can still show up as missing.
      if (n < first || n > last || items.empty()) return ScanAction::Continue;
      recorded.push_back(n);
      const std::string date = dayISO(day);
      for (auto& item : items) {
        // Starting at needles.size() means 其他 until a keyword matches. The outer condition ends
        // the search at the first hit, so an item that fits two projects is counted once, for the
        // one given first.
        size_t to = needles.size();
        for (size_t q = 0; q < needles.size() && to == needles.size(); ++q) {
          for (const auto& k : needles[q]) {
            if (text::containsLower(item, k, scratch)) {
              to = q;
              break;
            }
          }
        }
        ++counts[to];
        // The text is moved out here, so the item must not be used after this call.
        sink(to, date, std::move(item));
      }
      return ScanAction::Continue;
    });
    if (!st) return st.error();
    if (!calendar.knows(year)) {
      r.notes.push_back(std::to_string(year) + "年的法定节假日未收录，按周一至周五为工作日计算（可用 --holidays 补充）");
    }
  }
  // Adding 其他 last keeps r.projects in line with counts. When it is left out its count is zero, so
  // the loop below loses nothing by stopping one slot early.
  if (counts.back() > 0 || projects.empty()) r.projects.push_back(ReportProject{"其他", 0, {}});
  for (size_t q = 0; q < r.projects.size(); ++q) {
    r.projects[q].count = counts[q];
    r.itemCount += counts[q];
  }
  // The binary search below needs sorted day numbers, and a date that occurs twice must count as
  // one recorded day. Entries on rest days are counted too, so recordedDays can exceed
  // workingDays: five weekdays plus a Saturday make 6 against 5.
  std::sort(recorded.begin(), recorded.end());
  recorded.erase(std::unique(recorded.begin(), recorded.end()), recorded.end());
  r.recordedDays = static_cast<int64_t>(recorded.size());
  const int64_t now = dayNumber(today);
  for (int64_t n = first; n <= last; ++n) {
    const Date d = fromDayNumber(n);
    if (!calendar.isWorkingDay(d)) continue;
    ++r.workingDays;
    // Days after today are not missing yet, although they do count as working days of the period.
    // Today itself is listed until it has an entry.
    if (n <= now && !std::binary_search(recorded.begin(), recorded.end(), n)) r.missingDays.push_back(dayISO(d));
  }
  return r;
}

}  // namespace

Result<ReportPayload> buildReport(const std::string& logDir, const Period& period,
                                  const std::vector<ProjectQuery>& projects, const WorkCalendar& calendar,
                                  const Date& today) {
  // One list per project plus a last one for 其他, indexed just as scanReport calls the sink.
  std::vector<std::vector<ReportItem>> items(projects.size() + 1);
  auto r = scanReport(logDir, period, projects, calendar, today,
                      [&](size_t q, const std::string& date, std::string&& text) {
                        items[q].push_back(ReportItem{date, std::move(text)});
                      });
  if (!r) return r;
  // The dates are zero-padded ISO strings, so comparing them as text gives calendar order. The
  // sort below is a stable one, which keeps the items of one day in the order they were written.
  auto byDate = [](const ReportItem& a, const ReportItem& b) { return a.date < b.date; };
  for (size_t q = 0; q < r->projects.size(); ++q) {
    // 其他 is the last project when it is there.
    auto& list = q < projects.size() ? items[q] : items.back();
    // Year files are written in date order: sorting is for hand-edited ones.
    if (!std::is_sorted(list.begin(), list.end(), byDate)) std::stable_sort(list.begin(), list.end(), byDate);
    r->projects[q].items = std::move(list);
  }
  return r;
}

// Title, what was done by project, the working days without an entry, and
// the plan for the next period to fill in.
namespace {

// "3月2日（周一）", with the year when the report spans several.
std::string when(const std::string& iso, bool oneYear) {
  auto d = parseISODate(iso);
  // Text that is not a date is returned unchanged. writeReport depends on this, because it passes
  // a marker as the date and then searches for it in the rendered report.
  if (!d) return iso;
  return (oneYear ? monthDay(*d) : fullDay(*d)) + "（" + std::string(weekdayCN(*d)) + "）";
}

}  // namespace

std::string reportMarkdown(const ReportPayload& r, const Period& period) {
  const bool oneYear = period.start.year == period.end.year;
  std::string out = "# " + r.title + "\n\n";
  out += "统计期间：" + fullDay(period.start) + "—" + (oneYear ? monthDay(period.end) : fullDay(period.end)) + "，工作日 " +
         std::to_string(r.workingDays) + " 天，有记录 " + std::to_string(r.recordedDays) + " 天，共 " +
         std::to_string(r.itemCount) + " 项。\n\n";
  out += "## 一、本期完成工作\n\n";
  // When 其他 is the only group, a heading for it would say nothing, so the items are listed
  // directly.
  const bool grouped = !(r.projects.size() == 1 && r.projects[0].name == "其他");
  bool any = false;
  for (const auto& p : r.projects) {
    if (p.items.empty()) continue;
    any = true;
    // The number comes from count rather than from the length of items, because writeReport
    // renders this with one placeholder item standing for all of a project's items.
    if (grouped) out += "### " + p.name + "（" + std::to_string(p.count) + " 项）\n\n";
    for (const auto& item : p.items) out += "- " + when(item.date, oneYear) + "：" + item.text + "\n";
    out += "\n";
  }
  if (!any) out += "本期没有记录。\n\n";
  out += "## 二、未记录的工作日\n\n";
  if (r.missingDays.empty()) out += "无。\n\n";
  for (const auto& d : r.missingDays) out += "- " + when(d, oneYear) + "\n";
  if (!r.missingDays.empty()) out += "\n";
  out += "## 三、下期计划\n\n- \n";
  for (const auto& note : r.notes) out += "\n> 注：" + note + "\n";
  return out;
}

namespace {

// The closing control character ends the number, so a search for marker 1 does not hit marker 10.
std::string marker(size_t k) { return "\x01zelvo-item-" + std::to_string(k) + "\x01"; }

// Uses the JSON writer's own escaping, so that a marker can be looked up in the form it has in
// marshalled text.
std::string jsonString(std::string_view s) {
  std::string out;
  json::appendString(out, s);
  return out;
}

// Where a placeholder item stands in marshalled JSON: from the start of the
// line of its "{" to just after its "}".
std::pair<size_t, size_t> placeholderBlock(const std::string& json, const std::string& escapedMarker) {
  // The placeholder carries the same marker as date and as text. The first hit leads back to the
  // opening brace and the last one on to the closing brace. A marker that is not there gives npos
  // for both ends, which the caller treats as a failure.
  const size_t at = json.find(escapedMarker);
  if (at == std::string::npos) return {std::string::npos, std::string::npos};
  const size_t open = json.rfind('{', at);
  const size_t lineStart = json.rfind('\n', open) + 1;
  const size_t close = json.find('}', json.rfind(escapedMarker) + escapedMarker.size());
  return {lineStart, close + 1};
}

bool copyFile(std::FILE* from, std::FILE* to) {
  // The file was last written to, so it has to be repositioned before reading, and the copy must
  // start at its first byte.
  std::rewind(from);
  char buf[1 << 16];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, from)) > 0;) {
    if (std::fwrite(buf, 1, n, to) != n) return false;
  }
  // fread returns 0 both at the end of the file and on an error; this tells the two apart.
  return !std::ferror(from);
}

}  // namespace

// Writes the report without holding all its items in memory. During the scan, each project's items
// are rendered into a temporary file of their own; then the report is rendered with one
// placeholder per project, and each placeholder is replaced by the contents of that project's
// file. Items that turn out to be out of date order cannot be streamed, so the report is then
// built by buildReport instead.
Status writeReport(const std::string& logDir, const Period& period, const std::vector<ProjectQuery>& projects,
                   const WorkCalendar& calendar, const Date& today, bool asJson, std::FILE* out) {
  const bool oneYear = period.start.year == period.end.year;
  // The form of one item in the output, from the writer's own rendering.
  std::string itemTemplate, separator;
  const std::string dateMark = marker(1000001), textMark = marker(1000002);
  if (asJson) {
    ReportPayload sample;
    // Two equal items are needed: the first shows how an item is laid out, and what stands between
    // the two is the separator. Both are cut from real marshal output, so spilled items look the
    // same as marshalled ones.
    sample.projects.push_back(ReportProject{"", 2, {{dateMark, textMark}, {dateMark, textMark}}});
    const std::string s = json::marshal(sample), d = jsonString(dateMark), t = jsonString(textMark);
    const size_t at = s.find(d);
    // a is the start of the line that holds the first item's opening brace, indentation included,
    // and b is just past its closing brace.
    const size_t a = s.rfind('\n', s.rfind('{', at)) + 1, b = s.find('}', s.find(t, at)) + 1;
    const size_t secondStart = s.rfind('\n', s.rfind('{', s.find(d, b))) + 1;
    itemTemplate = s.substr(a, b - a);
    separator = s.substr(b, secondStart - b);
  }
  // The template around its two values: before the date, between, after the text.
  std::string before, between, after;
  if (asJson) {
    // The template is cut at its two marks, which relies on the date coming before the text in a
    // marshalled item.
    const std::string d = jsonString(dateMark), t = jsonString(textMark);
    const size_t at = itemTemplate.find(d), tt = itemTemplate.find(t);
    before = itemTemplate.substr(0, at);
    between = itemTemplate.substr(at + d.size(), tt - at - d.size());
    after = itemTemplate.substr(tt + t.size());
  }
  std::string piece;
  // Renders one item into piece, a buffer that is reused for each call. first matters for JSON
  // only, where a separator goes before every item but the first; a Markdown item ends with its
  // own line break.
  auto render = [&](bool first, const std::string& date, const std::string& text) {
    piece.clear();
    if (!asJson) {
      // This must match the item line in reportMarkdown, or streamed reports and those built in
      // memory would differ.
      piece += "- " + when(date, oneYear) + "：";
      piece += text;
      piece += '\n';
      return;
    }
    if (!first) piece += separator;
    piece += before;
    json::appendString(piece, date);
    piece += between;
    json::appendString(piece, text);
    piece += after;
  };

  auto dir = fs::makeTempDir("zelvo-report-");
  if (!dir) return wrap(dir.error(), "make a temporary directory for the report");
  // One project's temporary file. It is opened at the project's first item, so file stays null for
  // a project that has none. lastDate is what the order check compares with.
  struct Spill {
    std::FILE* file = nullptr;
    int64_t count = 0;
    std::string lastDate;
  };
  std::vector<Spill> spills(projects.size() + 1);
  bool ordered = true, written = true;
  // Must run before each return below, since nothing else closes the files or removes the
  // directory. The files are closed before the directory is deleted.
  auto closeAll = [&] {
    for (auto& sp : spills) {
      if (sp.file) std::fclose(sp.file);
      sp.file = nullptr;
    }
    (void)fs::removeAll(*dir);
  };
  auto r = scanReport(logDir, period, projects, calendar, today, [&](size_t q, const std::string& date, std::string&& text) {
    Spill& sp = spills[q];
    // The sink cannot stop the scan, so once streaming has failed the remaining items are simply
    // dropped here.
    if (!ordered || !written) return;
    // Only the order within a project matters, as each has its own file. Equal dates pass, and the
    // empty starting value sorts before any date.
    if (date < sp.lastDate) {
      ordered = false;  // a hand-edited file: the report is sorted in memory instead
      return;
    }
    if (!sp.file) {
      sp.file = platform::openFile(path::join(*dir, std::to_string(q)), "w+b");
      if (!sp.file) {
        written = false;
        return;
      }
    }
    sp.lastDate = date;
    // The old count decides whether this is the first item, and so whether a JSON separator is
    // needed.
    render(sp.count++ == 0, date, text);
    written = std::fwrite(piece.data(), 1, piece.size(), sp.file) == piece.size();
  });
  // Nothing has gone to out at this point, so the fallback can still write a complete report. It
  // reads the year files again, because the items seen in the first scan were not kept.
  if (!r || !ordered || !written) {
    closeAll();
    if (!r) return r.error();
    if (!written) return Error("write the report's items to a temporary file", ErrorKind::Invalid);
    auto whole = buildReport(logDir, period, projects, calendar, today);
    if (!whole) return whole.error();
    const std::string text = asJson ? json::marshal(*whole) + "\n" : reportMarkdown(*whole, period);
    std::fwrite(text.data(), 1, text.size(), out);
    return {};
  }
  // The report with one placeholder item per project, whose place the
  // project's items then take.
  for (size_t q = 0; q < r->projects.size(); ++q) {
    // Projects without items get no placeholder, so they are rendered as truly empty. The counts
    // were already set by the scan and are not changed by this extra item.
    if (r->projects[q].count > 0) r->projects[q].items.push_back(ReportItem{marker(q), marker(q)});
  }
  const std::string frame = asJson ? json::marshal(*r) + "\n" : reportMarkdown(*r, period);
  size_t from = 0;
  bool ok = true;
  // from marks how much of frame has been dealt with. Each round writes the text before the
  // placeholder, then the spilled items, and moves from past the placeholder. This works because
  // the projects appear in frame in the same order as in r.
  for (size_t q = 0; q < r->projects.size() && ok; ++q) {
    if (r->projects[q].count == 0) continue;
    // 其他 (when there) is the last project and spilled last.
    std::FILE* spill = spills[q < projects.size() ? q : projects.size()].file;
    size_t begin, end;
    if (asJson) {
      std::tie(begin, end) = placeholderBlock(frame, jsonString(marker(q)));
    } else {
      // This is the line reportMarkdown makes of the placeholder, with the marker unchanged in the
      // date's place.
      const std::string line = "- " + marker(q) + "：" + marker(q) + "\n";
      begin = frame.find(line, from);
      end = begin == std::string::npos ? begin : begin + line.size();
    }
    if (begin == std::string::npos || !spill) {
      ok = false;
      break;
    }
    ok = std::fwrite(frame.data() + from, 1, begin - from, out) == begin - from && copyFile(spill, out);
    from = end;
  }
  // Writes what follows the last placeholder, which is the whole report when there were no items.
  if (ok) ok = std::fwrite(frame.data() + from, 1, frame.size() - from, out) == frame.size() - from;
  closeAll();
  if (!ok) return Error("write the report", ErrorKind::Invalid);
  return {};
}

namespace {

std::string reportText(const ReportPayload& r) {
  std::string out = r.markdown;
  if (!r.output.empty()) out += "\n" + r.output + "\n";
  return out;
}

}  // namespace

// Checks the options, the period, the project specs and the holiday file before any output starts.
// Markdown and JSON reports are streamed by writeReport; DOCX needs the complete text and goes
// through buildReport.
Status cmdReportTo(const std::string& logDir, const Args& args, std::FILE* out) {
  FlagSet flags("report");
  std::string* periodText = flags.String("period", "", "本周, 上周, 本月, 上月, 本季度, 上季度, 今年, 去年, 2026-W10, 2026-03, 2026-Q1, 2026-H1, 2026 or A..B");
  std::vector<std::string>* specs = flags.StringList("project", "Project spec: name or name=keyword1,keyword2 (repeatable)");
  std::string* holidays = flags.String("holidays", "", "File of holidays and working days that adds to the built-in calendar");
  std::string* format = flags.String("format", "markdown", "markdown or docx");
  std::string* output = flags.String("output", "", "Where the DOCX goes (default: beside the year file)");
  bool* asJson = flags.Bool("json", false, "Print JSON output");
  if (auto st = flags.Parse(args); !st) return st.error();
  if (periodText->empty()) return Error("report requires --period (" + std::string(kPeriodForms) + ")", ErrorKind::Invalid);
  if (*format != "markdown" && *format != "docx") return Error("format must be markdown or docx", ErrorKind::Invalid);
  // The date is read once, so the period and the list of missing days refer to the same today even
  // if midnight passes during the run.
  const Date now = today();
  auto period = parsePeriod(*periodText, now);
  if (!period) return period.error();
  auto queries = parseProjectQueries(*specs);
  if (!queries) return queries.error();
  // The built-in calendar is loaded first, so that dates in the user's file can override it.
  WorkCalendar calendar = WorkCalendar::builtin();
  if (!holidays->empty()) {
    auto data = fs::readFile(*holidays);
    if (!data) return wrap(data.error(), "read holidays file");
    if (auto st = calendar.add(*data, *holidays); !st) return st.error();
  }
  if (*format != "docx") return writeReport(logDir, *period, *queries, calendar, now, *asJson, out);
  auto report = buildReport(logDir, *period, *queries, calendar, now);
  if (!report) return report.error();
  report->markdown = reportMarkdown(*report, *period);
  // The official-document writer's plain style: the title, then the body.
  const std::string body = report->markdown.substr(report->markdown.find('\n') + 1);
  auto doc = ofdoc::parseMarkdownDocument("---\n标题: " + report->title + "\n---\n" + body);
  if (!doc) return wrap(doc.error(), "write report as DOCX");
  auto bytes = ofdoc::buildDOCX(*doc);
  if (!bytes) return wrap(bytes.error(), "write report as DOCX");
  // The default name comes from the title, for example 2026年3月工作月报.docx in the log directory.
  const std::string file = output->empty() ? path::join(logDir, report->title + ".docx") : *output;
  if (auto st = fs::writeFileAtomic(file, *bytes, 0644); !st) return wrap(st.error(), "write " + file);
  // Set after the write has succeeded, so the result names a file that was really written.
  report->output = file;
  const std::string text = *asJson ? json::marshal(*report) + "\n" : reportText(*report);
  std::fwrite(text.data(), 1, text.size(), out);
  return {};
}

// Gives report the signature that the handler table expects by capturing the streamed output as a
// string.
Result<std::string> cmdReport(const std::string& logDir, const Args& args) {
  return kit::CaptureOutput([&](std::FILE* out) { return cmdReportTo(logDir, args, out); });
}

}  // namespace zelvo::worklog
