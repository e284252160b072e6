// search and project-summary: read-only scans of one year file.


#include "core/flags.hpp"
#include "core/unicode.hpp"
#include "skills/worklog/payloads.hpp"
#include "skills/worklog/report.hpp"
#include "skills/worklog/worklog.hpp"
#include "skills/worklog/year_file.hpp"

namespace zelvo::worklog {

namespace {

// Month filter: days before the month are skipped, the first day after it
// ends the scan.
enum class Window { Before, Inside, After };
// Relies on entries arriving in ascending date order, since After lets a caller end the scan.
// Month 0 means no filter. With month 3, a February day is Before, a March day Inside and the
// first April day After. The year isn't compared because a scan covers one year file.
Window windowOf(const Date& d, int64_t month) {
  if (month == 0 || d.month == month) return Window::Inside;
  return d.month < month ? Window::Before : Window::After;
}

// Both commands call this before scanning. The limit must be at least 1 because cmdSearch tests it
// only after storing a match, so 0 would still return one day. Month 0 passes as the no-filter
// value windowOf expects.
Status checkMonthAndLimit(int64_t month, int64_t limit) {
  if (limit < 1) return Error("limit must be at least 1", ErrorKind::Invalid);
  if (month != 0 && (month < 1 || month > 12)) return Error("month must be between 1 and 12", ErrorKind::Invalid);
  return {};
}

}  // namespace

// Keeps the order of the specs, which becomes the bucket order in cmdProjectSummary. One bad spec
// fails the whole call; an empty list gives an empty result, so a caller that needs a project has
// to check for that itself.
Result<std::vector<ProjectQuery>> parseProjectQueries(const std::vector<std::string>& values) {
  std::vector<ProjectQuery> out;
  for (const std::string& raw : values) {
    std::string_view v = text::trimSpace(raw);
    if (v.empty()) return Error("project spec cannot be empty", ErrorKind::Invalid);
    ProjectQuery q;
    size_t eq = v.find('=');
    // Without '=' commas don't split: "a,b" is one label with the single keyword "a,b".
    if (eq == std::string_view::npos) {
      q.label = std::string(v);
      q.keywords.push_back(q.label);
    } else {
      q.label = std::string(text::trimSpace(v.substr(0, eq)));
      // Only the first '=' splits, so "A=b=c" gives the keyword "b=c". From "A=x, ,y" the loop
      // keeps x and y and drops the blank piece. The last piece has no comma, so substr(0, npos)
      // takes all that is left.
      std::string_view rest = v.substr(eq + 1);
      while (true) {
        size_t comma = rest.find(',');
        std::string_view k = text::trimSpace(rest.substr(0, comma));
        if (!k.empty()) q.keywords.emplace_back(k);
        if (comma == std::string_view::npos) break;
        rest.remove_prefix(comma + 1);
      }
      if (q.label.empty()) return Error("invalid project spec: " + raw, ErrorKind::Invalid);
      if (q.keywords.empty()) return Error("project spec must include at least one keyword: " + raw, ErrorKind::Invalid);
    }
    // Labels are compared trimmed but with case kept: "A=x" and " A =y" clash, "A" and "a" don't.
    for (const auto& earlier : out) {
      if (earlier.label == q.label) return Error("duplicate project label: " + q.label, ErrorKind::Invalid);
    }
    out.push_back(std::move(q));
  }
  return out;
}

Result<std::string> cmdSearch(const std::string& logDir, const Args& args) {
  FlagSet flags("search");
  int64_t* year = flags.Int("year", currentYear(), "Target year");
  int64_t* month = flags.Int("month", 0, "Optional target month, 1-12");
  std::string* keyword = flags.String("keyword", "", "Keyword to search for");
  int64_t* limit = flags.Int("limit", 20, "Maximum matched days to return");
  bool* asJson = flags.Bool("json", false, "Print JSON output");
  if (auto st = flags.Parse(args); !st) return st.error();
  if (keyword->empty()) return Error("search requires --keyword", ErrorKind::Invalid);
  if (auto st = checkMonthAndLimit(*month, *limit); !st) return st.error();
  if (auto st = checkYear(*year); !st) return st.error();

  SearchPayload p;
  p.path = yearPath(logDir, *year);
  p.year = *year;
  if (*month != 0) p.month = *month;
  p.keyword = *keyword;
  // The needle is prepared once for the whole scan, and scratch sits outside the callback so that
  // all calls share one string.
  const text::LowerNeedle needle = text::makeLowerNeedle(*keyword);
  std::string scratch;
  auto st = scanYearEntries(p.path, *year, [&](const Date& day, ItemList&& items) -> Result<ScanAction> {
    Window w = windowOf(day, *month);
    if (w == Window::Before) return ScanAction::Continue;
    if (w == Window::After) return ScanAction::Stop;
    std::vector<std::string> matched;
    for (const auto& item : items) {
      if (text::containsLower(item, needle, scratch)) matched.push_back(item);
    }
    if (matched.empty()) return ScanAction::Continue;
    // matched holds copies, so the day's full list can be moved out, but only after the loop over
    // it has finished.
    p.matches.push_back(SearchMatch{dayISO(day), std::move(items), std::move(matched)});
    // The limit counts days, not items: with 20, the 20th matching day is kept with all its
    // matched items and the scan ends there.
    if (static_cast<int64_t>(p.matches.size()) >= *limit) {
      p.truncated = true;
      return ScanAction::Stop;
    }
    return ScanAction::Continue;
  });
  if (!st) return st.error();
  p.count = static_cast<int64_t>(p.matches.size());
  return renderOutput(p, *asJson);
}

// Unlike cmdSearch, this scan runs on past the limit, because the day and item counts must cover
// the whole year or month; the limit only caps the days stored for each project.
Result<std::string> cmdProjectSummary(const std::string& logDir, const Args& args) {
  FlagSet flags("project-summary");
  int64_t* year = flags.Int("year", currentYear(), "Target year");
  int64_t* month = flags.Int("month", 0, "Optional target month, 1-12");
  std::vector<std::string>* specs = flags.StringList("project", "Project spec. Use name or name=keyword1,keyword2");
  int64_t* limit = flags.Int("limit", 20, "Maximum matched days to keep per project");
  bool* asJson = flags.Bool("json", false, "Print JSON output");
  if (auto st = flags.Parse(args); !st) return st.error();
  if (specs->empty()) return Error("project-summary requires at least one --project", ErrorKind::Invalid);
  if (auto st = checkMonthAndLimit(*month, *limit); !st) return st.error();
  auto queries = parseProjectQueries(*specs);
  if (!queries) return queries.error();
  if (auto st = checkYear(*year); !st) return st.error();

  ProjectSummaryPayload p;
  p.path = yearPath(logDir, *year);
  p.year = *year;
  if (*month != 0) p.month = *month;
  // needles[q] belongs to p.projects[q]. The loop below fills both in step, and the scan pairs
  // them by index.
  std::vector<std::vector<text::LowerNeedle>> needles;
  bool anyIndirect = false;
  for (const auto& q : *queries) {
    p.projects.push_back(ProjectSummary{q.label, q.keywords, 0, 0, false, {}});
    std::vector<text::LowerNeedle> list;
    for (const auto& k : q.keywords) {
      list.push_back(text::makeLowerNeedle(k));
      // One needle that isn't direct is enough to make the scan lower-case every item; direct
      // needles search the original text.
      anyIndirect = anyIndirect || !list.back().direct;
    }
    needles.push_back(std::move(list));
  }
  std::vector<std::string> lowerItems;
  auto st = scanYearEntries(p.path, *year, [&](const Date& day, ItemList&& items) -> Result<ScanAction> {
    Window w = windowOf(day, *month);
    if (w == Window::Before) return ScanAction::Continue;
    if (w == Window::After) return ScanAction::Stop;
    // Lower-case each item once for all keywords that need it.
    lowerItems.resize(items.size());
    if (anyIndirect) {
      for (size_t i = 0; i < items.size(); ++i) {
        // appendLower adds to the string, so text left from the previous day would otherwise match
        // again.
        lowerItems[i].clear();
        text::appendLower(lowerItems[i], items[i]);
      }
    }
    for (size_t q = 0; q < p.projects.size(); ++q) {
      std::vector<std::string> matched;
      for (size_t i = 0; i < items.size(); ++i) {
        for (const auto& k : needles[q]) {
          const std::string_view hay = k.direct ? std::string_view(items[i]) : std::string_view(lowerItems[i]);
          if (hay.find(k.text) != std::string_view::npos) {
            matched.push_back(items[i]);
            // An item counts once per project even when several keywords hit: with 澄岭 and 澄岭数据, an
            // item naming 澄岭数据 adds 1. Other projects still test the same item.
            break;
          }
        }
      }
      if (matched.empty()) continue;
      ProjectSummary& s = p.projects[q];
      s.dayCount += 1;
      // Must come before matched is moved below. With limit 1 and two matching days of 2 and 3
      // items, dayCount is 2, itemCount is 5, one day is stored and truncated is set.
      s.itemCount += static_cast<int64_t>(matched.size());
      if (static_cast<int64_t>(s.days.size()) < *limit) {
        // items is copied, not moved, because the projects later in this loop still read it.
        s.days.push_back(ProjectDay{dayISO(day), std::move(matched), items});
      } else {
        s.truncated = true;
      }
    }
    return ScanAction::Continue;
  });
  if (!st) return st.error();
  return renderOutput(p, *asJson);
}

}  // namespace zelvo::worklog
