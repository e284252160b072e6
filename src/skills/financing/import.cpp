// read_from_excel: ledger rows found in workbook tables by their headers.

#include <array>
#include <map>
#include <optional>

#include "core/flags.hpp"
#include "core/unicode.hpp"
#include "skills/financing/ledger.hpp"
#include "skills/vedudodi/spreadsheet/spreadsheet.hpp"

namespace zelvo::financing {

namespace {

// The values double as positions: group g of synonyms() belongs to field g, and a HeaderMap is
// indexed the same way. Reordering one list without the other sends columns to the wrong fields.
enum Field { kGuarantor, kCompany, kBorrower, kLender, kAmount, kTerms, kFieldCount };

struct ImportPayload {
  std::string source;
  std::vector<LedgerFilePayload> files;
  int64_t imported = 0, skippedRows = 0;
  std::vector<std::string> warnings;
  static constexpr std::string_view kJsonName = "ImportPayload";
  static constexpr auto jsonFields() {
    using json::field;
    return std::make_tuple(field("source", &ImportPayload::source), field("files", &ImportPayload::files),
                           field("imported", &ImportPayload::imported),
                           field("skipped_rows", &ImportPayload::skippedRows),
                           field("warnings", &ImportPayload::warnings, json::Omit::Empty));
  }
};

// Keeps letters and digits and lower-cases them, so spacing and punctuation in a header do not
// matter: "贷款金额（万元）" becomes "贷款金额万元".
std::string normalizedHeader(std::string_view cell) {
  std::string c = cleanCell(cell), out;
  for (size_t i = 0; i < c.size();) {
    text::Rune r = text::decodeRune(c, i);
    if (text::isLetter(r.r) || text::isDigit(r.r)) text::appendRune(out, text::toLower(r.r));
    i += r.width;
  }
  return out;
}

const std::vector<std::vector<std::string>>& synonyms() {
  static const std::vector<std::vector<std::string>> groups = [] {
    std::vector<std::vector<std::string>> raw = {
        {"担保公司", "担保单位", "保证人"},
        {"公司名称", "公司", "所属公司", "企业名称", "项目公司"},
        {"借款单位", "借款人", "融资主体", "融资单位"},
        {"贷款单位", "贷款银行", "放款单位", "债权人"},
        {"贷款总金额", "贷款金额", "融资金额", "金额"},
        {"贷款期限", "借款期限", "融资期限", "期限"},
    };
    for (auto& g : raw) {
      // The spellings go through the same function as the cells, so both sides are compared in one
      // form.
      for (auto& s : g) s = normalizedHeader(s);
    }
    return raw;
  }();
  return groups;
}

using HeaderMap = std::array<int, kFieldCount>;  // column per field, -1 for none

// Every row of a table is put to this test. A header needs a company or borrower column plus at
// least one of the other four, so a title row holding just "公司名称" gives nullopt.
std::optional<HeaderMap> mapLedgerHeaders(const std::vector<std::string>& row) {
  HeaderMap map;
  map.fill(-1);
  for (size_t col = 0; col < row.size(); ++col) {
    std::string h = normalizedHeader(row[col]);
    if (h.empty()) continue;
    const auto& groups = synonyms();
    for (size_t g = 0; g < groups.size(); ++g) {
      bool match = false;
      // A prefix is enough, which lets a unit follow the name: "贷款金额万元" starts with "贷款金额".
      for (const auto& syn : groups[g]) match = match || h.starts_with(syn);
      if (!match) continue;
      // The leftmost column of a field wins. A repeated header still ends the search but leaves
      // the map alone.
      if (map[g] < 0) map[g] = static_cast<int>(col);
      break;
    }
  }
  bool key = map[kCompany] >= 0 || map[kBorrower] >= 0;
  bool detail = map[kLender] >= 0 || map[kAmount] >= 0 || map[kTerms] >= 0 || map[kGuarantor] >= 0;
  if (key && detail) return map;
  return std::nullopt;
}

struct LedgerRow {
  std::string company;
  LedgerEntry entry;
};

// A field without a column (-1) and a row shorter than its header both read as an empty cell, so
// callers need no length checks.
std::string cellAt(const std::vector<std::string>& row, int col) {
  if (col < 0 || static_cast<size_t>(col) >= row.size()) return "";
  return row[static_cast<size_t>(col)];
}

// Works with three pieces of state per table: the header in force and the last company and
// borrower seen. Rows above the first header are passed over without being counted in skipped.
std::vector<LedgerRow> extractLedgerRows(const std::vector<vedudodi::SpreadsheetTable>& tables, int64_t& skipped) {
  std::vector<LedgerRow> taken;
  for (const auto& table : tables) {
    if (table.rows.size() < 2) continue;
    std::optional<HeaderMap> header;
    std::string carriedCompany, carriedBorrower;
    for (const auto& row : table.rows) {
      // A later header row starts a new section: its columns replace the old ones, and the carried
      // names are cleared so that they do not leak into it.
      if (auto h = mapLedgerHeaders(row)) {
        header = h;
        carriedCompany.clear();
        carriedBorrower.clear();
        continue;
      }
      if (!header) continue;
      const HeaderMap& m = *header;
      LedgerEntry e{cleanCell(cellAt(row, m[kBorrower])), cleanCell(cellAt(row, m[kLender])),
                    cleanCell(cellAt(row, m[kAmount])), normalizeTerms({cellAt(row, m[kTerms])}),
                    cleanCell(cellAt(row, m[kGuarantor]))};
      e = normalizeEntry(e);
      // Judged on the row's own cells: a group heading that names only a
      // company must not become an entry through the carried borrower.
      const bool ownEmpty = e.empty();
      std::string company = cleanCell(cellAt(row, m[kCompany]));
      // The row's own borrower comes before the carried company. With A carried, a row naming just
      // borrower B is filed under B, and B is carried from there.
      if (company.empty()) company = e.borrower;
      if (!company.empty()) {
        carriedCompany = company;
      } else {
        company = carriedCompany;
      }
      // Fills the blanks that merged cells leave. After a row "A, B, bank 1", a row with just
      // "bank 2" also gets company A and borrower B.
      if (!e.borrower.empty()) {
        carriedBorrower = e.borrower;
      } else {
        e.borrower = carriedBorrower;
      }
      // Skipping comes after the carrying, so a heading row that names only company A is counted
      // as skipped and still gives A to the rows below it.
      if (company.empty() || ownEmpty) {
        ++skipped;
        continue;
      }
      taken.push_back(LedgerRow{company, std::move(e)});
    }
  }
  return taken;
}

}  // namespace

// Appends the rows found to one ledger per company, then reports per file. Companies are written
// one after another, so when one fails, the ledgers before it are already extended.
Result<std::string> cmdReadFromExcel(const std::string& dataDir, const Args& args) {
  FlagSet flags("read_from_excel");
  std::string* pathOpt = flags.String("path", "", "Path to .xls or .xlsx file");
  bool* asJson = flags.Bool("json", false, "Print JSON output");
  if (auto st = flags.Parse(args); !st) return st.error();
  std::string p = *pathOpt;
  // The first positional argument stands in when --path is absent or empty.
  if (p.empty() && !flags.Args().empty()) p = flags.Args()[0];
  p = std::string(text::trimSpace(p));
  if (p.empty()) return Error("--path is required", ErrorKind::Invalid);
  auto book = vedudodi::ExtractSpreadsheetTables(p);
  if (!book) return book.error();

  ImportPayload payload;
  payload.source = book->path;
  auto rows = extractLedgerRows(book->tables, payload.skippedRows);
  std::map<std::string, std::vector<LedgerEntry>> byCompany;  // byte order of names
  // Moves the entries out but leaves the elements of rows in place; the rows.empty() test below
  // depends on that.
  for (auto& r : rows) byCompany[r.company].push_back(std::move(r.entry));
  for (const auto& [company, entries] : byCompany) {
    auto written = appendCompanyEntries(dataDir, company, entries);
    if (!written) return written.error();
    // Emptied so that the JSON leaves the entries out; the count stays.
    written->entries.clear();
    payload.imported += written->count;
    payload.files.push_back(std::move(*written));
  }
  std::vector<std::string> warnings = book->warnings;
  // Warnings reach the JSON output alone. Plain output has its own line for an import of nothing.
  if (rows.empty()) warnings.push_back("未从 Excel 表格中识别到融资台账数据");
  payload.warnings = uniqueStrings(warnings);

  if (*asJson) return json::marshal(payload) + "\n";
  std::string out;
  for (const auto& f : payload.files) out += f.company + "\t" + std::to_string(f.count) + "\t" + f.path + "\n";
  if (payload.imported == 0) out += "未导入融资台账数据\n";
  return out;
}

}  // namespace zelvo::financing
