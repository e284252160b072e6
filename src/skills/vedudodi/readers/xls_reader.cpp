// Legacy XLS workbooks (BIFF8, and BIFF5 of Excel 5/95 with its code page):
// shared strings, formats and cell records, shown through the number formats
// like the XLSX cells.

#include <cstring>
#include <map>
#include <optional>

#include "skills/vedudodi/containers/bytes.hpp"
#include "core/unicode.hpp"
#include "platform/fs.hpp"
#include "platform/memory.hpp"
#include "skills/vedudodi/containers/cfb_reader.hpp"
#include "skills/vedudodi/spreadsheet/number_format.hpp"
#include "skills/vedudodi/raw_text.hpp"
#include "skills/vedudodi/containers/encryption.hpp"
#include "skills/vedudodi/readers.hpp"
#include "skills/vedudodi/spreadsheet/sheet_table.hpp"
#include "skills/vedudodi/spreadsheet/spreadsheet.hpp"

namespace zelvo::vedudodi {

namespace {

double f64(std::string_view d, size_t o) {
  uint64_t bits = le32(d, o) | static_cast<uint64_t>(le32(d, o + 4)) << 32;
  double v;
  std::memcpy(&v, &bits, 8);
  return v;
}

double rkValue(uint32_t rk) {
  double v;
  if (rk & 2) {
    v = static_cast<double>(static_cast<int32_t>(rk) >> 2);
  } else {
    uint64_t bits = static_cast<uint64_t>(rk & 0xFFFFFFFCu) << 32;
    std::memcpy(&v, &bits, 8);
  }
  return (rk & 1) ? v / 100 : v;
}

struct Rec {
  uint16_t type;
  std::string_view data;
  size_t offset;
};

// Records of a BIFF stream from offset; a record running past the stream
// ends the walk.
class Records {
 public:
  Records(std::string_view s, size_t at) : s_(s), at_(at) {}
  bool next(Rec& r) {
    if (at_ + 4 > s_.size()) return false;
    uint16_t type = le16(s_, at_), len = le16(s_, at_ + 2);
    if (len > s_.size() - at_ - 4) return false;
    r = Rec{type, s_.substr(at_ + 4, len), at_};
    at_ += 4 + len;
    return true;
  }
  // The record after the current one, without consuming it.
  bool peek(Rec& r) const {
    Records copy = *this;
    return copy.next(r);
  }

 private:
  std::string_view s_;
  size_t at_;
};

void appendChars(std::string& out, std::string_view bytes, bool wide) {
  if (!wide) {
    for (char c : bytes) text::appendRune(out, static_cast<unsigned char>(c));
  } else {
    out += text::decodeUTF16LE(bytes);
  }
}

// An XLUnicodeString inside one record at pos; pos moves past it.
std::string unicodeString(std::string_view d, size_t& pos, bool shortLength = false) {
  std::string out;
  if (pos + (shortLength ? 2 : 3) > d.size()) {
    pos = d.size();
    return out;
  }
  size_t cch = shortLength ? static_cast<unsigned char>(d[pos]) : le16(d, pos);
  pos += shortLength ? 1 : 2;
  uint8_t flags = static_cast<uint8_t>(d[pos++]);
  size_t runs = 0, ext = 0;
  if (flags & 8) {
    runs = pos + 2 <= d.size() ? le16(d, pos) : 0;
    pos += 2;
  }
  if (flags & 4) {
    ext = pos + 4 <= d.size() ? le32(d, pos) : 0;
    pos += 4;
  }
  const bool wide = flags & 1;
  size_t bytes = std::min(cch * (wide ? 2 : 1), d.size() - std::min(pos, d.size()));
  if (pos < d.size()) appendChars(out, d.substr(pos, bytes), wide);
  pos += bytes + 4 * runs + ext;
  return out;
}

// The shared string table, whose strings may continue into CONTINUE records
// (each continuation of character data starts with a new flags byte).
std::vector<std::string> readSST(std::string_view first, Records& recs) {
  std::vector<std::string> out;
  std::vector<std::string_view> parts{first};
  Rec r;
  while (recs.peek(r) && r.type == 0x003C) {
    recs.next(r);
    parts.push_back(r.data);
  }
  if (first.size() < 8) return out;
  const uint32_t unique = le32(first, 4);
  size_t part = 0, pos = 8;
  auto avail = [&] { return parts[part].size() - std::min(pos, parts[part].size()); };
  auto advancePart = [&] {
    if (part + 1 >= parts.size()) return false;
    ++part;
    pos = 0;
    return true;
  };
  for (uint32_t k = 0; k < unique; ++k) {
    if (avail() < 3 && !(avail() == 0 && advancePart())) break;
    if (avail() < 3) break;
    std::string_view d = parts[part];
    size_t cch = le16(d, pos);
    uint8_t flags = static_cast<uint8_t>(d[pos + 2]);
    pos += 3;
    size_t runs = 0, ext = 0;
    if (flags & 8) {
      if (avail() < 2) break;
      runs = le16(d, pos);
      pos += 2;
    }
    if (flags & 4) {
      if (avail() < 4) break;
      ext = le32(d, pos);
      pos += 4;
    }
    bool wide = flags & 1;
    std::string s;
    size_t left = cch;
    while (left > 0) {
      if (avail() == 0) {
        if (!advancePart() || avail() == 0) break;
        wide = parts[part][pos] & 1;  // a continuation starts with its own flags byte
        ++pos;
      }
      size_t width = wide ? 2 : 1;
      size_t take = std::min(left, avail() / width);
      if (take == 0) break;
      appendChars(s, parts[part].substr(pos, take * width), wide);
      pos += take * width;
      left -= take;
    }
    // Rich-text runs and phonetic data follow, possibly across records too.
    size_t skip = 4 * runs + ext;
    while (skip > 0) {
      if (avail() == 0 && !advancePart()) break;
      size_t n = std::min(skip, avail());
      pos += n;
      skip -= n;
    }
    out.push_back(std::move(s));
  }
  return out;
}

// The ICU name of a Windows code page number (CODEPAGE record).
std::string codePageName(uint16_t cp) {
  switch (cp) {
    case 367: return "US-ASCII";
    case 874: return "windows-874";
    case 932: return "windows-932";
    case 936: return "GBK";
    case 949: return "windows-949";
    case 950: return "windows-950";
    case 10000: return "macintosh";
    case 32768: return "macintosh";
    default:
      if (cp >= 1250 && cp <= 1258) return "windows-" + std::to_string(cp);
      return "windows-1252";
  }
}

struct Workbook {
  int biff = 8;
  std::string codePage = "windows-1252";  // 8-bit strings of BIFF5
  std::vector<std::string> sst;
  std::map<uint16_t, std::string> formats;  // custom format codes
  std::vector<uint16_t> xfFormat;           // format id per XF
  bool date1904 = false;
  struct Sheet {
    std::string name;
    uint32_t offset;
    uint8_t type;
  };
  std::vector<Sheet> sheets;

  std::string formatCode(uint16_t xf) const {
    uint16_t id = xf < xfFormat.size() ? xfFormat[xf] : 0;
    if (auto it = formats.find(id); it != formats.end()) return it->second;
    return std::string(builtinNumberFormat(id));
  }
  std::string number(double v, uint16_t xf) const { return formatNumber(v, formatCode(xf), date1904); }

  // A string of a record at pos (pos moves past it): BIFF8 writes Unicode
  // strings with a flags byte, BIFF5 8-bit text in the workbook's code page.
  std::string string(std::string_view d, size_t& pos, bool shortLength = false) const {
    if (biff == 8) return unicodeString(d, pos, shortLength);
    if (pos + (shortLength ? 1 : 2) > d.size()) {
      pos = d.size();
      return "";
    }
    size_t n = shortLength ? static_cast<unsigned char>(d[pos]) : le16(d, pos);
    pos += shortLength ? 1 : 2;
    n = std::min(n, d.size() - pos);
    std::string_view bytes = d.substr(pos, n);
    pos += n;
    auto t = text::decodeCodePage(bytes, codePage, true);
    return t ? *t : decodeWindows1252(bytes);
  }
};

Result<Workbook> readGlobals(std::string_view stream) {
  Workbook wb;
  Records recs(stream, 0);
  Rec r;
  if (!recs.next(r) || r.type != 0x0809) return Error("workbook stream does not start with a BOF record", ErrorKind::Invalid);
  const uint16_t version = r.data.size() >= 2 ? le16(r.data, 0) : 0x0600;
  if (version == 0x0500) {
    wb.biff = 5;
  } else if (version != 0x0600) {
    return Error("only BIFF5 and BIFF8 workbooks (Excel 5.0 and later) are supported", ErrorKind::Invalid);
  }
  while (recs.next(r)) {
    const std::string_view d = r.data;
    switch (r.type) {
      case 0x000A: return wb;  // EOF of the globals
      case 0x002F: return Error(std::string(kEncryptedDocument), ErrorKind::Invalid);  // FILEPASS
      case 0x0022:
        if (d.size() >= 2) wb.date1904 = le16(d, 0) == 1;
        break;
      case 0x0042:  // CODEPAGE
        if (d.size() >= 2) wb.codePage = codePageName(le16(d, 0));
        break;
      case 0x041E:
        if (d.size() >= 3) {
          size_t pos = 2;
          wb.formats[le16(d, 0)] = wb.string(d, pos, wb.biff == 5);
        }
        break;
      case 0x00E0:
        if (d.size() >= 4) wb.xfFormat.push_back(le16(d, 2));
        break;
      case 0x00FC: wb.sst = readSST(d, recs); break;
      case 0x0085:
        if (d.size() >= 8) {
          size_t pos = 6;
          wb.sheets.push_back({wb.string(d, pos, true), le32(d, 0), static_cast<uint8_t>(d[5])});
        }
        break;
      default: break;
    }
  }
  return wb;
}

bool isCellRecord(uint16_t type) {
  switch (type) {
    case 0x00FD: case 0x0204: case 0x00D6: case 0x0203: case 0x027E: case 0x00BD: case 0x0205: case 0x0006: return true;
    default: return false;
  }
}

// Whether the cell records of a sheet come row by row, as Excel writes them.
bool rowsInOrder(std::string_view stream, uint32_t offset) {
  Records recs(stream, offset);
  Rec r;
  recs.next(r);  // BOF
  uint16_t last = 0;
  while (recs.next(r) && r.type != 0x000A) {
    if (!isCellRecord(r.type) || r.data.size() < 2) continue;
    const uint16_t row = le16(r.data, 0);
    if (row < last) return false;
    last = row;
  }
  return true;
}

// Hands each cell of a sheet to put(row, col, cell) in stream order; put
// returns false to stop (too many cells).
template <class Put>
Status decodeSheet(std::string_view stream, const Workbook& wb, uint32_t offset, Put put) {
  Records recs(stream, offset);
  Rec r;
  if (offset >= stream.size() || !recs.next(r) || r.type != 0x0809) {
    return Error("sheet is unavailable", ErrorKind::Invalid);
  }
  Cell cell;
  auto own = [&](std::string text) -> Cell& {
    cell.isShared = false;
    cell.own = std::move(text);
    return cell;
  };
  std::optional<std::pair<uint16_t, uint16_t>> pendingString;  // FORMULA awaiting its STRING
  while (recs.next(r)) {
    const std::string_view d = r.data;
    bool ok = true;
    switch (r.type) {
      case 0x000A: return {};
      case 0x00FD:  // LABELSST
        if (d.size() >= 10) {
          const uint32_t i = le32(d, 6);
          cell.isShared = i < wb.sst.size();
          cell.shared = cell.isShared ? std::string_view(wb.sst[i]) : std::string_view();
          cell.own.clear();
          ok = put(le16(d, 0), le16(d, 2), cell);
        }
        break;
      case 0x0204:  // LABEL
      case 0x00D6:  // RSTRING (BIFF5 rich text)
        if (d.size() >= 8) {
          size_t pos = 6;
          ok = put(le16(d, 0), le16(d, 2), own(wb.string(d, pos)));
        }
        break;
      case 0x0203:  // NUMBER
        if (d.size() >= 14) ok = put(le16(d, 0), le16(d, 2), own(wb.number(f64(d, 6), le16(d, 4))));
        break;
      case 0x027E:  // RK
        if (d.size() >= 10) ok = put(le16(d, 0), le16(d, 2), own(wb.number(rkValue(le32(d, 6)), le16(d, 4))));
        break;
      case 0x00BD:  // MULRK
        if (d.size() >= 6) {
          uint16_t row = le16(d, 0), col = le16(d, 2);
          for (size_t p = 4; p + 6 <= d.size() - 2 && ok; p += 6, ++col) {
            ok = put(row, col, own(wb.number(rkValue(le32(d, p + 2)), le16(d, p))));
          }
        }
        break;
      case 0x0205:  // BOOLERR
        if (d.size() >= 8) {
          uint8_t v = static_cast<uint8_t>(d[6]);
          if (d[7]) {
            static const std::map<uint8_t, std::string> kErrors = {{0x00, "#NULL!"}, {0x07, "#DIV/0!"}, {0x0F, "#VALUE!"},
                                                                   {0x17, "#REF!"},  {0x1D, "#NAME?"},  {0x24, "#NUM!"},
                                                                   {0x2A, "#N/A"}};
            auto it = kErrors.find(v);
            ok = put(le16(d, 0), le16(d, 2), own(it != kErrors.end() ? it->second : "#N/A"));
          } else {
            ok = put(le16(d, 0), le16(d, 2), own(v ? "TRUE" : "FALSE"));
          }
        }
        break;
      case 0x0006:  // FORMULA: its cached result
        if (d.size() >= 14) {
          uint16_t row = le16(d, 0), col = le16(d, 2), xf = le16(d, 4);
          if (le16(d, 12) == 0xFFFF) {
            uint8_t kind = static_cast<uint8_t>(d[6]);
            if (kind == 0) {
              pendingString = std::make_pair(row, col);
            } else if (kind == 1) {
              ok = put(row, col, own(d[8] ? "TRUE" : "FALSE"));
            } else if (kind == 2) {
              ok = put(row, col, own("#VALUE!"));
            }
          } else {
            ok = put(row, col, own(wb.number(f64(d, 6), xf)));
          }
        }
        break;
      case 0x0207:  // STRING: the text result of the formula before it
        if (pendingString) {
          size_t pos = 0;
          ok = put(pendingString->first, pendingString->second, own(wb.string(d, pos)));
          pendingString.reset();
        }
        break;
      default: break;
    }
    if (!ok) return Error("sheet holds more than " + std::to_string(kMaxSheetCells) + " cells", ErrorKind::Invalid);
  }
  return {};
}

// Hands each row of a sheet to onRow (cells by column), in row order.
template <class OnRow>
Status readSheet(std::string_view stream, const Workbook& wb, uint32_t offset, OnRow onRow) {
  if (rowsInOrder(stream, offset)) {
    // The common case: a row is complete when the next one starts.
    RowBuilder row(kMaxSheetCells);
    long current = -1;
    auto st = decodeSheet(stream, wb, offset, [&](uint16_t r, uint16_t c, Cell& cell) {
      if (cell.empty()) return true;
      if (r != current) {
        row.finish(onRow);
        current = r;
      }
      return row.put(c, cell);
    });
    if (!st) return st;
    row.finish(onRow);
    return {};
  }
  // Rows out of order: gather every cell first.
  size_t count = 0;
  std::map<uint16_t, std::map<uint16_t, Cell>> cells;
  auto st = decodeSheet(stream, wb, offset, [&](uint16_t r, uint16_t c, Cell& cell) {
    if (cell.empty()) return true;
    if (++count > kMaxSheetCells) return false;
    cells[r][c] = std::move(cell);
    return true;
  });
  if (!st) return st;
  std::vector<Cell> row;
  for (auto& [r, cols] : cells) {
    row.assign(static_cast<size_t>(cols.rbegin()->first) + 1, Cell{});
    for (auto& [c, v] : cols) row[c] = std::move(v);
    onRow(std::span<Cell>(row));
  }
  return {};
}

struct OpenedXls {
  std::shared_ptr<const fs::MappedFile> file;
  std::unique_ptr<std::string> storage;  // the stream, where it is not one piece of the file
  std::string_view stream;
  Workbook wb;
};

Result<OpenedXls> openXls(const std::string& filePath) {
  OpenedXls x;
  auto mapped = fs::mapFile(filePath);
  if (!mapped) return wrap(mapped.error(), "open .xls");
  x.file = std::move(*mapped);
  auto cfb = CFBReader::open(x.file->bytes());
  if (!cfb) return wrap(cfb.error(), "open .xls");
  if (isEncryptedPackage(*cfb)) return encryptedDocumentError("open .xls");
  x.storage = std::make_unique<std::string>();
  auto stream = cfb->readStreamView(cfb->hasStream("Workbook") ? "Workbook" : "Book", *x.storage);
  if (!stream) return wrap(stream.error(), "open .xls");
  x.stream = *stream;
  auto wb = readGlobals(x.stream);
  if (!wb) return wrap(wb.error(), "open .xls");
  x.wb = std::move(*wb);
  // Worksheets only, not charts or macro sheets.
  std::erase_if(x.wb.sheets, [](const Workbook::Sheet& s) { return s.type != 0; });
  return x;
}

}  // namespace

Result<TablesResult> extractXLSTables(const std::string& filePath) {
  auto x = openXls(filePath);
  if (!x) return x.error();
  TablesResult out;
  for (size_t i = 0; i < x->wb.sheets.size(); ++i) {
    const int number = static_cast<int>(i + 1);
    SpreadsheetTable table{"sheet" + std::to_string(number), {}};
    Rows rows;
    auto st = readSheet(x->stream, x->wb, x->wb.sheets[i].offset, [&](std::span<Cell> row) {
      std::vector<std::string>& r = rows.emplace_back();
      r.reserve(row.size());
      for (const Cell& c : row) r.push_back(c.text());
    });
    if (st) {
      table.rows = normalizeSpreadsheetRows(std::move(rows));
    } else {
      appendUniqueWarning(out.warnings, "read sheet " + std::to_string(number) + ": " + st.error().message());
    }
    out.tables.push_back(std::move(table));
  }
  return out;
}

Result<ReaderOutput> extractXLS(const std::string& filePath) {
  auto x = openXls(filePath);
  if (!x) return x.error();
  ReaderOutput out{"", "xls-markdown", {}};
  // Room for the whole text up front (the records are larger than their
  // text): growing it would copy it again and again.
  out.markdown.reserve(x->stream.size());
  platform::preferLargePages(out.markdown.data(), out.markdown.capacity());
  out.markdown += markdownHeading(1, documentTitleFromPath(filePath));
  // Shared strings in their table-cell form, normalised once.
  for (auto& s : x->wb.sst) s = normalizeTableCell(normalizePlainText(s));
  const size_t threads = std::clamp<size_t>(std::thread::hardware_concurrency(), 1, 4);
  orderedParallel<Result<SheetTable>>(
      x->wb.sheets.size(), threads,
      [&](size_t i) -> Result<SheetTable> {
        SheetTable table;
        auto st = readSheet(x->stream, x->wb, x->wb.sheets[i].offset, [&](std::span<Cell> row) { table.add(row); });
        if (!st) return st.error();
        return table;
      },
      [&](size_t i, Result<SheetTable> table) {
        appendSheetTable(out.markdown, out.warnings, table, static_cast<int>(i + 1), "read sheet " + std::to_string(i + 1));
      });
  TableBlocks::release();
  return out;
}

}  // namespace zelvo::vedudodi
