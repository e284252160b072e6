#pragma once
// The financing ledger: one Markdown file per company in the finance data
// directory, its entries, and the clean-up of their fields.

#include <cstdio>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/error.hpp"
#include "core/json_record.hpp"

namespace zelvo::financing {

using Args = std::vector<std::string>;

struct LedgerEntry {
  std::string borrower, lender, amount;
  std::vector<std::string> terms;
  std::string guarantor;
  bool empty() const {
    return borrower.empty() && lender.empty() && amount.empty() && terms.empty() && guarantor.empty();
  }
  bool operator==(const LedgerEntry&) const = default;
  static constexpr std::string_view kJsonName = "LedgerEntry";
  static constexpr auto jsonFields() {
    using json::field;
    using json::Omit;
    return std::make_tuple(field("borrower", &LedgerEntry::borrower, Omit::Empty),
                           field("lender", &LedgerEntry::lender, Omit::Empty),
                           field("amount", &LedgerEntry::amount, Omit::Empty),
                           field("terms", &LedgerEntry::terms, Omit::Empty),
                           field("guarantor", &LedgerEntry::guarantor, Omit::Empty));
  }
};

struct LedgerFilePayload {
  std::string company, path;
  int64_t count = 0;
  std::vector<LedgerEntry> entries;
  static constexpr std::string_view kJsonName = "LedgerFilePayload";
  static constexpr auto jsonFields() {
    using json::field;
    return std::make_tuple(field("company", &LedgerFilePayload::company), field("path", &LedgerFilePayload::path),
                           field("count", &LedgerFilePayload::count),
                           field("entries", &LedgerFilePayload::entries, json::Omit::Empty));
  }
};

std::string decodeMarkdownCell(std::string_view s);
std::string cleanCell(std::string_view s);
std::vector<std::string> normalizeTerms(const std::vector<std::string>& texts);
std::vector<std::string> uniqueStrings(const std::vector<std::string>& in);
LedgerEntry normalizeEntry(const LedgerEntry& e);
std::string formatLedgerEntry(const LedgerEntry& e);
std::vector<LedgerEntry> parseLedgerEntries(std::string_view markdown);

// The company name made safe as a file name; empty when nothing is left.
std::string safeLedgerFileName(std::string_view company);
Result<std::string> ledgerPath(std::string_view dataDir, std::string_view company);
// Appends entries to the company's ledger under an advisory lock, replacing
// the file through a temporary file.
Result<LedgerFilePayload> appendCompanyEntries(std::string_view dataDir, std::string_view company,
                                               const std::vector<LedgerEntry>& entries);

Status Run(const Args& args, std::FILE* out = stdout);
std::string financingLedgerSkillMarkdown(const std::string& exe, const std::string& dataDir,
                                         const std::string& platform);
Result<std::string> cmdReadFromExcel(const std::string& dataDir, const Args& args);

}  // namespace zelvo::financing
