// Legacy XLS (BIFF) workbooks through FreeXL.

#include <freexl.h>

#include "skills/vedudodi/number_format.hpp"
#include "skills/vedudodi/readers.hpp"
#include "skills/vedudodi/spreadsheet.hpp"

namespace zelvo::vedudodi {

namespace {

std::string freexlError(int code) {
  switch (code) {
    case FREEXL_FILE_NOT_FOUND: return "file not found";
    case FREEXL_INSUFFICIENT_MEMORY: return "insufficient memory";
    case FREEXL_INVALID_CFBF_HEADER: return "not a compound document (invalid header)";
    case FREEXL_CFBF_READ_ERROR: return "compound document read error";
    case FREEXL_BIFF_INVALID_BOF: return "invalid BIFF record";
    case FREEXL_BIFF_INVALID_SST: return "invalid shared string table";
    case FREEXL_BIFF_WORKBOOK_NOT_FOUND: return "no workbook stream";
    case FREEXL_BIFF_ILLEGAL_SST_INDEX: return "illegal shared string index";
    case FREEXL_CRAFTED_FILE: return "damaged or crafted file";
    case FREEXL_UNSUPPORTED_CHARSET: return "unsupported character set";
    default: return "error " + std::to_string(code);
  }
}

struct Handle {
  const void* h = nullptr;
  ~Handle() {
    if (h) freexl_close(h);
  }
};

std::string cellDisplay(const FreeXL_CellValue& c) {
  switch (c.type) {
    case FREEXL_CELL_INT: return std::to_string(c.value.int_value);
    case FREEXL_CELL_DOUBLE: return formatGeneral(c.value.double_value);
    case FREEXL_CELL_TEXT:
    case FREEXL_CELL_SST_TEXT:
    case FREEXL_CELL_DATE:
    case FREEXL_CELL_DATETIME:
    case FREEXL_CELL_TIME: return c.value.text_value ? c.value.text_value : "";
    default: return "";
  }
}

}  // namespace

Result<TablesResult> extractXLSTables(const std::string& filePath) {
  Handle wb;
  int rc = freexl_open(filePath.c_str(), &wb.h);
  if (rc != FREEXL_OK) return Error("open .xls: " + freexlError(rc), ErrorKind::Invalid);
  unsigned int count = 0;
  if (freexl_get_info(wb.h, FREEXL_BIFF_SHEET_COUNT, &count) != FREEXL_OK) count = 0;
  TablesResult out;
  for (unsigned int i = 0; i < count; ++i) {
    SpreadsheetTable table{"sheet" + std::to_string(i + 1), {}};
    unsigned int rows = 0;
    unsigned short cols = 0;
    if (freexl_select_active_worksheet(wb.h, static_cast<unsigned short>(i)) != FREEXL_OK ||
        freexl_worksheet_dimensions(wb.h, &rows, &cols) != FREEXL_OK) {
      appendUniqueWarning(out.warnings, "read sheet " + std::to_string(i + 1) + ": sheet is unavailable");
      out.tables.push_back(std::move(table));
      continue;
    }
    if (static_cast<size_t>(rows) * cols > kMaxSheetCells) {
      appendUniqueWarning(out.warnings, "read sheet " + std::to_string(i + 1) + ": sheet is unavailable");
      out.tables.push_back(std::move(table));
      continue;
    }
    Rows data;
    for (unsigned int r = 0; r < rows; ++r) {
      std::vector<std::string> row(cols);
      for (unsigned short c = 0; c < cols; ++c) {
        FreeXL_CellValue v;
        if (freexl_get_cell_value(wb.h, r, c, &v) == FREEXL_OK) row[c] = cellDisplay(v);
      }
      data.push_back(std::move(row));
    }
    table.rows = normalizeSpreadsheetRows(std::move(data));
    out.tables.push_back(std::move(table));
  }
  return out;
}

Result<ReaderOutput> extractXLS(const std::string& filePath) {
  auto tables = extractXLSTables(filePath);
  if (!tables) return tables.error();
  ReaderOutput out{markdownHeading(1, documentTitleFromPath(filePath)), "xls-markdown", tables->warnings};
  for (size_t i = 0; i < tables->tables.size(); ++i) {
    appendSheetSection(out.markdown, static_cast<int>(i + 1), tables->tables[i].rows);
  }
  return out;
}

}  // namespace zelvo::vedudodi
