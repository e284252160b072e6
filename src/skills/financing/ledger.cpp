/*
 * Cleans ledger fields, writes entries as Markdown list blocks, reads such blocks back, and
 * appends new ones to a company's file. Field text passes through cleanCell or normalizeTerms,
 * which normalizeEntry applies to a whole entry. formatLedgerEntry and parseLedgerEntries share
 * the same Chinese labels, so a label changed in one must change in the other.
 * appendCompanyEntries joins the parts: it gets the path from ledgerPath, takes the lock, reads
 * the old text and writes the whole file anew. The lock has to come before the read, because the
 * new content is built from what was read.
 */
#include "skills/financing/ledger.hpp"

#include <algorithm>
#include <optional>

#include "core/path.hpp"
#include "core/unicode.hpp"
#include "platform/fs.hpp"

namespace zelvo::financing {

namespace {

// Runs of white space become one space.
std::string collapseSpaces(std::string_view s) {
  std::string out;
  bool pending = false;
  for (size_t i = 0; i < s.size();) {
    text::Rune r = text::decodeRune(s, i);
    if (text::isSpace(r.r)) {
      // A space is owed only once something has been written, and is paid when the next visible
      // character comes. Leading and trailing white space therefore vanish.
      pending = !out.empty();
    } else {
      if (pending) out += ' ';
      pending = false;
      // Copies the source bytes instead of encoding the rune again, so the text is passed through
      // unchanged.
      out.append(s.substr(i, r.width));
    }
    i += r.width;
  }
  return out;
}

std::string brToNewline(std::string s) {
  for (std::string_view tag : {"<br />", "<br/>", "<br>"}) s = text::replaceAll(std::move(s), tag, "\n");
  return s;
}

}  // namespace

std::string decodeMarkdownCell(std::string_view s) {
  std::string out(s);
  static constexpr std::pair<std::string_view, std::string_view> kEscapes[] = {
      {"\\*", "*"}, {"\\_", "_"}, {"\\[", "["}, {"\\]", "]"}, {"\\`", "`"},
      {"\\~", "~"}, {"\\<", "<"}, {"\\>", ">"}, {"\\\\", "\\"},
  };
  // The replacements run one after another over the whole text, with the double backslash last.
  // Two backslashes and a star thus become one backslash and a star; with that pair first, the
  // star's escape would be decoded too and the backslash lost.
  for (const auto& [from, to] : kEscapes) out = text::replaceAll(std::move(out), from, to);
  return std::string(text::trimSpace(out));
}

// Gives text on a single line, which the line-based ledger format needs. Escapes are decoded
// before the tags are looked for, so a break tag with escaped angle brackets also becomes a space.
std::string cleanCell(std::string_view s) {
  std::string out = decodeMarkdownCell(s);
  for (std::string_view tag : {"<br />", "<br/>", "<br>"}) out = text::replaceAll(std::move(out), tag, " ");
  return collapseSpaces(text::trimSpace(out));
}

// Compares the trimmed texts, drops blank ones and keeps the order of first appearance.
std::vector<std::string> uniqueStrings(const std::vector<std::string>& in) {
  std::vector<std::string> out;
  for (const auto& s : in) {
    std::string t(text::trimSpace(s));
    if (t.empty() || std::find(out.begin(), out.end(), t) != out.end()) continue;
    out.push_back(std::move(t));
  }
  return out;
}

// Splits at break tags, line feeds and both kinds of semicolon, then removes repeats: "3年；5年;3年"
// gives "3年" and "5年".
std::vector<std::string> normalizeTerms(const std::vector<std::string>& texts) {
  std::vector<std::string> pieces;
  for (const auto& t : texts) {
    // The tags must become line feeds before cleanCell sees the text, since cleanCell would turn
    // them into spaces and join two terms.
    std::string s = text::replaceAll(text::replaceAll(brToNewline(t), "；", "\n"), ";", "\n");
    size_t start = 0;
    // start may equal the size after a final line feed; that last piece is empty and is dropped.
    while (start <= s.size()) {
      size_t nl = s.find('\n', start);
      std::string piece = cleanCell(std::string_view(s).substr(start, nl == std::string::npos ? std::string::npos : nl - start));
      if (!piece.empty()) pieces.push_back(std::move(piece));
      if (nl == std::string::npos) break;
      start = nl + 1;
    }
  }
  return uniqueStrings(pieces);
}

LedgerEntry normalizeEntry(const LedgerEntry& e) {
  return LedgerEntry{cleanCell(e.borrower), cleanCell(e.lender), cleanCell(e.amount), normalizeTerms(e.terms),
                     cleanCell(e.guarantor)};
}

// The first line is written even without a borrower, because the parser opens an entry on it.
// Empty fields get no line, and no line feed ends the block; the caller adds the separators.
std::string formatLedgerEntry(const LedgerEntry& e) {
  std::string out = e.borrower.empty() ? "- 融资台账" : "- 借款单位：" + e.borrower;
  if (!e.lender.empty()) out += "\n  - 贷款单位：" + e.lender;
  if (!e.amount.empty()) out += "\n  - 贷款总金额：" + e.amount;
  // A single term stays on the label's line, while several become a nested list under an empty
  // label. The parser reads both forms.
  if (e.terms.size() == 1) {
    out += "\n  - 贷款期限：" + e.terms[0];
  } else if (e.terms.size() > 1) {
    out += "\n  - 贷款期限：";
    for (const auto& t : e.terms) out += "\n    - " + t;
  }
  if (!e.guarantor.empty()) out += "\n  - 担保公司：" + e.guarantor;
  return out;
}

// Goes line by line with one open entry. Lines are trimmed, so indentation carries no meaning, and
// text before the first entry line, such as the file's heading, is ignored.
std::vector<LedgerEntry> parseLedgerEntries(std::string_view md) {
  std::vector<LedgerEntry> out;
  std::optional<LedgerEntry> open;
  // True after a term label, when plain list items count as terms; the next known label ends it.
  bool termMode = false;
  // Stores the open entry unless all its fields are empty. It runs at each new entry line and once
  // after the loop, without which the last entry would be lost.
  auto close = [&] {
    if (open) {
      LedgerEntry e = normalizeEntry(*open);
      if (!e.empty()) out.push_back(std::move(e));
    }
    open.reset();
    termMode = false;
  };
  auto rest = [](std::string_view line, std::string_view prefix) {
    return std::string(text::trimSpace(line.substr(prefix.size())));
  };
  size_t start = 0;
  while (start <= md.size()) {
    size_t nl = md.find('\n', start);
    std::string_view line = text::trimSpace(md.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start));
    if (line.starts_with("- 借款单位：")) {
      close();
      open = LedgerEntry{};
      open->borrower = rest(line, "- 借款单位：");
    } else if (line.starts_with("- 融资台账")) {
      close();
      open = LedgerEntry{};
    } else if (open) {
      if (line.starts_with("- 贷款单位：")) {
        open->lender = rest(line, "- 贷款单位：");
        termMode = false;
      } else if (line.starts_with("- 贷款总金额：")) {
        open->amount = rest(line, "- 贷款总金额：");
        termMode = false;
      } else if (line.starts_with("- 担保公司：")) {
        open->guarantor = rest(line, "- 担保公司：");
        termMode = false;
      } else if (line.starts_with("- 贷款期限：")) {
        std::string t = rest(line, "- 贷款期限：");
        if (!t.empty()) open->terms.push_back(t);
        termMode = true;
      } else if (termMode && line.starts_with("- ")) {
        open->terms.push_back(rest(line, "- "));
      }
    }
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  close();
  return out;
}

// Works in three steps: control characters go and reserved ones become spaces, then all white
// space goes, then dots at the ends. "A/B 公司." becomes "AB公司", so "A/B 公司" and "AB公司" share one
// file.
std::string safeLedgerFileName(std::string_view company) {
  std::string_view t = text::trimSpace(company);
  std::string replaced;
  for (size_t i = 0; i < t.size();) {
    text::Rune r = text::decodeRune(t, i);
    // Tests the whole code point. The bound of 0x80 on the reserved characters matters, as a cast
    // to char would turn U+012A into a star.
    if (r.r < 0x20 || r.r == 0x7F || (r.r >= 0x80 && r.r <= 0x9F)) {
      // control characters are dropped
    } else if (r.r < 0x80 && std::string_view("\"*/:<>?\\|").find(static_cast<char>(r.r)) != std::string_view::npos) {
      replaced += ' ';
    } else {
      replaced.append(t.substr(i, r.width));
    }
    i += r.width;
  }
  std::string joined;
  for (size_t i = 0; i < replaced.size();) {
    text::Rune r = text::decodeRune(replaced, i);
    if (!text::isSpace(r.r)) joined.append(std::string_view(replaced).substr(i, r.width));
    i += r.width;
  }
  size_t b = 0, e = joined.size();
  while (b < e && (joined[b] == '.' || joined[b] == ' ')) ++b;
  while (e > b && (joined[e - 1] == '.' || joined[e - 1] == ' ')) --e;
  return joined.substr(b, e - b);
}

Result<std::string> ledgerPath(std::string_view dataDir, std::string_view company) {
  std::string_view dir = text::trimSpace(dataDir);
  if (dir.empty()) return Error("finance data directory is required", ErrorKind::Invalid);
  auto abs = fs::absPath(std::string(dir));
  if (!abs) return abs.error();
  std::string safe = safeLedgerFileName(company);
  if (safe.empty()) return Error("company is required", ErrorKind::Invalid);
  return path::join(*abs, safe + "-融资台账.md");
}

Result<LedgerFilePayload> appendCompanyEntries(std::string_view dataDir, std::string_view company0,
                                               const std::vector<LedgerEntry>& entries) {
  std::string company(text::trimSpace(company0));
  if (company.empty()) return Error("company is required", ErrorKind::Invalid);
  if (entries.empty()) return Error("ledger entries are required", ErrorKind::Invalid);
  auto file = ledgerPath(dataDir, company);
  if (!file) return file.error();
  // The directory has to exist before a lock is taken on a path inside it.
  if (auto st = fs::mkdirAll(path::dir(*file), 0755); !st) return st.error();
  // Concurrent writers to one ledger take turns, so none loses another's entries.
  auto lock = fs::FileLock::acquire(*file);
  if (!lock) return lock.error();
  std::string existing;
  // A missing file counts as an empty ledger. Any other read error stops here, so a ledger that
  // could not be read is not replaced by the new entries alone.
  if (auto data = fs::readFile(*file)) {
    existing = std::move(*data);
  } else if (!data.error().is(ErrorKind::NotFound)) {
    return data.error();
  }
  std::string blocks;
  for (size_t i = 0; i < entries.size(); ++i) {
    if (i) blocks += '\n';
    blocks += formatLedgerEntry(normalizeEntry(entries[i]));
  }
  std::string content;
  // The heading uses the trimmed company name, not the form reduced for the file name.
  if (text::isBlank(existing)) {
    content = "# " + company + "融资台账\n\n" + blocks + "\n";
  } else {
    // The text is not blank, so a last character exists. Cutting the line ends after it leaves
    // exactly one blank line before the new blocks.
    size_t end = existing.find_last_not_of("\r\n");
    content = existing.substr(0, end + 1) + "\n\n" + blocks + "\n";
  }
  if (auto st = fs::writeFileAtomic(*file, content, 0644); !st) return st.error();
  // The count and entries are those passed in, not the normalized forms written to the file.
  return LedgerFilePayload{company, *file, static_cast<int64_t>(entries.size()), entries};
}

}  // namespace zelvo::financing
