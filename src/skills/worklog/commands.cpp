/*
 * Dispatches a worklog command line to its subcommand and carries out the ones that work on single
 * days, months and year files. Run parses the global options, settles the log directory, then
 * calls either a handler, whose returned text it prints, or a stream function that writes for
 * itself. The commands here that change a year file share one sequence: check the arguments, take
 * the year's lock, load, edit, save, and render a payload as text or JSON. The lock has to come
 * before the load, or two processes could each save over the other's entry.
 */
#include <algorithm>

#include "core/base64.hpp"
#include "core/flags.hpp"
#include "core/unicode.hpp"
#include "platform/fs.hpp"
#include "core/os.hpp"
#include "skills/kit/skill_commands.hpp"
#include "skills/worklog/item_cleaning.hpp"
#include "skills/worklog/payloads.hpp"
#include "skills/worklog/worklog.hpp"
#include "skills/worklog/year_file.hpp"

namespace zelvo::worklog {

namespace {

constexpr const char* kJsonUsage = "Print JSON output";
constexpr const char* kDateUsage = "Target date: YYYY-MM-DD, 今天, 昨天, 上周五, 3月5日 …";

using Handler = Result<std::string> (*)(const std::string&, const Args&);

// One row of the dispatch table. When stream is set, Run uses it and leaves handler alone, so a
// long output need not be built as one string first.
struct Subcommand {
  std::string_view name;
  Handler handler;
  bool writes;  // needs a log directory
  Status (*stream)(const std::string&, const Args&, std::FILE*) = nullptr;  // writes its output itself
};

// Run compares names exactly, and a name that is not listed is an unknown subcommand. init is the
// one row with writes false; get, month and search have it true as well, because reading needs a
// directory just as much.
constexpr Subcommand kSubcommands[] = {
    {"ensure-year", cmdEnsureYear, true},
    {"get", cmdGet, true},
    {"month", cmdMonth, true},
    {"search", cmdSearch, true},
    {"project-summary", cmdProjectSummary, true},
    {"report", cmdReport, true, cmdReportTo},
    {"add", cmdAdd, true},
    {"set", cmdSet, true},
    {"delete", cmdDelete, true},
    {"bulk-add", cmdBulkAdd, true},
    {"init", cmdInit, false},
};

DayPayload dayPayload(std::string path, const Date& date, bool exists, std::vector<std::string> items) {
  return DayPayload{std::move(path), dayISO(date), exists, std::move(items)};
}

// Options shared by add and set.
struct ItemOptions {
  // The pointers below are handed out by flags and hold the user's input once Parse has run.
  // cmdDelete adds a flag of its own to the same set before parsing.
  FlagSet flags;
  std::string* date;
  std::vector<std::string>* items;
  std::vector<std::string>* items64;
  bool* json;
  explicit ItemOptions(const std::string& name, const char* itemUsage, const char* item64Usage) : flags(name) {
    date = flags.String("date", "", kDateUsage);
    items = flags.StringList("item", itemUsage);
    items64 = flags.StringList("item-b64", item64Usage);
    json = flags.Bool("json", false, kJsonUsage);
  }
};

enum class Change { Append, Replace };

// What can be refused from the arguments alone is refused before the lock is taken. add puts the
// new items after the day's existing ones, while set drops the old ones first: with A recorded,
// adding B gives A, B and setting B leaves just B.
Result<std::string> addOrSet(const std::string& logDir, const Args& args, const std::string& name, Change change) {
  ItemOptions o(name, "Work item, repeatable", "UTF-8 base64 encoded work item, repeatable");
  if (auto st = o.flags.Parse(args); !st) return st.error();
  if (o.date->empty()) return Error(name + " requires --date", ErrorKind::Invalid);
  auto items = cleanCommandItems(*o.items, *o.items64);
  if (!items) return items.error();
  auto date = parseSpokenDate(*o.date, today());
  if (!date) return date.error();
  if (auto st = checkYear(date->year); !st) return st.error();

  // The lock stays in scope until the function returns, so it covers the load, the edit and the
  // save together.
  auto lock = lockYearFile(logDir, date->year);
  if (!lock) return lock.error();
  auto data = loadYear(logDir, date->year);
  if (!data) return data.error();
  // This is a reference into data, so the edits below are what saveYear writes.
  ItemList& day = data->month(date->month)[dayISO(*date)];
  if (change == Change::Replace) day.clear();
  day.insert(day.end(), items->begin(), items->end());
  std::vector<std::string> shown = change == Change::Replace ? *items : day;
  auto path = saveYear(logDir, date->year, *data);
  if (!path) return path.error();
  return renderOutput(dayPayload(*path, *date, true, std::move(shown)), *o.json);
}

}  // namespace

Status Run(const Args& args, std::FILE* out) {
  FlagSet global("worklog");
  std::string* logDir = global.String("logdir", "", "Setting where work logs will be saved");
  if (auto st = global.Parse(args); !st) return st;
  const Args& rest = global.Args();
  if (rest.empty()) return Error("missing subcommand", ErrorKind::Invalid);
  const Subcommand* sub = nullptr;
  for (const auto& s : kSubcommands) {
    if (s.name == rest[0]) sub = &s;
  }
  if (!sub) return Error("unknown subcommand: " + rest[0], ErrorKind::Invalid);
  Args subArgs(rest.begin() + 1, rest.end());
  // The directory is a global option, but people write it after the
  // subcommand too (init has a -logdir of its own).
  if (sub->name != "init") {
    auto after = kit::TakeDirOption(subArgs, "logdir");
    if (!after) return after.error();
    // Giving the directory on both sides is an error even when the two values agree, so neither
    // place silently wins.
    if (!after->empty()) {
      if (!text::isBlank(*logDir)) return Error("-logdir given both before and after the subcommand", ErrorKind::Invalid);
      *logDir = *after;
    }
  }
  // Without a directory the year files would land in whatever directory the
  // caller happens to run in.
  if (sub->writes && text::isBlank(*logDir)) {
    return Error("no work log directory: pass -logdir or set work_log_dir in zelvo.json", ErrorKind::Invalid);
  }
  // This comes before the handler call because report has both, and its output should go straight
  // to out.
  if (sub->stream) return sub->stream(*logDir, subArgs, out);
  auto text = sub->handler(*logDir, subArgs);
  if (!text) return text.error();
  kit::PrintResult(out, *text);
  return {};
}

// Edits nothing between load and save; the save itself is the purpose. Zero is the flag's default
// and doubles as the sign that --year was left out. The months in the payload are a fixed 1 to 12,
// whichever months hold entries.
Result<std::string> cmdEnsureYear(const std::string& logDir, const Args& args) {
  FlagSet flags("ensure-year");
  int64_t* year = flags.Int("year", 0, "Target year");
  bool* asJson = flags.Bool("json", false, kJsonUsage);
  if (auto st = flags.Parse(args); !st) return st.error();
  if (*year == 0) return Error("ensure-year requires --year", ErrorKind::Invalid);
  if (auto st = checkYear(*year); !st) return st.error();
  auto lock = lockYearFile(logDir, *year);
  if (!lock) return lock.error();
  auto data = loadYear(logDir, *year);
  if (!data) return data.error();
  auto path = saveYear(logDir, *year, *data);
  if (!path) return path.error();
  return renderOutput(EnsureYearPayload{*path, *year, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}}, *asJson);
}

// Reads one day without taking the year's lock. A day with no entry is a normal answer, with
// exists false and no items, whereas cmdDelete reports it as NotFound.
Result<std::string> cmdGet(const std::string& logDir, const Args& args) {
  FlagSet flags("get");
  std::string* date = flags.String("date", "", kDateUsage);
  bool* asJson = flags.Bool("json", false, kJsonUsage);
  if (auto st = flags.Parse(args); !st) return st.error();
  if (date->empty()) return Error("get requires --date", ErrorKind::Invalid);
  auto d = parseSpokenDate(*date, today());
  if (!d) return d.error();
  auto entry = readDayEntry(logDir, *d);
  if (!entry) return entry.error();
  std::vector<std::string> items;
  // There are two levels here: the Result has already been checked for a failed read, and the
  // value inside it is empty when the day is not recorded.
  if (*entry) items = std::move((*entry)->items);
  return renderOutput(dayPayload(yearPath(logDir, d->year), *d, entry->has_value(), std::move(items)), *asJson);
}

Result<std::string> cmdMonth(const std::string& logDir, const Args& args) {
  FlagSet flags("month");
  int64_t* year = flags.Int("year", currentYear(), "Target year");
  int64_t* month = flags.Int("month", 0, "Target month, 1-12");
  bool* asJson = flags.Bool("json", false, kJsonUsage);
  if (auto st = flags.Parse(args); !st) return st.error();
  // The default of 0 fails this check, so leaving --month out gives the same message as --month
  // 13. The check also has to precede the cast to int below, which could otherwise turn a huge
  // value into a valid month.
  if (*month < 1 || *month > 12) return Error("month must be between 1 and 12", ErrorKind::Invalid);
  if (auto st = checkYear(*year); !st) return st.error();
  auto days = readMonthEntries(logDir, *year, static_cast<int>(*month));
  if (!days) return days.error();
  MonthPayload p{yearPath(logDir, *year), *year, *month, static_cast<int64_t>(days->size()), {}};
  for (auto& d : *days) p.days.push_back(MonthDay{dayISO(d.date), std::move(d.items)});
  return renderOutput(p, *asJson);
}

Result<std::string> cmdAdd(const std::string& logDir, const Args& args) {
  return addOrSet(logDir, args, "add", Change::Append);
}

Result<std::string> cmdSet(const std::string& logDir, const Args& args) {
  return addOrSet(logDir, args, "set", Change::Replace);
}

// Removes all the named items or none of them: an item that is not found returns before anything
// is stored or saved. With --delete-day, items given alongside are ignored and not even decoded.
Result<std::string> cmdDelete(const std::string& logDir, const Args& args) {
  ItemOptions o("delete", "Work item to remove, repeatable", "UTF-8 base64 encoded work item to remove, repeatable");
  bool* deleteDay = o.flags.Bool("delete-day", false, "Delete the whole day entry");
  if (auto st = o.flags.Parse(args); !st) return st.error();
  if (o.date->empty()) return Error("delete requires --date", ErrorKind::Invalid);
  // This catches item flags that were left out altogether. Items that were given but are blank get
  // past it and are refused by cleanCommandItems.
  if (!*deleteDay && o.items->empty() && o.items64->empty()) {
    return Error("delete requires --item or --delete-day", ErrorKind::Invalid);
  }
  auto date = parseSpokenDate(*o.date, today());
  if (!date) return date.error();
  if (auto st = checkYear(date->year); !st) return st.error();
  // Clean the items before touching anything.
  std::vector<std::string> remove;
  if (!*deleteDay) {
    auto items = cleanCommandItems(*o.items, *o.items64);
    if (!items) return items.error();
    remove = std::move(*items);
  }

  auto lock = lockYearFile(logDir, date->year);
  if (!lock) return lock.error();
  auto data = loadYear(logDir, date->year);
  if (!data) return data.error();
  MonthTable& month = data->month(date->month);
  const std::string iso = dayISO(*date);
  auto it = month.find(iso);
  if (it == month.end()) return Error("no worklog found for " + iso, ErrorKind::NotFound);

  std::vector<std::string> remaining;
  if (!*deleteDay) {
    remaining = it->second;
    // Each request takes out one occurrence, the first that is exactly equal. From A, B, A,
    // removing A once leaves B, A, and removing it twice leaves B.
    for (const std::string& item : remove) {
      auto hit = std::find(remaining.begin(), remaining.end(), item);
      if (hit == remaining.end()) return Error("item not found in " + iso + ": " + item, ErrorKind::NotFound);
      remaining.erase(hit);
    }
  }
  bool exists = !remaining.empty();
  if (exists) {
    it->second = remaining;
  } else {
    // A day left without items is removed rather than stored empty. --delete-day arrives here too,
    // because remaining was not filled and exists is therefore false.
    month.erase(it);
  }
  auto path = saveYear(logDir, date->year, *data);
  if (!path) return path.error();
  return renderOutput(dayPayload(*path, *date, exists, std::move(remaining)), *o.json);
}

// logDir may be blank here, since Run does not demand a directory for init. A -logdir written
// after the subcommand is still in args.
Result<std::string> cmdInit(const std::string& logDir, const Args& args) {
  kit::InitSpec spec{"logdir", "Setting where work logs will be saved", logDir,
                     [](const std::string& exe, const std::string& root) { return worklogSkillMarkdown(exe, root, std::string(platform::kOsName)); }};
  return kit::RunInitText(args, spec);
}

}  // namespace zelvo::worklog
