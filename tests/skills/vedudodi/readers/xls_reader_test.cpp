/*
 * Assembles Excel workbook streams record by record and checks the cell texts that
 * ExtractSpreadsheetTables gives for BIFF8 and BIFF5, plus the refusal of an older version. Small
 * helpers make integers, strings and record headers, and the tests chain them into a globals part
 * followed by a sheet part. Cells refer by index to records in the globals, so the order of those
 * records decides the expected text.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "skills/vedudodi/containers/cfb_builder.hpp"
#include "skills/vedudodi/spreadsheet/spreadsheet.hpp"
#include "support/temp_dir.hpp"

namespace zelvo::vedudodi {
namespace {

std::string le16(uint16_t v) { return std::string{static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)}; }
std::string le32(uint32_t v) { return le16(v & 0xFFFF) + le16(v >> 16); }
std::string f64(double v) {
  std::string s(8, '\0');
  std::memcpy(s.data(), &v, 8);
  return s;
}
// The length field has 16 bits and counts the body without the 4-byte header.
std::string rec(uint16_t type, const std::string& body) { return le16(type) + le16(static_cast<uint16_t>(body.size())) + body; }
// The zero after the character count is the flags byte that marks 8-bit characters. BIFF5 strings
// have none, hence the local str8 in the second test.
std::string str8(const std::string& s) { return le16(static_cast<uint16_t>(s.size())) + '\0' + s; }
std::string cell(uint16_t row, uint16_t col, uint16_t xf) { return le16(row) + le16(col) + le16(xf); }

TEST(XlsReader, Biff8CellsFormatsSharedStringsAndFormulas) {
  // Shared strings: "Name", then "Multi\nline" split across a CONTINUE record.
  std::string sst = le32(3) + le32(3) + str8("Name") + le16(10) + '\0' + "Multi";
  std::string cont = std::string(1, '\0') + "\nline" + str8("a|b");
  std::string bof = rec(0x0809, le16(0x0600) + le16(0x0005) + std::string(12, '\0'));
  // XF records are numbered by position, and their second word names the format: xf 0 uses format
  // 0, xf 1 the built-in 4 and xf 2 the custom 164. So 1286400 with xf 1 shows as 1,286,400.00.
  std::string globals = bof + rec(0x0022, le16(0)) + rec(0x041E, le16(164) + str8("yyyy\\-mm\\-dd")) +
                        rec(0x00E0, le16(0) + le16(0) + std::string(16, '\0')) +
                        rec(0x00E0, le16(0) + le16(4) + std::string(16, '\0')) +
                        rec(0x00E0, le16(0) + le16(164) + std::string(16, '\0')) + rec(0x00FC, sst) + rec(0x003C, cont);
  std::string sheetName = "Data";
  std::string boundSheet = rec(0x0085, le32(0) + std::string(1, '\0') + std::string(1, '\0') +
                                           std::string(1, static_cast<char>(sheetName.size())) + '\0' + sheetName);
  // In the packed numbers bit 1 marks an integer held in the upper 30 bits, so 7 is stored as 30.
  // A formula result with first byte 0 and FF FF at the end takes its text from the STRING record
  // after it. Row 4 has no cells and is missing from the result, while the blank before a|b in row
  // 5 stays.
  std::string sheet = bof + rec(0x00FD, cell(0, 0, 0) + le32(0)) + rec(0x00FD, cell(0, 2, 0) + le32(1)) +
                      rec(0x0203, cell(1, 0, 1) + f64(1286400)) + rec(0x027E, cell(1, 1, 2) + le32((45672u << 2) | 2)) +
                      rec(0x00BD, le16(2) + le16(0) + le16(0) + le32((7u << 2) | 2) + le16(1) + le32((8u << 2) | 2) + le16(1)) +
                      rec(0x0006, cell(3, 0, 0) + std::string("\0\0\0\0\0\0\xFF\xFF", 8) + std::string(6, '\0')) +
                      rec(0x0207, str8("text result")) + rec(0x0205, cell(3, 1, 0) + std::string("\x01\x00", 2)) +
                      rec(0x0205, cell(3, 2, 0) + "\x07\x01") + rec(0x00FD, cell(5, 1, 0) + le32(2)) + rec(0x000A, "");
  std::string globalsEnd = rec(0x000A, "");
  // The sheet starts after the globals; fix its offset in BOUNDSHEET.
  uint32_t sheetOffset = static_cast<uint32_t>(globals.size() + boundSheet.size() + globalsEnd.size());
  // The offset follows the 4-byte record header; replacing it in place keeps the record's length,
  // so the sum above stays right.
  boundSheet.replace(4, 4, le32(sheetOffset));
  std::string workbook = globals + boundSheet + globalsEnd + sheet;

  test::CFBBuilder b;
  // The zeros bring the stream past 4096 bytes, below which a compound file keeps data in its mini
  // stream.
  b.add("Workbook", workbook + std::string(4096, '\0'));
  zelvo::test::TempDir d;
  zelvo::test::writeText(d / "w.xls", b.build());
  auto ex = ExtractSpreadsheetTables(d / "w.xls");
  ASSERT_TRUE(ex) << ex.error().message();
  ASSERT_EQ(ex->tables.size(), 1u);
  // The name comes from the sheet's position, not from the stored Data.
  EXPECT_EQ(ex->tables[0].name, "sheet1");
  EXPECT_EQ(ex->tables[0].rows, (Rows{{"Name", "", "Multi\nline"},
                                      {"1,286,400.00", "2025-01-15"},
                                      {"7", "8.00"},
                                      {"text result", "TRUE", "#DIV/0!"},
                                      {"", "a|b"}}));
}

// Excel 5/95: 8-bit strings in the CODEPAGE record's code page, BOUNDSHEET,
// FORMAT, LABEL, RSTRING and a formula's STRING result without flags bytes.
TEST(XlsReader, Biff5WithCodePage) {
  auto str8 = [](const std::string& s) { return le16(static_cast<uint16_t>(s.size())) + s; };
  auto byteStr = [](const std::string& s) { return std::string(1, static_cast<char>(s.size())) + s; };
  const std::string ampm = "\xC9\xCF\xCE\xE7/\xCF\xC2\xCE\xE7h\"\xCA\xB1\"mm\"\xB7\xD6\"";  // 上午/下午h"时"mm"分"
  std::string bof = rec(0x0809, le16(0x0500) + le16(0x0005) + std::string(4, '\0'));
  std::string globals = bof + rec(0x0042, le16(936)) + rec(0x041E, le16(164) + byteStr(ampm)) +
                        rec(0x041E, le16(165) + byteStr("[DBNum2]General")) +
                        rec(0x00E0, le16(0) + le16(0) + std::string(12, '\0')) +
                        rec(0x00E0, le16(0) + le16(164) + std::string(12, '\0')) +
                        rec(0x00E0, le16(0) + le16(165) + std::string(12, '\0'));
  std::string boundSheet = rec(0x0085, le32(0) + std::string(2, '\0') + byteStr("\xB9\xA4\xD7\xF7\xB1\xED"));
  // Sheet type 2 is a chart: it yields no table, yet its record counts towards the sheet's offset.
  std::string chart = rec(0x0085, le32(0) + std::string(1, '\0') + std::string(1, '\x02') + byteStr("Chart"));
  // The fraction 0.0423611 of a day is 60.99998 minutes, so the clock has to round to show 01分;
  // cutting off would give 00分.
  std::string sheet = bof + rec(0x0204, cell(0, 0, 0) + str8("\xCA\xD5\xC8\xEB")) +
                      rec(0x00D6, cell(0, 1, 0) + str8("rich") + std::string(1, '\0')) +
                      rec(0x0203, cell(1, 0, 1) + f64(45672.0423611)) + rec(0x027E, cell(1, 1, 2) + le32((1200u << 2) | 2)) +
                      rec(0x0006, cell(2, 0, 0) + std::string("\0\0\0\0\0\0\xFF\xFF", 8) + std::string(6, '\0')) +
                      rec(0x0207, str8("\xD6\xD0\xCE\xC4")) + rec(0x000A, "");
  std::string end = rec(0x000A, "");
  uint32_t sheetOffset = static_cast<uint32_t>(globals.size() + boundSheet.size() + chart.size() + end.size());
  boundSheet.replace(4, 4, le32(sheetOffset));
  test::CFBBuilder b;
  b.add("Book", globals + boundSheet + chart + end + sheet + std::string(4096, '\0'));
  zelvo::test::TempDir d;
  zelvo::test::writeText(d / "b5.xls", b.build());
  auto ex = ExtractSpreadsheetTables(d / "b5.xls");
  ASSERT_TRUE(ex) << ex.error().message();
  ASSERT_EQ(ex->tables.size(), 1u);
  EXPECT_EQ(ex->tables[0].rows, (Rows{{"收入", "rich"}, {"上午1时01分", "壹仟贰佰"}, {"中文"}}));

  // Older BIFF versions are refused with a clear message.
  std::string biff4 = rec(0x0809, le16(0x0400) + le16(0x0005)) + rec(0x000A, "");
  test::CFBBuilder old;
  old.add("Workbook", biff4 + std::string(4096, '\0'));
  zelvo::test::writeText(d / "b4.xls", old.build());
  EXPECT_EQ(ExtractSpreadsheetTables(d / "b4.xls").error().message(),
            "open .xls: only BIFF5 and BIFF8 workbooks (Excel 5.0 and later) are supported");
}

}  // namespace
}  // namespace zelvo::vedudodi
