// XLSX workbooks: shared strings, styles and number formats, streamed sheets.

#include <algorithm>
#include <atomic>
#include <charconv>
#include <condition_variable>
#include <cstring>
#include <optional>
#include <mutex>
#include <span>
#include <thread>
#include <map>

#include "core/format.hpp"
#include "core/path.hpp"
#include "core/unicode.hpp"
#include "platform/fs.hpp"
#include "platform/memory.hpp"
#include "skills/vedudodi/spreadsheet/number_format.hpp"
#include "skills/vedudodi/containers/encryption.hpp"
#include "skills/vedudodi/readers.hpp"
#include "skills/vedudodi/spreadsheet/sheet_table.hpp"
#include "skills/vedudodi/spreadsheet/spreadsheet.hpp"
#include "skills/vedudodi/containers/xml_tree.hpp"
#include "skills/vedudodi/containers/zip_archive.hpp"

namespace zelvo::vedudodi {

namespace {

using Kind = XmlScanner::Kind;

struct Workbook {
  struct Sheet {
    std::string name, part;
  };
  std::vector<Sheet> sheets;
  bool date1904 = false;
  std::vector<std::string> sharedStrings;
  std::vector<std::string> cellFormats;  // by style index: the format code
};

std::string resolveTarget(std::string_view base, std::string_view target) {
  if (!target.empty() && target[0] == '/') return path::clean(target.substr(1));
  return path::clean(std::string(base) + "/" + std::string(target));
}

Result<std::map<std::string, std::string>> readRelationships(ZipArchive& zip, const std::string& relsPart,
                                                              std::string_view base) {
  std::map<std::string, std::string> out;
  if (!zip.has(relsPart)) return out;
  auto data = zip.read(relsPart, ZipArchive::kMaxTreePartBytes);
  if (!data) return data.error();
  auto tree = parseXMLTree(*data);
  if (!tree) return tree.error();
  walkNodes(&*tree, [&](const XmlNode& n) {
    if (n.name == "Relationship") out[std::string(n.attrValue("Id"))] = resolveTarget(base, n.attrValue("Target"));
    return true;
  });
  return out;
}

// A scanner over a member inflated as it is read.
struct StreamedPart {
  std::unique_ptr<ZipEntryStream> stream;
  std::unique_ptr<XmlScanner> scanner;
};
Result<StreamedPart> streamPart(const ZipArchive& zip, const std::string& part) {
  auto entry = zip.openEntry(part);
  if (!entry) return entry.error();
  StreamedPart p{std::move(*entry), nullptr};
  ZipEntryStream* raw = p.stream.get();
  p.scanner = std::make_unique<XmlScanner>([raw](char* buf, size_t cap) { return raw->read(buf, cap); });
  return p;
}

Status readSharedStrings(ZipArchive& zip, const std::string& part, Workbook& wb) {
  auto streamed = streamPart(zip, part);
  if (!streamed) return streamed.error();
  XmlScanner& sc = *streamed->scanner;
  XmlScanner::Token tok;
  bool inSi = false, inT = false;
  int phonetic = 0;
  std::string current;
  while (true) {
    if (auto st = sc.next(tok); !st) return st;
    if (tok.kind == Kind::Eof) break;
    if (tok.kind == Kind::Start) {
      if (tok.name == "si") {
        inSi = true;
        current.clear();
        if (tok.selfClosing) {
          wb.sharedStrings.emplace_back();
          inSi = false;
        }
      } else if (tok.name == "rPh") {
        if (!tok.selfClosing) ++phonetic;
      } else if (tok.name == "t" && !tok.selfClosing) {
        inT = true;
      }
    } else if (tok.kind == Kind::End) {
      if (tok.name == "si" && inSi) {
        wb.sharedStrings.push_back(std::move(current));
        current.clear();
        inSi = false;
      } else if (tok.name == "rPh") {
        if (phonetic > 0) --phonetic;
      } else if (tok.name == "t") {
        inT = false;
      }
    } else if (tok.kind == Kind::Text && inSi && inT && phonetic == 0) {
      current += tok.text;
    }
  }
  return {};
}

Status readStyles(ZipArchive& zip, const std::string& part, Workbook& wb) {
  auto data = zip.read(part, ZipArchive::kMaxTreePartBytes);
  if (!data) return data.error();
  auto tree = parseXMLTree(*data);
  if (!tree) return tree.error();
  std::map<int, std::string> custom;
  if (const XmlNode* fmts = tree->child("numFmts")) {
    for (const XmlNode* f : fmts->childrenByName("numFmt")) {
      int id = 0;
      std::string_view v = f->attrValue("numFmtId");
      std::from_chars(v.data(), v.data() + v.size(), id);
      custom[id] = std::string(f->attrValue("formatCode"));
    }
  }
  if (const XmlNode* xfs = tree->child("cellXfs")) {
    for (const XmlNode* xf : xfs->childrenByName("xf")) {
      int id = 0;
      std::string_view v = xf->attrValue("numFmtId");
      std::from_chars(v.data(), v.data() + v.size(), id);
      auto it = custom.find(id);
      wb.cellFormats.push_back(it != custom.end() ? it->second : std::string(builtinNumberFormat(id)));
    }
  }
  return {};
}

Result<Workbook> openWorkbook(ZipArchive& zip) {
  Workbook wb;
  std::string workbookPart = "xl/workbook.xml";
  auto pkg = readRelationships(zip, "_rels/.rels", "");
  if (pkg) {
    for (const auto& [id, target] : *pkg) {
      if (target.ends_with("workbook.xml") && zip.has(target)) workbookPart = target;
    }
  }
  auto data = zip.read(workbookPart, ZipArchive::kMaxTreePartBytes);
  if (!data) return wrap(data.error(), "open " + workbookPart);
  auto tree = parseXMLTree(*data);
  if (!tree) return wrap(tree.error(), "parse " + workbookPart);
  const std::string base = path::dir(workbookPart);
  const std::string relsPart = base + "/_rels/" + path::base(workbookPart) + ".rels";
  auto rels = readRelationships(zip, relsPart, base);
  if (!rels) return wrap(rels.error(), "parse " + relsPart);
  if (const XmlNode* pr = tree->child("workbookPr")) {
    std::string_view d = pr->attrValue("date1904");
    wb.date1904 = d == "1" || text::equalFold(d, "true");
  }
  if (const XmlNode* sheets = tree->child("sheets")) {
    for (const XmlNode* s : sheets->childrenByName("sheet")) {
      std::string part;
      if (auto it = rels->find(std::string(s->attrValue("id"))); it != rels->end()) part = it->second;
      wb.sheets.push_back({std::string(s->attrValue("name")), part});
    }
  }
  for (const auto& [id, target] : *rels) {
    if (target.ends_with("sharedStrings.xml") && zip.has(target)) {
      if (auto st = readSharedStrings(zip, target, wb); !st) return wrap(st.error(), "parse " + target);
    } else if (target.ends_with("styles.xml") && zip.has(target)) {
      if (auto st = readStyles(zip, target, wb); !st) return wrap(st.error(), "parse " + target);
    }
  }
  return wb;
}

// "BC12" to the zero-based column; -1 when there is no column.
long columnOf(std::string_view ref) {
  long col = 0;
  size_t i = 0;
  while (i < ref.size() && ((ref[i] >= 'A' && ref[i] <= 'Z') || (ref[i] >= 'a' && ref[i] <= 'z'))) {
    col = col * 26 + (text::toUpper(static_cast<unsigned char>(ref[i])) - 'A' + 1);
    if (col > 1'000'000) return -1;
    ++i;
  }
  return i == 0 ? -1 : col - 1;
}

// A number stored as General-formatted text that General would show as
// written: plain decimals of at most 15 digits without trailing zeros.
bool showsAsWritten(std::string_view t) {
  size_t i = t.size() > 0 && t[0] == '-' ? 1 : 0, digits = 0;
  bool point = false;
  if (i >= t.size() || t[i] == '.') return false;
  if (t[i] == '0' && i + 1 < t.size() && t[i + 1] != '.') return false;
  for (; i < t.size(); ++i) {
    if (t[i] == '.') {
      if (point) return false;
      point = true;
    } else if (t[i] >= '0' && t[i] <= '9') {
      ++digits;
    } else {
      return false;
    }
  }
  if (point && (t.back() == '0' || t.back() == '.')) return false;
  return digits <= 15 && t != "-0";
}

std::string cellValueText(const Workbook& wb, std::string_view type, std::string_view style, const std::string& value,
                          std::string& inlineText);

void cellText(const Workbook& wb, std::string_view type, std::string_view style, const std::string& value,
              std::string& inlineText, Cell& cell) {
  cell.isShared = false;
  cell.own.clear();
  if (type == "s") {
    size_t idx = 0;
    auto [p, ec] = std::from_chars(value.data(), value.data() + value.size(), idx);
    if (ec == std::errc() && idx < wb.sharedStrings.size()) {
      cell.shared = wb.sharedStrings[idx];
      cell.isShared = true;
    }
    return;
  }
  cell.own = cellValueText(wb, type, style, value, inlineText);
}

std::string cellValueText(const Workbook& wb, std::string_view type, std::string_view style, const std::string& value,
                          std::string& inlineText) {
  if (type == "inlineStr") return std::move(inlineText);
  if (type == "b") return text::trimSpace(value) == "1" ? "TRUE" : "FALSE";
  if (type == "str" || type == "e" || type == "d") return value;
  if (value.empty()) return "";
  std::string_view t = text::trimSpace(value);
  size_t s = 0;
  std::string_view code;
  if (!style.empty() && std::from_chars(style.data(), style.data() + style.size(), s).ec == std::errc() &&
      s < wb.cellFormats.size()) {
    code = wb.cellFormats[s];
  }
  if ((code.empty() || code == "General") && showsAsWritten(t)) return std::string(t);
  double v = 0;
  auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
  if (ec != std::errc() || p != t.data() + t.size()) return value;
  return formatNumber(v, code, wb.date1904);
}

Error tooManyCells() {
  return Error("worksheet holds more than " + std::to_string(kMaxSheetCells) + " cells", ErrorKind::Invalid);
}

// Hands each row that sc reads to onRow as it completes (cells by column,
// empty where there is none).
template <class OnRow>
Status scanSheet(XmlScanner& sc, const Workbook& wb, RowBuilder& row, OnRow onRow) {
  XmlScanner::Token tok;
  Cell current;
  bool inRow = false, inCell = false, inV = false, inIs = false, inT = false;
  int phonetic = 0;
  std::string type, style, value, inlineText;
  long nextCol = 0, col = 0;
  while (true) {
    if (auto st = sc.next(tok); !st) return st;
    if (tok.kind == Kind::Eof) break;
    if (tok.kind == Kind::Start) {
      const std::string_view n = tok.name;
      if (sameName(n, "c") && inRow) {
        col = columnOf(tok.attr("r"));
        if (col < 0) col = nextCol;
        type.assign(tok.attr("t"));
        style.assign(tok.attr("s"));
        value.clear();
        inlineText.clear();
        inCell = !tok.selfClosing;
        nextCol = col + 1;
      } else if (sameName(n, "v") && inCell && !tok.selfClosing) {
        inV = true;
      } else if (sameName(n, "row")) {
        if (!row.finish(onRow)) return tooManyCells();
        inRow = !tok.selfClosing;
        nextCol = 0;
      } else if (sameName(n, "is") && inCell && !tok.selfClosing) {
        inIs = true;
      } else if (sameName(n, "rPh") && !tok.selfClosing) {
        ++phonetic;
      } else if (sameName(n, "t") && inIs && !tok.selfClosing) {
        inT = true;
      }
    } else if (tok.kind == Kind::End) {
      const std::string_view n = tok.name;
      if (sameName(n, "v")) {
        inV = false;
      } else if (sameName(n, "c") && inCell) {
        inCell = false;
        cellText(wb, type, style, value, inlineText, current);
        if (!current.empty() && !row.put(static_cast<size_t>(col), current)) return tooManyCells();
      } else if (sameName(n, "row")) {
        if (!row.finish(onRow)) return tooManyCells();
        inRow = false;
      } else if (sameName(n, "is")) {
        inIs = false;
      } else if (sameName(n, "t")) {
        inT = false;
      } else if (sameName(n, "rPh")) {
        if (phonetic > 0) --phonetic;
      }
    } else if (tok.kind == Kind::Text) {
      if (inV) {
        value += tok.text;
      } else if (inT && phonetic == 0) {
        inlineText += tok.text;
      }
    }
  }
  if (!row.finish(onRow)) return tooManyCells();
  return {};
}

// A worksheet read from start to end as its part inflates.
template <class OnRow>
Status readSheet(const ZipArchive& zip, const Workbook& wb, const std::string& part, OnRow onRow) {
  if (part.empty() || !zip.has(part)) return Error("worksheet part is missing", ErrorKind::NotFound);
  auto streamed = streamPart(zip, part);
  if (!streamed) return streamed.error();
  RowBuilder row(kMaxSheetCells);
  return scanSheet(*streamed->scanner, wb, row, onRow);
}

// Worksheets cut into pieces that begin at a row, so that two cores share
// even one large sheet: inflating stays in order (one piece at a time, by
// whoever asks next), reading the rows does not. A piece that begins at a
// row starts inside the elements open at the sheet's first row; whether it
// ended inside the same ones is checked when the pieces are joined, and a
// sheet that does not keep to that shape is read again in one pass.
class SheetPieces {
 public:
  struct Piece {
    size_t sheet = 0, index = 0;
    std::string data;
    std::unique_ptr<ZipEntryStream> rest;  // the last piece may read on from here
    bool last = false;
    Status error;
  };

  SheetPieces(const ZipArchive& zip, const Workbook& wb) : zip_(zip), wb_(wb), open_(wb.sheets.size()) {}

  // The next piece in order, or none when every sheet is handed out. Not
  // for two threads at once.
  std::optional<Piece> next() {
    if (sheet_ >= wb_.sheets.size()) return std::nullopt;
    Piece p = cut();
    if (p.last) {
      ++sheet_;
      stream_.reset();
      buf_.clear();
      index_ = 0;
    }
    return p;
  }

  // A piece's buffer back for the pieces to come.
  void giveBack(std::string data) {
    data.clear();
    if (spare_.size() < 8) spare_.push_back(std::move(data));
  }

  // The elements open at the first row of a sheet (valid once its second
  // piece was handed out).
  const std::vector<std::string>& openAtRows(size_t sheet) const { return open_[sheet]; }

 private:
  static constexpr size_t kPiece = 1 << 20;
  static constexpr size_t kMaxCarried = 16 << 20;

  // Comments, CDATA, processing instructions and declarations may hold
  // "<row" that is not a tag: a sheet with any is not cut at all.
  static bool otherMarkupIn(std::string_view s) {
    for (const char mark : {'!', '?'}) {
      for (size_t at = s.find(mark, 1); at != std::string_view::npos; at = s.find(mark, at + 1)) {
        if (s[at - 1] == '<') return true;
      }
    }
    return false;
  }

  // Inflates until buf_ holds want bytes or the part ends, looking at what
  // came for other markup (past the XML declaration at the part's start).
  Status fill(size_t want) {
    while (!eof_ && buf_.size() < want) {
      const size_t have = buf_.size();
      Status failed;
      buf_.resize_and_overwrite(std::max(want, have + (64 << 10)), [&](char* d, size_t n) {
        auto got = stream_->read(d + have, n - have);
        if (!got) {
          failed = got.error();
          return have;
        }
        if (*got == 0) eof_ = true;
        return have + *got;
      });
      if (!failed) return failed;
      std::string_view s(buf_);
      size_t from = have ? have - 1 : 0;
      if (!have) {
        if (s.starts_with("\xEF\xBB\xBF")) from = 3;
        if (s.compare(from, 5, "<?xml") == 0) {
          const size_t end = s.find("?>", from);
          from = end == std::string_view::npos ? 0 : end + 1;
        }
      }
      if (otherMarkupIn(s.substr(from))) other_ = true;
    }
    return {};
  }

  std::string spare() {
    if (spare_.empty()) return {};
    std::string s = std::move(spare_.back());
    spare_.pop_back();
    return s;
  }

  Piece finalPiece(Piece p, bool withRest) {
    p.last = true;
    p.data = std::move(buf_);
    if (withRest && !eof_) p.rest = std::move(stream_);
    return p;
  }

  Piece cut() {
    Piece p;
    p.sheet = sheet_;
    p.index = index_++;
    auto failed = [&](Error e) {
      p.error = std::move(e);
      p.last = true;
      return std::move(p);
    };
    if (!stream_) {
      const std::string& part = wb_.sheets[sheet_].part;
      if (part.empty() || !zip_.has(part)) return failed(Error("worksheet part is missing", ErrorKind::NotFound));
      auto entry = zip_.openEntry(part);
      if (!entry) return failed(entry.error());
      stream_ = std::move(*entry);
      eof_ = false;
      other_ = false;
      plain_ = true;
    }
    if (auto st = fill(kPiece); !st) return failed(st.error());
    if (eof_) return finalPiece(std::move(p), false);
    if (p.index == 0) plain_ = plain_ && findOpenAtRows();
    // Rows are cut apart where nothing else can hide a "<row"; a sheet with
    // other markup, or a row too long to find the end of, is read on to its
    // end in one go.
    size_t at = plain_ ? rowStartBefore(buf_.size()) : std::string::npos;
    while (plain_ && at == std::string::npos && !eof_ && buf_.size() < kMaxCarried) {
      if (auto st = fill(buf_.size() + kPiece); !st) return failed(st.error());
      at = rowStartBefore(buf_.size());
    }
    if (at == std::string::npos || other_) {
      plain_ = false;
      return finalPiece(std::move(p), true);
    }
    std::string carried = spare();
    carried.assign(buf_, at);
    buf_.resize(at);
    p.data = std::move(buf_);
    buf_ = std::move(carried);
    return p;
  }

  static bool rowTagAt(std::string_view s, size_t at) {
    if (s.compare(at, 4, "<row") != 0) return false;
    const char after = at + 4 < s.size() ? s[at + 4] : '\0';
    return after == ' ' || after == '>' || after == '/' || after == '\t' || after == '\r' || after == '\n';
  }

  // The start of the last "<row" tag in buf_ before end, past its first
  // byte; npos when there is none.
  size_t rowStartBefore(size_t end) const {
    for (size_t at = end; at > 1;) {
      at = buf_.rfind("<row", at - 1);
      if (at == std::string::npos || at == 0) return std::string::npos;
      if (rowTagAt(buf_, at)) return at;
    }
    return std::string::npos;
  }

  // Reads the part's head up to its first row for the elements open there;
  // false when the sheet cannot be cut (no row yet, or rows inside cells).
  bool findOpenAtRows() {
    size_t first = std::string::npos;
    for (size_t at = buf_.find("<row"); at != std::string::npos; at = buf_.find("<row", at + 4)) {
      if (rowTagAt(buf_, at)) {
        first = at;
        break;
      }
    }
    if (first == std::string::npos || other_) return false;
    XmlScanner head(std::string_view(buf_).substr(0, first));
    head.endInside();
    XmlScanner::Token tok;
    while (true) {
      if (auto st = head.next(tok); !st) return false;
      if (tok.kind == Kind::Eof) break;
    }
    open_[sheet_] = head.openElements();
    for (const std::string& name : open_[sheet_]) {
      if (name == "row" || name == "c" || name == "v" || name == "is" || name == "t" || name == "rPh") return false;
    }
    return true;
  }

  const ZipArchive& zip_;
  const Workbook& wb_;
  std::vector<std::vector<std::string>> open_;
  size_t sheet_ = 0, index_ = 0;
  std::unique_ptr<ZipEntryStream> stream_;
  std::string buf_;
  bool eof_ = false, other_ = false, plain_ = true;
  std::vector<std::string> spare_;
};

// Reads one piece of a sheet into table; openAtEnd gets the elements still
// open where a piece that is not the last ended.
Status readPiece(const Workbook& wb, SheetPieces::Piece& piece, const std::vector<std::string>& openAtRows,
                 std::atomic<size_t>& cells, SheetTable& table, std::vector<std::string>& openAtEnd) {
  size_t given = 0;
  std::unique_ptr<XmlScanner> sc;
  if (piece.rest) {
    sc = std::make_unique<XmlScanner>([&](char* buf, size_t cap) -> Result<size_t> {
      if (given < piece.data.size()) {
        const size_t n = std::min(cap, piece.data.size() - given);
        std::memcpy(buf, piece.data.data() + given, n);
        given += n;
        return n;
      }
      return piece.rest->read(buf, cap);
    });
  } else {
    sc = std::make_unique<XmlScanner>(std::string_view(piece.data));
  }
  if (piece.index > 0) sc->resumeInside(openAtRows);
  if (!piece.last) sc->endInside();
  RowBuilder row(kMaxSheetCells, &cells);
  auto st = scanSheet(*sc, wb, row, [&](std::span<Cell> r) { table.add(r); });
  if (st && !piece.last) openAtEnd = sc->openElements();
  return st;
}

}  // namespace

Rows normalizeSpreadsheetRows(Rows rows) {
  Rows out;
  for (auto& row : rows) {
    for (auto& c : row) c = normalizePlainText(c);
    trimTrailingEmptyCells(row);
    if (!row.empty()) out.push_back(std::move(row));
  }
  return out;
}

Result<TablesResult> extractXLSXTables(const std::string& filePath) {
  if (auto st = refuseEncryptedPackage(filePath, "open .xlsx"); !st) return st.error();
  auto zip = ZipArchive::open(filePath);
  if (!zip) return wrap(zip.error(), "open .xlsx");
  auto wb = openWorkbook(*zip);
  if (!wb) return wrap(wb.error(), "open .xlsx");
  TablesResult out;
  for (size_t i = 0; i < wb->sheets.size(); ++i) {
    const auto& sheet = wb->sheets[i];
    SpreadsheetTable table;
    table.name = text::isBlank(sheet.name) ? "sheet" + std::to_string(i + 1) : sheet.name;
    Rows rows;
    auto st = readSheet(*zip, *wb, sheet.part, [&](std::span<Cell> row) {
      std::vector<std::string>& r = rows.emplace_back();
      r.reserve(row.size());
      for (const Cell& c : row) r.push_back(c.text());
    });
    if (st) {
      table.rows = normalizeSpreadsheetRows(std::move(rows));
    } else {
      appendUniqueWarning(out.warnings, "read sheet " + quote(sheet.name) + ": " + st.error().message());
    }
    out.tables.push_back(std::move(table));
  }
  return out;
}

Result<ReaderOutput> extractXLSX(const std::string& filePath) {
  if (auto st = refuseEncryptedPackage(filePath, "open .xlsx"); !st) return st.error();
  auto archive = ZipArchive::open(filePath);
  if (!archive) return wrap(archive.error(), "open .xlsx");
  return extractXLSX(*archive, filePath);
}

Result<ReaderOutput> extractXLSX(ZipArchive& package, const std::string& filePath) {
  ZipArchive* zip = &package;
  ReaderOutput out{"", "xlsx-markdown", {}};
  std::string title = documentTitleFromPath(filePath);
  if (auto core = extractCoreTitleFromArchive(*zip); !core) {
    appendUniqueWarning(out.warnings, "read .xlsx title: " + core.error().message());
  } else if (!text::isBlank(*core)) {
    title = *core;
  }
  auto wb = openWorkbook(*zip);
  if (!wb) return wrap(wb.error(), "open .xlsx");
  // Shared strings in their table-cell form (empty when blank): a string
  // used by many cells is normalised once.
  for (auto& shared : wb->sharedStrings) shared = normalizeTableCell(normalizePlainText(shared));
  // Room for the whole text up front: growing it would hold two copies.
  uint64_t hint = 0;
  for (const auto& sheet : wb->sheets) {
    if (auto e = zip->openEntry(sheet.part)) hint += (*e)->size();
  }
  out.markdown.reserve(static_cast<size_t>(std::min<uint64_t>(hint, ZipArchive::kMaxPartBytes)));
  platform::preferLargePages(out.markdown.data(), out.markdown.capacity());
  out.markdown += markdownHeading(1, title);
  // Worksheets are read side by side, in pieces; their tables join in
  // workbook order.
  const size_t sheets = wb->sheets.size();
  SheetPieces pieces(*zip, *wb);
  auto cells = std::make_unique<std::atomic<size_t>[]>(sheets);
  struct Read {
    Status status;
    SheetTable table;
    std::vector<std::string> openAtEnd;
    bool last = false;
  };
  std::mutex cutting, mu;
  std::condition_variable ready;
  std::map<std::pair<size_t, size_t>, Read> done;
  std::vector<size_t> pieceCount(sheets, 0), piecesRead(sheets, 0);
  auto worker = [&] {
    while (true) {
      std::optional<SheetPieces::Piece> piece;
      {
        std::lock_guard lock(cutting);
        piece = pieces.next();
      }
      if (!piece) break;
      Read r;
      r.last = piece->last;
      r.status = piece->error;
      if (r.status) {
        r.status = readPiece(*wb, *piece, pieces.openAtRows(piece->sheet), cells[piece->sheet], r.table, r.openAtEnd);
      }
      {
        std::lock_guard lock(cutting);
        pieces.giveBack(std::move(piece->data));
      }
      std::lock_guard lock(mu);
      if (r.last) pieceCount[piece->sheet] = piece->index + 1;
      ++piecesRead[piece->sheet];
      done.emplace(std::make_pair(piece->sheet, piece->index), std::move(r));
      ready.notify_all();
    }
    releaseFormatCache();
  };
  const size_t threads = std::clamp<size_t>(std::thread::hardware_concurrency(), 1, 4);
  std::vector<std::jthread> pool;
  try {
    for (size_t t = 0; t < threads; ++t) pool.emplace_back(worker);
  } catch (const std::system_error&) {
    // No thread to be had: the threads started do the work, or this one.
  }
  if (pool.empty()) worker();
  for (size_t i = 0; i < sheets; ++i) {
    std::vector<Read> read;
    {
      std::unique_lock lock(mu);
      ready.wait(lock, [&] { return pieceCount[i] != 0 && piecesRead[i] == pieceCount[i]; });
      for (size_t k = 0; k < pieceCount[i]; ++k) {
        auto it = done.find({i, k});
        read.push_back(std::move(it->second));
        done.erase(it);
      }
    }
    Result<SheetTable> table = SheetTable();
    bool again = false;
    for (Read& r : read) {
      if (!r.status) {
        table = r.status.error();
        break;
      }
      if (!r.last && r.openAtEnd != pieces.openAtRows(i)) {
        again = true;
        break;
      }
      table->append(std::move(r.table));
    }
    if (again) {
      // The rows were not all at the same depth: the sheet in one pass.
      SheetTable whole;
      auto st = readSheet(*zip, *wb, wb->sheets[i].part, [&](std::span<Cell> row) { whole.add(row); });
      if (st) table = std::move(whole);
      else table = st.error();
    }
    appendSheetTable(out.markdown, out.warnings, table, static_cast<int>(i + 1), "read sheet " + quote(wb->sheets[i].name));
  }
  TableBlocks::release();
  return out;
}

Result<SpreadsheetExtraction> ExtractSpreadsheetTables(const std::string& p) {
  auto abs = fs::absPath(p);
  if (!abs) return wrap(abs.error(), "resolve path");
  if (!fs::exists(*abs)) return wrap(sysError("stat", *abs, ENOENT), "stat document");
  if (fs::isDir(*abs)) return Error("document path is a directory: " + *abs, ErrorKind::Invalid);
  std::string ext = extensionOf(*abs);
  Result<TablesResult> r = Error("");
  SpreadsheetExtraction out;
  out.path = *abs;
  if (ext == ".xlsx") {
    r = extractXLSXTables(*abs);
    out.format = "xlsx";
    out.source = "xlsx-tables";
  } else if (ext == ".xls") {
    r = extractXLSTables(*abs);
    out.format = "xls";
    out.source = "xls-tables";
  } else {
    return Error("unsupported spreadsheet file type: " + ext, ErrorKind::Invalid);
  }
  if (!r) return r.error();
  out.tables = std::move(r->tables);
  out.warnings = std::move(r->warnings);
  return out;
}

}  // namespace zelvo::vedudodi
