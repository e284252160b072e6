// The financing-ledger command: add, query, init and the workbook import.

#include "core/flags.hpp"
#include "core/unicode.hpp"
#include "platform/fs.hpp"
#include "core/os.hpp"
#include "skills/financing/ledger.hpp"
#include "skills/kit/skill_commands.hpp"

namespace zelvo::financing {

namespace {

// Runs one financing-ledger subcommand against a data directory of Markdown ledgers, one per
// company. Run parses the global options, settles which directory applies, and hands the remaining
// arguments to a handler; each handler parses its own flags and returns its output as text, which
// Run prints only on success. A query reads the ledger back through this payload, whose markdown
// and entries are left out of the JSON when empty. The init handler passes a callback that builds
// the skill description from the executable path, the directory and the platform.
struct QueryPayload {
  std::string company, path;
  bool exists = false;
  std::string markdown;
  std::vector<LedgerEntry> entries;
  static constexpr std::string_view kJsonName = "QueryPayload";
  static constexpr auto jsonFields() {
    using json::field;
    using json::Omit;
    return std::make_tuple(field("company", &QueryPayload::company), field("path", &QueryPayload::path),
                           field("exists", &QueryPayload::exists),
                           field("markdown", &QueryPayload::markdown, Omit::Empty),
                           field("entries", &QueryPayload::entries, Omit::Empty));
  }
};

// Shared by the global option and init's own, so both show the same help.
constexpr const char* kDataDirUsage = "Directory where financing ledger markdown files will be saved";

Result<std::string> cmdAdd(const std::string& dataDir, const Args& args) {
  FlagSet flags("add");
  std::string* company = flags.String("company", "", "Company name used for the ledger file");
  std::string* borrower = flags.String("borrower", "", "借款单位");
  std::string* lender = flags.String("lender", "", "贷款单位");
  std::string* amount = flags.String("amount", "", "贷款总金额");
  std::vector<std::string>* terms = flags.StringList("term", "贷款期限，可重复传入");
  std::string* guarantor = flags.String("guarantor", "", "担保公司");
  bool* asJson = flags.Bool("json", false, "Print JSON output");
  if (auto st = flags.Parse(args); !st) return st.error();
  // The check for an empty entry comes after normalizing, so it judges the values that would be
  // stored. The company name is not among the entry's five fields and does not count as one: it
  // only goes to appendCompanyEntries, to choose the ledger.
  LedgerEntry e = normalizeEntry(LedgerEntry{*borrower, *lender, *amount, *terms, *guarantor});
  if (e.empty()) return Error("at least one ledger field is required", ErrorKind::Invalid);
  auto payload = appendCompanyEntries(dataDir, *company, {e});
  if (!payload) return payload.error();
  if (*asJson) return json::marshal(*payload) + "\n";
  return payload->path + "\n";
}

Result<std::string> cmdQuery(const std::string& dataDir, const Args& args) {
  FlagSet flags("query");
  std::string* companyOpt = flags.String("company", "", "Company name to query");
  bool* asJson = flags.Bool("json", false, "Print JSON output");
  if (auto st = flags.Parse(args); !st) return st.error();
  std::string company = *companyOpt;
  // The first positional argument stands in only when the option is absent or an empty string.
  // Trimming comes afterwards, so --company "  " with a positional name is still refused as
  // missing.
  if (company.empty() && !flags.Args().empty()) company = flags.Args()[0];
  company = std::string(text::trimSpace(company));
  if (company.empty()) return Error("--company is required", ErrorKind::Invalid);
  auto file = ledgerPath(dataDir, company);
  if (!file) return file.error();
  // Starts out as "no ledger yet"; a missing file leaves it that way, while any other read failure
  // is returned as an error, so an unreadable ledger is not reported as absent.
  QueryPayload p{company, *file, false, "", {}};
  auto data = fs::readFile(*file);
  if (data) {
    p.exists = true;
    p.markdown = std::string(text::trimSpace(*data));
    p.entries = parseLedgerEntries(p.markdown);
  } else if (!data.error().is(ErrorKind::NotFound)) {
    return data.error();
  }
  // The order matters: with --json a company without a ledger is a successful answer holding
  // "exists": false and the path looked at, while the plain form returns a NotFound error. An
  // existing but blank ledger counts as found in both.
  if (*asJson) return json::marshal(p) + "\n";
  if (!p.exists) return Error("未找到公司融资台账: " + company, ErrorKind::NotFound);
  return p.markdown + "\n";
}

Result<std::string> cmdInit(const std::string& dataDir, const Args& args) {
  // The callback receives only the executable and the directory; the platform is fixed here to the
  // system this program runs on, which decides the shell used in the generated examples.
  kit::InitSpec spec{"datadir", kDataDirUsage, dataDir, [](const std::string& exe, const std::string& dir) {
                       return financingLedgerSkillMarkdown(exe, dir, std::string(platform::kOsName));
                     }};
  return kit::RunInitText(args, spec);
}

}  // namespace

Status Run(const Args& args, std::FILE* out) {
  FlagSet global("financing-ledger");
  std::string* dataDir = global.String("datadir", "", kDataDirUsage);
  if (auto st = global.Parse(args); !st) return st;
  const Args& rest = global.Args();
  if (rest.empty()) return Error("missing subcommand", ErrorKind::Invalid);
  // A copy without the subcommand's name, which TakeDirOption can work on while rest stays
  // unchanged for the dispatch below.
  Args sub(rest.begin() + 1, rest.end());
  // The directory is a global option, but people write it after the
  // subcommand too (init has a -datadir of its own).
  if (rest[0] != "init") {
    // Has to happen before the handlers parse sub, because the flag sets of add and query do not
    // declare datadir.
    auto after = kit::TakeDirOption(sub, "datadir");
    if (!after) return after.error();
    // Two directories are refused even when they are equal, rather than letting one win silently.
    // A blank global value counts as not given, so -datadir "" query -datadir B uses B.
    if (!after->empty() && !text::isBlank(*dataDir)) {
      return Error("-datadir given both before and after the subcommand", ErrorKind::Invalid);
    }
    if (!after->empty()) *dataDir = *after;
  }
  // A placeholder: each branch below either replaces it or returns, so this empty error never
  // reaches the caller.
  Result<std::string> text = Error("");
  if (rest[0] == "add") {
    text = cmdAdd(*dataDir, sub);
  } else if (rest[0] == "query") {
    text = cmdQuery(*dataDir, sub);
  } else if (rest[0] == "init") {
    text = cmdInit(*dataDir, sub);
  } else if (rest[0] == "read_from_excel" || rest[0] == "read-from-excel") {
    text = cmdReadFromExcel(*dataDir, sub);
  } else {
    return Error("unknown subcommand: " + rest[0], ErrorKind::Invalid);
  }
  if (!text) return text.error();
  kit::PrintResult(out, *text);
  return {};
}

// Builds the text in three steps: the front matter and rules up to an opening code fence, the
// example commands, then the closing fence and the remaining sections. Adding lines between these
// steps puts them inside the code block.
std::string financingLedgerSkillMarkdown(const std::string& exe, const std::string& dataDir,
                                         const std::string& platform) {
  // Decides the fence language and the style of the sample workbook path; any name other than
  // "windows" gets the POSIX forms.
  const bool windows = platform == "windows";
  std::vector<std::string> lines = {
      "---",
      "name: financing-ledger",
      "license: Zelvo",
      "description: 融资台账助手：按公司名称把每家公司的融资台账写入财务数据目录下的 Markdown 文件，支持从 Excel "
      "融资台账表格导入，并可按公司查询借款信息。",
      "---",
      "",
      "# Financing Ledger",
      "",
      "Use this skill when the user asks to record, import, or query company financing ledger data.",
      "",
      "## Scope",
      "",
      "- Finance data directory: `" + dataDir + "`",
      "- One company per Markdown file, named like `A公司-融资台账.md`",
      "- Each entry records only 借款单位、贷款单位、贷款总金额、贷款期限、担保公司 when present",
      "- Excel import reads `.xls` and `.xlsx` through the `vedudodi` extractor and imports the recognised tables",
      "",
      "## Rules",
      "",
      "- Always use this command line instead of editing ledger files by hand",
      "- Do not invent missing fields",
      "- Group Excel rows by company name; use 借款单位 as the company when the table has no company column",
      "- Use repeated `--term` for several terms of one entry",
      "- Query by company with `query --company` before answering questions about loans",
      "",
      "## Commands",
      "",
      "The current runtime resolves the executable path into `CURRENT_ZELVO_BIN` and executes via `skill "
      "financing-ledger`.",
      "",
      windows ? "~~~powershell" : "~~~bash",
  };
  // The platform goes along as well, so the command lines suit the shell named on the fence. The
  // examples use only options the handlers accept, and must follow when a flag is renamed.
  for (auto& l : kit::ZelvoSkillCommandLines(
           platform, "CURRENT_ZELVO_BIN", exe, "financing-ledger",
           {"add --company \"A公司\" --borrower \"A公司\" --lender \"某银行\" --amount \"3亿\" --term "
            "\"1.5亿（2024.8.30-2026.8.27）\" --term \"1.5亿（2024.9.18-2026.9.17）\" --guarantor \"某担保公司\" --json",
            windows ? "read_from_excel --path \"D:\\\\财务资料\\\\融资台账.xlsx\" --json"
                    : "read_from_excel --path \"/absolute/path/to/融资台账.xlsx\" --json",
            "query --company \"A公司\" --json"})) {
    lines.push_back(l);
  }
  // The first entry closes the fence opened before the commands, so it has to stay first.
  for (const char* l : {"~~~", "", "## Command Mapping", "", "- New single entry: `add`",
                        "- Import Excel table: `read_from_excel`", "- Query one company: `query`", "",
                        "## Response Pattern", "", "- For writes, return the target Markdown file path and imported entry count",
                        "- For Excel import, report imported files, imported row count, skipped row count, and warnings",
                        "- For query, return the company Markdown ledger content"}) {
    lines.emplace_back(l);
  }
  return kit::JoinLines(lines);
}

}  // namespace zelvo::financing
