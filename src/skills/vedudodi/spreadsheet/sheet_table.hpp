#pragma once
// Worksheet rows on their way to a Markdown table, shared by the XLSX and
// XLS readers: cells that refer to shared strings, the table built row by
// row, and worksheets read side by side.

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "skills/vedudodi/spreadsheet/number_format.hpp"
#include "core/unicode.hpp"
#include "skills/vedudodi/text_functions.hpp"

namespace zelvo::vedudodi {

// A cell's text: a view of a shared string (in the workbook's form) or its own.
struct Cell {
  std::string_view shared;
  std::string own;
  bool isShared = false;
  bool empty() const { return isShared ? shared.empty() : own.empty(); }
  std::string text() const { return isShared ? std::string(shared) : own; }
};

// One row of cells put by column as a reader meets them; the cells keep
// their buffers from row to row. Counts the cells of the whole sheet
// (gaps included) against a limit.
class RowBuilder {
 public:
  // With sheetCells, pieces of one sheet read side by side count against
  // one limit: each finished row adds its cells there.
  explicit RowBuilder(size_t limit, std::atomic<size_t>* sheetCells = nullptr)
      : limit_(limit), sheetCells_(sheetCells) {}
  // Takes over cell at col (cell gets the old content); false past the limit.
  bool put(size_t col, Cell& cell) {
    if (col >= used_) {
      cells_ += col + 1 - used_;
      if (cells_ > limit_) return false;
      if (col >= row_.size()) row_.resize(col + 1);
      for (size_t k = used_; k < col; ++k) {
        row_[k].isShared = false;
        row_[k].own.clear();
      }
      used_ = col + 1;
    }
    std::swap(row_[col], cell);
    return true;
  }
  // Hands a row with cells to onRow and starts the next one; false when
  // the pieces of the sheet together passed the limit.
  template <class OnRow>
  bool finish(OnRow& onRow) {
    if (used_) onRow(std::span<Cell>(row_.data(), used_));
    used_ = 0;
    if (!sheetCells_ || cells_ == counted_) return true;
    const size_t added = cells_ - counted_;
    counted_ = cells_;
    return sheetCells_->fetch_add(added, std::memory_order_relaxed) + added <= limit_;
  }

 private:
  std::vector<Cell> row_;
  size_t used_ = 0;  // cells of row_ in use
  size_t cells_ = 0, limit_;
  std::atomic<size_t>* sheetCells_;
  size_t counted_ = 0;  // of cells_, added to sheetCells_
};

// Blocks of tables already copied out serve the next tables: their pages
// are mapped already, where fresh ones cost a fault each. Emptied when a
// workbook is done.
class TableBlocks {
 public:
  static constexpr size_t kBlock = 1 << 20;
  static std::string take() {
    Pool& p = pool();
    {
      std::lock_guard lock(p.mu);
      if (!p.free.empty()) {
        std::string b = std::move(p.free.back());
        p.free.pop_back();
        return b;
      }
    }
    std::string b;
    b.reserve(kBlock + 4096);
    return b;
  }
  static void give(std::string block) {
    block.clear();
    Pool& p = pool();
    std::lock_guard lock(p.mu);
    if (p.free.size() < 16) p.free.push_back(std::move(block));
  }
  static void release() {
    Pool& p = pool();
    std::lock_guard lock(p.mu);
    p.free.clear();
  }

 private:
  struct Pool {
    std::mutex mu;
    std::vector<std::string> free;
  };
  static Pool& pool() {
    static Pool p;
    return p;
  }
};

// A worksheet's Markdown table built row by row: each row's line is kept
// without the padding that the table's final width asks for.
class SheetTable {
 public:

  void add(std::span<Cell> row) {
    size_t last = 0;
    for (size_t i = 0; i < row.size(); ++i) {
      Cell& c = row[i];
      if (!c.isShared) {
        if (!plainCell(c.own)) c.own = normalizeTableCell(normalizePlainText(c.own));
      }
      if (!c.empty()) last = i + 1;
    }
    if (last == 0) return;
    // Rows go into blocks that are freed one by one as the table is copied
    // out, so a finished sheet never exists twice in full.
    if (lines_.empty() || lines_.back().size() > kBlock) lines_.push_back(TableBlocks::take());
    std::string& line = lines_.back();
    line += '|';
    for (size_t i = 0; i < last; ++i) {
      line += ' ';
      const std::string_view t = row[i].isShared ? row[i].shared : std::string_view(row[i].own);
      line += t.empty() ? std::string_view(" ") : t;
      line += " |";
    }
    line += '\n';
    counts_.push_back(static_cast<uint32_t>(last));
    width_ = std::max(width_, last);
  }

  // Rows are padded to the widest row, unless that would add more than this
  // many empty cells (one stray cell far to the right must not turn a small
  // sheet into gigabytes of "|   |").
  static constexpr size_t kMaxPaddingCells = 8u << 20;

  // Empty cells that padding every row to the widest would add.
  size_t paddingCells() const {
    size_t filled = 0;
    for (uint32_t c : counts_) filled += c;
    return counts_.size() * width_ - filled;
  }
  size_t width() const { return width_; }

  // "\n\n## sheetN" and the table, appended to out. False when the rows
  // were left unpadded (see kMaxPaddingCells).
  bool appendTo(std::string& out, int number) {
    out += "\n\n";
    out += markdownHeading(2, "sheet" + std::to_string(number));
    if (counts_.empty()) return true;
    out += "\n\n";
    const bool pad = paddingCells() <= kMaxPaddingCells;
    size_t r = 0;
    for (std::string& block : lines_) {
      for (size_t at = 0; at < block.size();) {
        if (r && (counts_[r] == width_ || !pad)) {
          // A run of full rows needs no padding: copied in one piece.
          size_t end = at;
          while (end < block.size() && (counts_[r] == width_ || !pad)) {
            end = block.find('\n', end) + 1;
            ++r;
          }
          out += '\n';
          out.append(block, at, end - at - 1);
          at = end;
          continue;
        }
        const size_t nl = block.find('\n', at);
        if (r) out += '\n';
        out.append(block, at, nl - at);
        const size_t shown = pad ? width_ : counts_[r];
        for (size_t k = counts_[r]; k < shown; ++k) out += "   |";
        if (r == 0) {
          out += "\n|";
          for (size_t k = 0; k < shown; ++k) out += " --- |";
        }
        at = nl + 1;
        ++r;
      }
      TableBlocks::give(std::move(block));
    }
    return pad;
  }

  // Rows of the next piece of the same sheet, after these.
  void append(SheetTable&& next) {
    for (std::string& block : next.lines_) lines_.push_back(std::move(block));
    counts_.insert(counts_.end(), next.counts_.begin(), next.counts_.end());
    width_ = std::max(width_, next.width_);
  }

  // Text that normalising and escaping leave as it is: printable ASCII
  // without Markdown's special characters, not blank at either end.
  static bool plainCell(std::string_view s) {
    if (s.empty()) return true;
    if (s.front() == ' ' || s.back() == ' ') return false;
    for (char c : s) {
      if (c < 0x20 || c > 0x7E) return false;
      switch (c) {
        case '\\': case '`': case '*': case '_': case '[': case ']': case '|': case '~': case '<': case '>': return false;
        default: break;
      }
    }
    return true;
  }

 private:
  static constexpr size_t kBlock = TableBlocks::kBlock;
  std::vector<std::string> lines_;
  std::vector<uint32_t> counts_;
  size_t width_ = 0;
};

// Sheet number's table appended to markdown, or its heading alone and why
// it could not be read ("<what>: <error>").
inline void appendSheetTable(std::string& markdown, Warnings& warnings, Result<SheetTable>& table, int number,
                             const std::string& what) {
  if (!table) {
    appendUniqueWarning(warnings, what + ": " + table.error().message());
    SheetTable().appendTo(markdown, number);
    return;
  }
  const size_t width = table->width();
  if (!table->appendTo(markdown, number)) {
    appendUniqueWarning(warnings, "sheet" + std::to_string(number) + " is " + std::to_string(width) +
                                      " columns wide: rows are not padded to its width");
  }
}

// Runs work(i) for i in [0, count) on up to `threads` threads and hands the
// results to consume(i, result) in order, as soon as each is next in line.
template <class T, class Work, class Consume>
void orderedParallel(size_t count, size_t threads, Work work, Consume consume) {
  std::mutex mu;
  std::condition_variable ready;
  std::map<size_t, T> done;
  std::atomic<size_t> nextJob{0};
  auto worker = [&] {
    for (size_t i; (i = nextJob++) < count;) {
      T r = work(i);
      std::lock_guard lock(mu);
      done.emplace(i, std::move(r));
      ready.notify_all();
    }
    releaseFormatCache();
  };
  std::vector<std::jthread> pool;
  try {
    for (size_t t = 0; t < std::min(threads, count); ++t) pool.emplace_back(worker);
  } catch (const std::system_error&) {
    // No thread to be had: the threads started do the work, or this one.
  }
  if (pool.empty()) worker();
  for (size_t i = 0; i < count; ++i) {
    std::unique_lock lock(mu);
    ready.wait(lock, [&] { return done.count(i) != 0; });
    T r = std::move(done.at(i));
    done.erase(i);
    lock.unlock();
    consume(i, std::move(r));
  }
}

}  // namespace zelvo::vedudodi
