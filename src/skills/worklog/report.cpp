// `report`: 周报, 月报, 季报 from the daily entries.

#include "skills/worklog/report.hpp"

#include <algorithm>

#include "core/flags.hpp"
#include "core/path.hpp"
#include "core/unicode.hpp"
#include "platform/fs.hpp"
#include "skills/ofdoc/markdown.hpp"
#include "skills/ofdoc/package.hpp"
#include "skills/worklog/worklog.hpp"
#include "skills/worklog/year_file.hpp"

namespace zelvo::worklog {

namespace {

constexpr std::string_view kPeriodForms =
    "本周, 上周, 本月, 上月, 本季度, 上季度, 今年, 去年, 2026-W10, 2026-03, 2026-Q1, 2026-H1, 2026 or "
    "2026-03-01..2026-03-15";

std::string monthDay(const Date& d) { return std::to_string(d.month) + "月" + std::to_string(d.day) + "日"; }
std::string fullDay(const Date& d) { return std::to_string(d.year) + "年" + monthDay(d); }
// "3月2日—3月8日", with the years when the span leaves the year it is named by.
std::string span(const Date& a, const Date& b, int64_t year) {
  if (a.year == year && b.year == year) return monthDay(a) + "—" + monthDay(b);
  return fullDay(a) + "—" + fullDay(b);
}

Date lastOfMonth(int64_t year, int month) { return addDays(newDay(year, month + 1, 1), -1); }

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

Period quarterPeriod(int64_t year, int q) {
  static constexpr std::string_view kNames[] = {"一", "二", "三", "四"};
  const std::string label = std::to_string(year) + "年第" + std::string(kNames[q - 1]) + "季度";
  return {Date{year, q * 3 - 2, 1}, lastOfMonth(year, q * 3), label, label + "工作季报"};
}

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
  if (s.size() < minLen || s.size() > maxLen) return std::nullopt;
  int64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + (c - '0');
  }
  return v;
}

}  // namespace

Result<Period> parsePeriod(std::string_view raw, const Date& today) {
  const std::string_view s = text::trimSpace(raw);
  auto bad = [&] {
    return Error("invalid period: " + std::string(raw) + ". expected " + std::string(kPeriodForms), ErrorKind::Invalid);
  };
  const Date monday = addDays(today, 1 - isoWeekday(today));
  const int quarter = (today.month - 1) / 3 + 1;
  if (s == "本周" || s == "这周") return weekPeriod(monday);
  if (s == "上周") return weekPeriod(addDays(monday, -7));
  if (s == "本月" || s == "这个月") return monthPeriod(today.year, today.month);
  if (s == "上月" || s == "上个月") {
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
    if (!a || !b || *b < *a) return bad();
    if (!checkYear(a->year) || !checkYear(b->year)) return bad();
    return Period{*a, *b, fullDay(*a) + "—" + (a->year == b->year ? monthDay(*b) : fullDay(*b)),
                  "工作报告（" + fullDay(*a) + "—" + (a->year == b->year ? monthDay(*b) : fullDay(*b)) + "）"};
  }
  const auto year = digits(s.substr(0, 4), 4, 4);
  if (!year || !checkYear(*year)) return bad();
  const std::string_view rest = s.substr(4);
  if (rest.empty()) return yearPeriod(*year);
  if (rest.size() < 2 || rest[0] != '-') return bad();
  const char kind = rest[1];
  if (kind == 'W' || kind == 'w') {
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
  auto month = digits(rest.substr(1), 2, 2);
  if (!month || *month < 1 || *month > 12) return bad();
  return monthPeriod(*year, static_cast<int>(*month));
}

Result<ReportPayload> buildReport(const std::string& logDir, const Period& period,
                                  const std::vector<ProjectQuery>& projects, const WorkCalendar& calendar,
                                  const Date& today) {
  ReportPayload r;
  r.period = {dayISO(period.start), dayISO(period.end), period.label};
  r.title = period.title;
  std::vector<std::vector<text::LowerNeedle>> needles;
  for (const auto& q : projects) {
    r.projects.push_back(ReportProject{q.label, 0, {}});
    std::vector<text::LowerNeedle> list;
    for (const auto& k : q.keywords) list.push_back(text::makeLowerNeedle(k));
    needles.push_back(std::move(list));
  }
  ReportProject other{"其他", 0, {}};
  const int64_t first = dayNumber(period.start), last = dayNumber(period.end);
  std::vector<int64_t> recorded;
  std::string scratch;
  for (int64_t year = period.start.year; year <= period.end.year; ++year) {
    auto st = scanYearEntries(yearPath(logDir, year), year, [&](const Date& day, ItemList&& items) -> Result<ScanAction> {
      const int64_t n = dayNumber(day);
      if (n > last && (day.year > period.end.year || day.month > period.end.month)) return ScanAction::Stop;
      if (n < first || n > last || items.empty()) return ScanAction::Continue;
      recorded.push_back(n);
      const std::string date = dayISO(day);
      for (auto& item : items) {
        ReportProject* to = &other;
        for (size_t q = 0; q < needles.size() && to == &other; ++q) {
          for (const auto& k : needles[q]) {
            if (text::containsLower(item, k, scratch)) {
              to = &r.projects[q];
              break;
            }
          }
        }
        to->items.push_back(ReportItem{date, std::move(item)});
      }
      return ScanAction::Continue;
    });
    if (!st) return st.error();
    if (!calendar.knows(year)) {
      r.notes.push_back(std::to_string(year) + "年的法定节假日未收录，按周一至周五为工作日计算（可用 --holidays 补充）");
    }
  }
  if (!other.items.empty() || projects.empty()) r.projects.push_back(std::move(other));
  auto byDate = [](const ReportItem& a, const ReportItem& b) { return a.date < b.date; };
  for (auto& p : r.projects) {
    // Year files are written in date order: sorting is for hand-edited ones.
    if (!std::is_sorted(p.items.begin(), p.items.end(), byDate)) std::stable_sort(p.items.begin(), p.items.end(), byDate);
    p.count = static_cast<int64_t>(p.items.size());
    r.itemCount += p.count;
  }
  std::sort(recorded.begin(), recorded.end());
  recorded.erase(std::unique(recorded.begin(), recorded.end()), recorded.end());
  r.recordedDays = static_cast<int64_t>(recorded.size());
  const int64_t now = dayNumber(today);
  for (int64_t n = first; n <= last; ++n) {
    const Date d = fromDayNumber(n);
    if (!calendar.isWorkingDay(d)) continue;
    ++r.workingDays;
    if (n <= now && !std::binary_search(recorded.begin(), recorded.end(), n)) r.missingDays.push_back(dayISO(d));
  }
  return r;
}

// Title, what was done by project, the working days without an entry, and
// the plan for the next period to fill in.
std::string reportMarkdown(const ReportPayload& r, const Period& period) {
  const bool oneYear = period.start.year == period.end.year;
  auto when = [&](const std::string& iso) {
    auto d = parseISODate(iso);
    if (!d) return iso;
    return (oneYear ? monthDay(*d) : fullDay(*d)) + "（" + std::string(weekdayCN(*d)) + "）";
  };
  std::string out = "# " + r.title + "\n\n";
  out += "统计期间：" + fullDay(period.start) + "—" + (oneYear ? monthDay(period.end) : fullDay(period.end)) + "，工作日 " +
         std::to_string(r.workingDays) + " 天，有记录 " + std::to_string(r.recordedDays) + " 天，共 " +
         std::to_string(r.itemCount) + " 项。\n\n";
  out += "## 一、本期完成工作\n\n";
  const bool grouped = !(r.projects.size() == 1 && r.projects[0].name == "其他");
  bool any = false;
  for (const auto& p : r.projects) {
    if (p.items.empty()) continue;
    any = true;
    if (grouped) out += "### " + p.name + "（" + std::to_string(p.count) + " 项）\n\n";
    for (const auto& item : p.items) out += "- " + when(item.date) + "：" + item.text + "\n";
    out += "\n";
  }
  if (!any) out += "本期没有记录。\n\n";
  out += "## 二、未记录的工作日\n\n";
  if (r.missingDays.empty()) out += "无。\n\n";
  for (const auto& d : r.missingDays) out += "- " + when(d) + "\n";
  if (!r.missingDays.empty()) out += "\n";
  out += "## 三、下期计划\n\n- \n";
  for (const auto& note : r.notes) out += "\n> 注：" + note + "\n";
  return out;
}

namespace {

std::string reportText(const ReportPayload& r) {
  std::string out = r.markdown;
  if (!r.output.empty()) out += "\n" + r.output + "\n";
  return out;
}

}  // namespace

Result<std::string> cmdReport(const std::string& logDir, const Args& args) {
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
  const Date now = today();
  auto period = parsePeriod(*periodText, now);
  if (!period) return period.error();
  auto queries = parseProjectQueries(*specs);
  if (!queries) return queries.error();
  WorkCalendar calendar = WorkCalendar::builtin();
  if (!holidays->empty()) {
    auto data = fs::readFile(*holidays);
    if (!data) return wrap(data.error(), "read holidays file");
    if (auto st = calendar.add(*data, *holidays); !st) return st.error();
  }
  auto report = buildReport(logDir, *period, *queries, calendar, now);
  if (!report) return report.error();
  if (!*asJson || *format == "docx") report->markdown = reportMarkdown(*report, *period);
  if (*format == "docx") {
    // The official-document writer's plain style: the title, then the body.
    std::string body = report->markdown.substr(report->markdown.find('\n') + 1);
    auto doc = ofdoc::parseMarkdownDocument("---\n标题: " + report->title + "\n---\n" + body);
    if (!doc) return wrap(doc.error(), "write report as DOCX");
    auto bytes = ofdoc::buildDOCX(*doc);
    if (!bytes) return wrap(bytes.error(), "write report as DOCX");
    const std::string file = output->empty() ? path::join(logDir, report->title + ".docx") : *output;
    if (auto st = fs::writeFileAtomic(file, *bytes, 0644); !st) return wrap(st.error(), "write " + file);
    report->output = file;
  }
  if (*asJson) return json::marshal(*report) + "\n";
  return reportText(*report);
}

}  // namespace zelvo::worklog
