#pragma once
// Worksheet tables of XLSX and XLS workbooks: cell display texts per row.

#include <string>
#include <vector>

#include "core/error.hpp"
#include "skills/vedudodi/text_functions.hpp"

namespace zelvo::vedudodi {

struct SpreadsheetTable {
  std::string name;
  Rows rows;
};

struct SpreadsheetExtraction {
  std::string path, format, source;
  std::vector<SpreadsheetTable> tables;
  Warnings warnings;
};

Result<SpreadsheetExtraction> ExtractSpreadsheetTables(const std::string& path);

struct TablesResult {
  std::vector<SpreadsheetTable> tables;
  Warnings warnings;
};
Result<TablesResult> extractXLSXTables(const std::string& path);
Result<TablesResult> extractXLSTables(const std::string& path);
Rows normalizeSpreadsheetRows(Rows rows);

// A worksheet's cells, dense per row, bounded against absurd cell addresses.
inline constexpr size_t kMaxSheetCells = 32u << 20;

}  // namespace zelvo::vedudodi
