/*
 * Builds .xlsx packages from XML snippets and checks the extracted tables, the Markdown and the
 * warnings. workbook() supplies the fixed parts and a test passes in the rows of two sheets, whose
 * cells point by index to the styles and shared strings defined there. Two tests send the same
 * file through both ExtractSpreadsheetTables and extractXLSX, which must agree on the rows. Damage
 * inside one sheet shows up as a warning with an empty table, whereas a file that cannot be opened
 * gives an error.
 */
#include <gtest/gtest.h>

#include "skills/vedudodi/fixtures.hpp"
#include "skills/vedudodi/readers.hpp"
#include "skills/vedudodi/spreadsheet/spreadsheet.hpp"
#include "skills/vedudodi/text_functions.hpp"

namespace zelvo::vedudodi {
namespace {

std::vector<std::pair<std::string, std::string>> workbook(const std::string& sheet1, const std::string& sheet2,
                                                         bool date1904 = false) {
  // The three sheets cover a relative target, an absolute one with a blank name, and an id, rId9,
  // that has no relationship. String 2 carries phonetic text that must not join a|b, and string 3
  // is empty. The large-sheet test replaces element 5, sheet1.xml, by index, so the order of this
  // list must hold.
  return {
      {"[Content_Types].xml", "<Types/>"},
      {"xl/workbook.xml",
       std::string("<workbook xmlns:r=\"r\"><workbookPr date1904=\"") + (date1904 ? "1" : "0") +
           "\"/><sheets><sheet name=\"Data\" r:id=\"rId1\"/><sheet name=\" \" r:id=\"rId2\"/>"
           "<sheet name=\"Gone\" r:id=\"rId9\"/></sheets></workbook>"},
      {"xl/_rels/workbook.xml.rels",
       "<Relationships><Relationship Id=\"rId1\" Target=\"worksheets/sheet1.xml\"/>"
       "<Relationship Id=\"rId2\" Target=\"/xl/worksheets/sheet2.xml\"/>"
       "<Relationship Id=\"rId3\" Target=\"sharedStrings.xml\"/><Relationship Id=\"rId4\" Target=\"styles.xml\"/>"
       "</Relationships>"},
      {"xl/sharedStrings.xml",
       "<sst><si><t>Name</t></si><si><r><t>Two</t></r><r><t xml:space=\"preserve\"> lines\nhere</t></r></si>"
       "<si><t>a|b</t><rPh><t>ふりがな</t></rPh></si><si/></sst>"},
      {"xl/styles.xml",
       "<styleSheet><numFmts><numFmt numFmtId=\"164\" formatCode=\"yyyy\\-mm\\-dd\"/></numFmts><cellXfs>"
       "<xf numFmtId=\"0\"/><xf numFmtId=\"4\"/><xf numFmtId=\"164\"/><xf numFmtId=\"10\"/></cellXfs></styleSheet>"},
      {"xl/worksheets/sheet1.xml", "<worksheet><sheetData>" + sheet1 + "</sheetData></worksheet>"},
      {"xl/worksheets/sheet2.xml", "<worksheet><sheetData>" + sheet2 + "</sheetData></worksheet>"},
  };
}

TEST(XlsxReader, CellsAndTables) {
  zelvo::test::TempDir d;
  // B1 is absent and becomes an empty cell, while the empties at the end of row 2 are dropped,
  // leaving six. String index 99 does not exist and reads as empty without a warning. Rows 3 and 5
  // hold no text and vanish, so A4 lands in the third row.
  std::string sheet1 =
      "<row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c><c r=\"C1\" t=\"s\"><v>1</v></c></row>"
      "<row r=\"2\"><c r=\"A2\" s=\"1\"><v>1286400</v></c><c r=\"B2\" s=\"2\"><v>45672</v></c>"
      "<c r=\"C2\" s=\"3\"><f>B2/100</f><v>0.1234</v></c><c r=\"D2\" t=\"b\"><v>1</v></c>"
      "<c r=\"E2\" t=\"e\"><v>#DIV/0!</v></c><c r=\"F2\" t=\"str\"><f>A1</f><v>text result</v></c>"
      "<c r=\"G2\"/><c r=\"H2\" t=\"s\"><v>3</v></c></row>"
      "<row r=\"4\"><c r=\"A4\" t=\"s\"><v>2</v></c><c r=\"B4\" t=\"inlineStr\"><is><t>inline</t></is></c>"
      "<c r=\"C4\" t=\"s\"><v>99</v></c></row>"
      "<row r=\"5\"><c r=\"A5\" t=\"s\"><v>3</v></c></row>";
  test::writeZip(d / "Budget.xlsx", workbook(sheet1, ""));
  auto ex = ExtractSpreadsheetTables(d / "Budget.xlsx");
  ASSERT_TRUE(ex) << ex.error().message();
  EXPECT_EQ(ex->format, "xlsx");
  EXPECT_EQ(ex->source, "xlsx-tables");
  ASSERT_EQ(ex->tables.size(), 3u);
  EXPECT_EQ(ex->tables[0].name, "Data");
  EXPECT_EQ(ex->tables[1].name, "sheet2");
  EXPECT_EQ(ex->tables[0].rows,
            (Rows{{"Name", "", "Two lines\nhere"},
                  {"1,286,400.00", "2025-01-15", "12.34%", "TRUE", "#DIV/0!", "text result"},
                  {"a|b", "inline"}}));
  EXPECT_EQ(ex->warnings, Warnings{"read sheet \"Gone\": worksheet part is missing"});

  auto md = extractXLSX(d / "Budget.xlsx");
  ASSERT_TRUE(md);
  // Headings count sheets and ignore the name Data. Rows are padded to the widest, six cells, and
  // line breaks and pipes inside a cell are rewritten because either would break the Markdown row.
  EXPECT_EQ(md->markdown,
            "# Budget\n\n## sheet1\n\n| Name |   | Two lines<br>here |   |   |   |\n"
            "| --- | --- | --- | --- | --- | --- |\n"
            "| 1,286,400.00 | 2025-01-15 | 12.34% | TRUE | #DIV/0! | text result |\n"
            "| a\\|b | inline |   |   |   |   |\n\n## sheet2\n\n## sheet3");
}

TEST(XlsxReader, DateSystemAndAbsurdAddresses) {
  zelvo::test::TempDir d;
  // Neither row nor cell has an address, so the value lands in the first cell; serial 0 then
  // depends on the date system.
  test::writeZip(d / "d.xlsx", workbook("<row><c s=\"2\"><v>0</v></c></row>", "", true));
  auto ex = ExtractSpreadsheetTables(d / "d.xlsx");
  ASSERT_TRUE(ex);
  EXPECT_EQ(ex->tables[0].rows, (Rows{{"1904-01-01"}}));

  // The last cell of the sheet grid alone is fine; a grid of such rows is refused.
  test::writeZip(d / "far.xlsx", workbook("<row r=\"1048576\"><c r=\"XFD1048576\"><v>1</v></c></row>", ""));
  ex = ExtractSpreadsheetTables(d / "far.xlsx");
  ASSERT_TRUE(ex);
  EXPECT_EQ(ex->tables[0].rows.size(), 1u);
  EXPECT_EQ(ex->tables[0].rows[0].size(), 16384u);
  std::string many;
  // Each row reaches column XFD, the 16384th, so 2048 rows use up the limit of 33554432 cells and
  // 3000 exceed it. The sheet is then given up whole, not cut at the limit.
  for (int r = 1; r <= 3000; ++r) many += "<row><c r=\"XFD" + std::to_string(r) + "\"><v>1</v></c></row>";
  test::writeZip(d / "huge.xlsx", workbook(many, ""));
  ex = ExtractSpreadsheetTables(d / "huge.xlsx");
  ASSERT_TRUE(ex);
  EXPECT_TRUE(ex->tables[0].rows.empty());
  EXPECT_EQ(ex->warnings.front(), "read sheet \"Data\": worksheet holds more than 33554432 cells");
}

// Sheets of some megabytes are read in pieces side by side: whatever the
// XML holds, the Markdown has the rows that reading it in one pass finds.
TEST(XlsxReader, LargeSheetsReadInPiecesAsInOnePass) {
  zelvo::test::TempDir d;
  const int n = 24000;  // some 2.6 MB: three pieces
  auto rows = [&](int from, int to) {
    std::string x;
    for (int k = from; k <= to; ++k) {
      const std::string r = std::to_string(k);
      x += "<row r=\"" + r + "\"><c r=\"A" + r + "\" t=\"s\"><v>0</v></c><c r=\"B" + r +
           "\"><v>" + r + "</v></c><c r=\"C" + r + "\" t=\"inlineStr\"><is><t>x" + r + "</t></is></c></row>";
    }
    return x;
  };
  const std::string head = rows(1, n / 2), tail = rows(n / 2 + 1, n);
  // Some 1.1 MB of rows as markup that is not rows: wider than a piece.
  const std::string hidden = rows(1, 10000);
  std::string open300;
  for (int k = 0; k < 300; ++k) open300 += "<row><c t=\"str\"><v>open</v></c>";
  const struct {
    const char* name;
    std::string sheet;
    bool whole;  // the part as it is, not wrapped in a worksheet
  } cases[] = {
      {"plain", head + tail, false},
      {"comment", head + "<!-- " + hidden + " -->" + tail, false},
      {"CDATA", head + "<row><c t=\"str\"><v><![CDATA[" + hidden + "]]></v></c></row>" + tail, false},
      // Rows left open nest the next ones: 600 in two pieces are too deep.
      {"rows left open", rows(1, 4500) + open300 + rows(4501, 16000) + open300 + rows(16001, n), false},
      {"cut short", "<worksheet><sheetData>" + head + tail.substr(0, tail.size() / 2), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto parts = workbook(c.whole ? "" : c.sheet, "");
    // The truncated part has to replace the finished one, since workbook() would add the closing
    // tags.
    if (c.whole) parts[5].second = c.sheet;
    test::writeZip(d / "big.xlsx", parts);
    auto tables = ExtractSpreadsheetTables(d / "big.xlsx");
    auto md = extractXLSX(d / "big.xlsx");
    ASSERT_TRUE(tables && md);
    const Rows& rows = tables->tables[0].rows;
    // The tables serve as the reference: the expected Markdown is rebuilt from them and padded to
    // three columns, the widest row in these cases. Without rows just the headings remain.
    std::string expected = "# big\n\n## sheet1";
    for (size_t r = 0; r < rows.size(); ++r) {
      expected += r == 0 ? "\n\n|" : "\n|";
      for (const std::string& cell : rows[r]) expected += " " + normalizeTableCell(cell) + " |";
      for (size_t k = rows[r].size(); k < 3; ++k) expected += "   |";
      if (r == 0) expected += "\n| --- | --- | --- |";
    }
    expected += "\n\n## sheet2\n\n## sheet3";
    // Comparing inside EXPECT_TRUE keeps a mismatch from printing two very long texts; the first
    // 300 characters are shown instead.
    EXPECT_TRUE(md->markdown == expected) << md->markdown.substr(0, 300);
    EXPECT_EQ(md->warnings, tables->warnings);
    // Searching for "open" works as a marker because the word occurs in the unclosed rows and in
    // none of the other sheets.
    EXPECT_EQ(rows.empty(), c.whole || c.sheet.find("open") != std::string::npos);
    if (rows.empty()) {
      EXPECT_EQ(md->warnings.front().rfind("read sheet \"Data\": XML syntax error: ", 0), 0u);
    }
  }
}

TEST(XlsxReader, Errors) {
  zelvo::test::TempDir d;
  zelvo::test::writeText(d / "x.xlsx", "no zip");
  // A prefix check leaves the detail after the colon open; the messages for an unknown extension
  // and for a directory are compared in full.
  EXPECT_EQ(ExtractSpreadsheetTables(d / "x.xlsx").error().message().rfind("open .xlsx: ", 0), 0u);
  zelvo::test::writeText(d / "x.csv", "a,b");
  EXPECT_EQ(ExtractSpreadsheetTables(d / "x.csv").error().message(), "unsupported spreadsheet file type: .csv");
  EXPECT_EQ(ExtractSpreadsheetTables(d.path()).error().message(), "document path is a directory: " + d.path());
  zelvo::test::writeText(d / "bad.xls", "not a compound file");
  EXPECT_EQ(ExtractSpreadsheetTables(d / "bad.xls").error().message().rfind("open .xls: ", 0), 0u);
}

}  // namespace
}  // namespace zelvo::vedudodi
