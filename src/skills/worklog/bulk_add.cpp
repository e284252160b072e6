// bulk-add: many dated entries from JSON, an object with "entries", or JSON Lines.

#include <map>
#include <set>

#include "core/flags.hpp"
#include "core/json_record.hpp"
#include "core/line_reader.hpp"
#include "core/unicode.hpp"
#include "platform/fs.hpp"
#include "skills/worklog/item_cleaning.hpp"
#include "skills/worklog/payloads.hpp"
#include "skills/worklog/worklog.hpp"
#include "skills/worklog/year_file.hpp"

namespace zelvo::worklog {

std::FILE* gStdin = stdin;

namespace {

struct BulkEntry {
  std::string date;
  std::optional<std::string> item;
  std::optional<std::vector<std::string>> items;
  static constexpr std::string_view kJsonName = "BulkEntry";
  static constexpr auto jsonFields() {
    return std::make_tuple(json::field("date", &BulkEntry::date), json::field("item", &BulkEntry::item),
                           json::field("items", &BulkEntry::items));
  }
};

struct BulkDocument {
  std::optional<std::vector<BulkEntry>> entries;
  static constexpr std::string_view kJsonName = "BulkDocument";
  static constexpr auto jsonFields() { return std::make_tuple(json::field("entries", &BulkDocument::entries)); }
};

struct ParsedEntry {
  Date date;
  std::vector<std::string> items;
};

Result<std::string> readAll(std::FILE* f) {
  std::string out;
  char buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  if (std::ferror(f)) return Error("read stdin: input/output error");
  return out;
}

Result<std::string> readBulkInput(const std::string& file, bool fromStdin) {
  const bool hasFile = !text::isBlank(file);
  if (!hasFile && !fromStdin) return Error("bulk-add requires --file or --stdin", ErrorKind::Invalid);
  if (hasFile && fromStdin) return Error("bulk-add accepts only one input source: --file or --stdin", ErrorKind::Invalid);
  if (fromStdin) return readAll(gStdin);
  return fs::readFile(file);
}

Result<std::vector<BulkEntry>> parseBulkEntries(std::string_view bytes) {
  if (bytes.starts_with("\xEF\xBB\xBF")) bytes.remove_prefix(3);
  std::string_view body = text::trimSpace(bytes);
  if (body.empty()) return Error("bulk-add input is empty", ErrorKind::Invalid);
  std::vector<BulkEntry> entries;
  if (json::unmarshal(body, entries)) {
    if (entries.empty()) return Error("bulk-add input contains no entries", ErrorKind::Invalid);
    return entries;
  }
  entries.clear();
  BulkDocument doc;
  if (json::unmarshal(body, doc) && doc.entries) {
    if (doc.entries->empty()) return Error("bulk-add input contains no entries", ErrorKind::Invalid);
    return std::move(*doc.entries);
  }
  size_t number = 0;
  for (std::string_view line : splitLines(body)) {
    ++number;
    if (line.size() > LineReader::kDefaultMaxLine) {
      return Error("invalid JSON or JSONL bulk-add input: line " + std::to_string(number) + " is longer than 4 MiB",
                   ErrorKind::Invalid);
    }
    std::string_view t = text::trimSpace(line);
    if (t.empty()) continue;
    BulkEntry e;
    if (auto st = json::unmarshal(t, e); !st) return wrap(st.error(), "invalid JSON or JSONL bulk-add input");
    entries.push_back(std::move(e));
  }
  if (entries.empty()) return Error("bulk-add input contains no entries", ErrorKind::Invalid);
  return entries;
}

Result<ParsedEntry> cleanBulkEntry(const BulkEntry& e) {
  auto date = parseISODate(text::trimSpace(e.date));
  if (!date) return date.error();
  if (auto st = checkYear(date->year); !st) return st.error();
  std::vector<std::string> values;
  if (e.item && !text::isBlank(*e.item)) values.push_back(*e.item);
  if (e.items) values.insert(values.end(), e.items->begin(), e.items->end());
  auto items = cleanItems(values);
  if (!items) return wrap(items.error(), dayISO(*date));
  return ParsedEntry{*date, std::move(*items)};
}

}  // namespace

Result<std::string> cmdBulkAdd(const std::string& logDir, const Args& args) {
  FlagSet flags("bulk-add");
  std::string* file = flags.String("file", "", "JSON or JSONL file with entries");
  bool* fromStdin = flags.Bool("stdin", false, "Read JSON or JSONL entries from stdin");
  bool* asJson = flags.Bool("json", false, "Print JSON output");
  if (auto st = flags.Parse(args); !st) return st.error();

  auto input = readBulkInput(*file, *fromStdin);
  if (!input) return input.error();
  auto entries = parseBulkEntries(*input);
  if (!entries) return entries.error();

  // Every entry is checked before any file is touched.
  std::map<int64_t, std::vector<ParsedEntry>> byYear;
  for (size_t i = 0; i < entries->size(); ++i) {
    auto parsed = cleanBulkEntry((*entries)[i]);
    if (!parsed) return wrap(parsed.error(), "entry " + std::to_string(i + 1));
    byYear[parsed->date.year].push_back(std::move(*parsed));
  }

  BulkAddPayload payload{logDir, 0, 0, {}};
  for (auto& [year, list] : byYear) {
    auto lock = lockYearFile(logDir, year);
    if (!lock) return lock.error();
    auto data = loadYear(logDir, year);
    if (!data) return data.error();
    std::set<std::string> dates;
    int64_t itemCount = 0;
    for (auto& e : list) {
      std::string iso = dayISO(e.date);
      ItemList& day = data->month(e.date.month)[iso];
      day.insert(day.end(), e.items.begin(), e.items.end());
      dates.insert(iso);
      itemCount += static_cast<int64_t>(e.items.size());
    }
    auto path = saveYear(logDir, year, *data);
    if (!path) return path.error();
    payload.years.push_back(BulkYearPayload{*path, year, static_cast<int64_t>(dates.size()), itemCount});
    payload.dayCount += static_cast<int64_t>(dates.size());
    payload.itemCount += itemCount;
  }
  return renderOutput(payload, *asJson);
}

}  // namespace zelvo::worklog
