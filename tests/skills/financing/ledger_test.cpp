#include "skills/financing/ledger.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <future>

#include "skills/vedudodi/fixtures.hpp"
#include "core/os.hpp"
#include "support/cli.hpp"
#include "support/temp_dir.hpp"

namespace zelvo::financing {
namespace {

using zelvo::test::TempDir;
namespace sfs = std::filesystem;

// error stays empty on success, so a test can stream it into a failure message without checking ok
// first.
struct Outcome {
  bool ok;
  std::string out, error;
};

Outcome run(const Args& args) {
  test::ScratchFile f;
  auto st = Run(args, f);
  return {static_cast<bool>(st), f.text(), st ? "" : st.error().message()};
}

TEST(Ledger, FieldCleanUp) {
  // The escaped underscore loses its backslash, the break tag turns into a space, and the run of
  // space, tab and space around x shrinks to one space or is trimmed at the ends.
  EXPECT_EQ(cleanCell(" A\\_B<br/>公司 \t x "), "A_B 公司 x");
  EXPECT_EQ(decodeMarkdownCell("\\*\\[a\\]\\`\\~\\<\\>\\\\"), "*[a]`~<>\\");
  // Terms split at the full-width semicolon, the ASCII semicolon and the break tag. Pieces are
  // trimmed, blanks dropped, and a repeat keeps its first position, so " 1亿 " folds into the first
  // 1亿 and five terms remain.
  EXPECT_EQ(normalizeTerms({"1亿；2亿", " 1亿 ", "", "3亿<br>4亿;5亿"}),
            (std::vector<std::string>{"1亿", "2亿", "3亿", "4亿", "5亿"}));
  EXPECT_EQ(uniqueStrings({" a", "a", "", "b "}), (std::vector<std::string>{"a", "b"}));
  // Forbidden characters are removed, not replaced, and leading or trailing dots go too: "../x"
  // loses its slash and then its dots, giving "x". A name made only of dots becomes empty, which
  // the add command reports as a missing company. The literal "a\x01" "b" is in two pieces because
  // b is a hex digit and would otherwise join the escape.
  struct Case {
    const char* in;
    const char* want;
  } names[] = {{"A/B", "AB"}, {"A B", "AB"}, {"../x", "x"}, {"..", ""}, {"...", ""}, {"/etc/passwd", "etcpasswd"},
               {"a\x01" "b", "ab"}, {" 中\u3000国*? ", "中国"}, {"C:\\x", "Cx"}, {".hidden.", "hidden"}};
  for (const auto& c : names) EXPECT_EQ(safeLedgerFileName(c.in), c.want) << c.in;
}

TEST(Ledger, ExampleTextAndReadBack) {
  TempDir d;
  // The company carries spaces on purpose: both the file name and the heading must use the trimmed
  // form.
  auto o = run({"--datadir", d.path(), "add", "--company", " A公司 ", "--borrower", "A公司", "--lender", "某银行",
                "--amount", "3亿", "--term", "1.5亿（2024.8.30-2026.8.27）", "--term", "1.5亿（2024.9.18-2026.9.17）",
                "--guarantor", "某担保公司"});
  ASSERT_TRUE(o.ok) << o.error;
  const std::string file = d / "A公司-融资台账.md";
  EXPECT_EQ(o.out, file + "\n");
  EXPECT_EQ(zelvo::test::readText(file),
            "# A公司融资台账\n\n- 借款单位：A公司\n  - 贷款单位：某银行\n  - 贷款总金额：3亿\n  - 贷款期限：\n"
            "    - 1.5亿（2024.8.30-2026.8.27）\n    - 1.5亿（2024.9.18-2026.9.17）\n  - 担保公司：某担保公司\n");
  if (zelvo::platform::kFileModes) {
    EXPECT_EQ(zelvo::test::fileMode(file), 0644u);
  }

  // A second add leaves one empty line; an entry without borrower reads back.
  ASSERT_TRUE(run({"--datadir", d.path(), "add", "--company", "A公司", "--lender", "乙银行", "--term", "1年；2年",
                   "--term", "1年"})
                  .ok);
  // Without a borrower the entry is headed by the plain word 融资台账. The terms "1年；2年" and "1年" are
  // split and merged across both options, leaving two lines instead of three.
  EXPECT_NE(zelvo::test::readText(file).find("某担保公司\n\n- 融资台账\n  - 贷款单位：乙银行\n  - 贷款期限：\n    - 1年\n    - 2年\n"),
            std::string::npos);
  o = run({"--datadir", d.path(), "query", "--json", "A公司"});
  ASSERT_TRUE(o.ok);
  EXPECT_NE(o.out.find("\"exists\": true"), std::string::npos);
  // The entry opens directly with "lender": a field that was not given has no key, not an empty
  // string.
  EXPECT_NE(o.out.find("    {\n      \"lender\": \"乙银行\",\n      \"terms\": [\n        \"1年\",\n        \"2年\"\n"),
            std::string::npos)
      << o.out;

  // Turns every line feed into CR, LF and a tab, so the parser has to accept Windows line ends and
  // extra indentation on headings and entries alike.
  std::string clean = zelvo::test::readText(file);
  std::string messy;
  for (char c : clean) {
    if (c == '\n') messy += "\r\n\t";
    else messy += c;
  }
  zelvo::test::writeText(d / "B-融资台账.md", messy);
  EXPECT_EQ(parseLedgerEntries(messy), parseLedgerEntries(clean));
  // Guards the comparison above, which would also hold if both parses came back empty.
  EXPECT_EQ(parseLedgerEntries(clean).size(), 2u);
}

TEST(Ledger, CommandErrors) {
  TempDir d;
  // Each case must fail with exactly this message. The company ".." is there because it is not
  // blank as typed but has nothing left once cleaned for use as a file name.
  struct Case {
    Args args;
    std::string error;
  } cases[] = {
      {{"--datadir", d.path()}, "missing subcommand"},
      {{"--datadir", d.path(), "list"}, "unknown subcommand: list"},
      {{"--datadir", d.path(), "add", "--company", "A"}, "at least one ledger field is required"},
      {{"--datadir", d.path(), "add", "--borrower", "x"}, "company is required"},
      {{"--datadir", d.path(), "add", "--company", "..", "--borrower", "x"}, "company is required"},
      {{"add", "--company", "A", "--borrower", "x"}, "finance data directory is required"},
      {{"--datadir", d.path(), "query"}, "--company is required"},
      {{"--datadir", d.path(), "query", "--company", "无"}, "未找到公司融资台账: 无"},
      {{"--datadir", d.path(), "read-from-excel"}, "--path is required"},
      {{"--datadir", d.path(), "read_from_excel", "--path", d / "ledger.csv"}, "unsupported spreadsheet file type: .csv"},
  };
  // The file really exists, so the last case is refused for its extension and not for a missing
  // path.
  zelvo::test::writeText(d / "ledger.csv", "a,b");
  for (const auto& c : cases) {
    auto o = run(c.args);
    EXPECT_FALSE(o.ok) << c.error;
    EXPECT_EQ(o.error, c.error);
    EXPECT_EQ(o.out, "");
  }
  // With --json an absent ledger is a successful answer with exists set to false, whereas the same
  // query in plain form is an error in the table above.
  auto q = run({"--datadir", d.path(), "query", "--company", "无", "--json"});
  ASSERT_TRUE(q.ok);
  EXPECT_EQ(q.out, "{\n  \"company\": \"无\",\n  \"path\": \"" + (d / "无-融资台账.md") + "\",\n  \"exists\": false\n}\n");
  // Neither the refused adds nor the queries may leave a ledger behind. The CSV file is expected
  // here, hence the test on the extension.
  for (const auto& e : sfs::directory_iterator(d.path())) EXPECT_NE(e.path().extension(), ".md") << e.path();
}

// Inline strings spare the workbook a shared string table. The text goes into the XML unescaped,
// so callers must not pass & or <.
std::string cellXml(const std::string& ref, const std::string& text) {
  return "<c r=\"" + ref + "\" t=\"inlineStr\"><is><t>" + text + "</t></is></c>";
}

// The column letter comes from the position, so there can be at most 26 cells. A blank cell is
// left out but still uses up its letter: in row 5 the fourth value becomes D5 although B5 and C5
// are absent.
std::string rowXml(int r, const std::vector<std::string>& cells) {
  std::string out = "<row r=\"" + std::to_string(r) + "\">";
  for (size_t i = 0; i < cells.size(); ++i) {
    if (!cells[i].empty()) out += cellXml(std::string(1, static_cast<char>('A' + i)) + std::to_string(r), cells[i]);
  }
  return out + "</row>";
}

TEST(Ledger, ImportFromWorkbook) {
  TempDir d;
  // Row 5 leaves the company blank and takes 甲公司 from the row above. Rows 6 and 7 hold no lender,
  // amount or term and give no entry. Row 10 is a second header with other wording and column
  // order, so row 11 must be read by the new columns. The four imported entries come from rows 4,
  // 5, 8 and 11.
  std::string sheet = rowXml(1, {"2025年融资台账"}) + rowXml(3, {"序号", "公司名称", "借款单位", "贷款银行", "贷款金额（万元）", "贷款期限", "担保单位"}) +
                      rowXml(4, {"1", "甲公司", "甲公司", "工商银行", "5000", "2024.1-2025.1\n2025.2-2026.2", "丙担保"}) +
                      rowXml(5, {"2", "", "", "建设银行", "3000", "1年", ""}) +
                      rowXml(6, {"3", "", "", "", "", "", ""}) +
                      rowXml(7, {"4", "乙公司", "", "", "", "", ""}) +
                      rowXml(8, {"5", "", "乙公司", "农业银行", "800", "", ""}) +
                      rowXml(10, {"借款人名称", "债权人", "融资金额", "保证人"}) +
                      rowXml(11, {"B公司", "招商银行", "100", "丁担保"});
  vedudodi::test::writeZip(
      d / "ledger.xlsx",
      {{"xl/workbook.xml", "<workbook><sheets><sheet name=\"台账\" id=\"rId1\"/></sheets></workbook>"},
       {"xl/_rels/workbook.xml.rels",
        "<Relationships><Relationship Id=\"rId1\" Target=\"worksheets/sheet1.xml\"/></Relationships>"},
       {"xl/worksheets/sheet1.xml", "<worksheet><sheetData>" + sheet + "</sheetData></worksheet>"}});
  auto o = run({"--datadir", d / "out", "read_from_excel", "--path", d / "ledger.xlsx", "--json"});
  ASSERT_TRUE(o.ok) << o.error;
  // Files are listed in order of company name, not of appearance: B公司 comes first although it is
  // last in the sheet.
  EXPECT_EQ(o.out, "{\n  \"source\": \"" + (d / "ledger.xlsx") + "\",\n  \"files\": [\n    {\n      \"company\": \"B公司\",\n"
                   "      \"path\": \"" + (d / "out/B公司-融资台账.md") + "\",\n      \"count\": 1\n    },\n    {\n"
                   "      \"company\": \"乙公司\",\n      \"path\": \"" + (d / "out/乙公司-融资台账.md") +
                   "\",\n      \"count\": 1\n    },\n    {\n      \"company\": \"甲公司\",\n      \"path\": \"" +
                   (d / "out/甲公司-融资台账.md") + "\",\n      \"count\": 2\n    }\n  ],\n  \"imported\": 4,\n"
                   "  \"skipped_rows\": 2\n}\n");
  // The line break inside the term cell makes two terms and therefore a nested list, while a
  // single term stays on its own line. The borrower is filled in for the second entry, but the
  // blank guarantor is not carried down from the first.
  EXPECT_EQ(zelvo::test::readText(d / "out/甲公司-融资台账.md"),
            "# 甲公司融资台账\n\n- 借款单位：甲公司\n  - 贷款单位：工商银行\n  - 贷款总金额：5000\n  - 贷款期限：\n"
            "    - 2024.1-2025.1\n    - 2025.2-2026.2\n  - 担保公司：丙担保\n- 借款单位：甲公司\n  - 贷款单位：建设银行\n"
            "  - 贷款总金额：3000\n  - 贷款期限：1年\n");
  EXPECT_EQ(zelvo::test::readText(d / "out/B公司-融资台账.md"),
            "# B公司融资台账\n\n- 借款单位：B公司\n  - 贷款单位：招商银行\n  - 贷款总金额：100\n  - 担保公司：丁担保\n");
  // A fresh output directory keeps the first import's ledgers out of these counts. The path is
  // given as a plain argument here.
  o = run({"--datadir", d / "out2", "read_from_excel", d / "ledger.xlsx"});
  EXPECT_EQ(o.out, "B公司\t1\t" + (d / "out2/B公司-融资台账.md") + "\n乙公司\t1\t" + (d / "out2/乙公司-融资台账.md") +
                       "\n甲公司\t2\t" + (d / "out2/甲公司-融资台账.md") + "\n");
}

TEST(Ledger, RealWorkbooksImportWithoutCrash) {
  const sfs::path shared = ZELVO_SHARED_DIR;
  TempDir d;
  int seen = 0;
  for (const char* dir : {"corpus/xlsx", "corpus/xls", "corpus-gen/xlsx", "corpus-gen/xls"}) {
    if (!sfs::is_directory(shared / dir)) continue;
    // A workbook may fail to import. What is required is that the call returns, and that a success
    // with nothing imported says so in its output.
    for (const auto& e : sfs::directory_iterator(shared / dir)) {
      ++seen;
      auto o = run({"--datadir", d / "out", "read_from_excel", "--path", e.path().string(), "--json"});
      if (o.ok && o.out.find("\"imported\": 0") != std::string::npos) {
        EXPECT_NE(o.out.find("未从 Excel 表格中识别到融资台账数据"), std::string::npos) << e.path();
      }
    }
  }
  // Reports a skip, so a run without any workbooks does not look like a real pass.
  if (seen == 0) GTEST_SKIP() << "no workbooks beside the project";
}

// Each add has to keep what the others wrote. If two writers read the same old ledger and both
// wrote it back, one entry would vanish and the count would fall below eight.
TEST(Ledger, ConcurrentAddsAllLand) {
  TempDir d;
  std::vector<std::future<zelvo::test::RunResult>> runs;
  for (int i = 0; i < 8; ++i) {
    // i is copied because the loop changes it while the tasks run. d can be shared by reference
    // because it outlives the futures.
    runs.push_back(std::async(std::launch::async, [&, i] {
      return zelvo::test::runZelvo({"skill", "financing-ledger", "--datadir", d.path(), "add", "--company", "并发公司",
                                    "--borrower", "借款" + std::to_string(i)});
    }));
  }
  // get() waits for each writer, so the ledger is read only after all eight have ended.
  for (auto& r : runs) EXPECT_EQ(r.get().status, 0);
  auto entries = parseLedgerEntries(zelvo::test::readText(d / "并发公司-融资台账.md"));
  EXPECT_EQ(entries.size(), 8u);
}

}  // namespace

TEST(Ledger, TheDirectoryOptionAfterTheSubcommandCounts) {
  TempDir d;
  ASSERT_TRUE(run({"add", "--company", "B公司", "--lender", "丙银行", "--datadir", d.path()}).ok);
  auto o = run({"query", "--datadir=" + std::string(d.path()), "B公司"});
  ASSERT_TRUE(o.ok) << o.error;
  EXPECT_NE(o.out.find("丙银行"), std::string::npos);
  // Giving the option in both places is refused even when the two paths are equal.
  EXPECT_EQ(run({"--datadir", d.path(), "query", "B公司", "--datadir", d.path()}).error,
            "-datadir given both before and after the subcommand");
}

}  // namespace zelvo::financing
