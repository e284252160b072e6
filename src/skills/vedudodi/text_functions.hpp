#pragma once
// The text tools every format reader shares: normalisers, escaping, titles,
// numbered sections, pipe tables, warnings and optional outside converters.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"

namespace zelvo::vedudodi {

using Rows = std::vector<std::vector<std::string>>;
using Warnings = std::vector<std::string>;

std::string normalizeMarkdown(std::string_view text);
// The same on a text that is no longer needed, without a copy of it.
void normalizeMarkdownInPlace(std::string& text);
std::string normalizePlainText(std::string_view text);
void normalizePlainTextInPlace(std::string& text);
std::string cleanupDOCText(std::string_view text);
std::string escapeMarkdownText(std::string_view text);
void appendEscapedMarkdown(std::string& out, std::string_view text);

std::string markdownHeading(int level, std::string_view text);
std::string documentTitleFromPath(std::string_view path);
std::string formatTitledMarkdown(std::string_view title, std::string_view body);
std::string formatOrdinalSection(std::string_view prefix, int n, std::string_view body);
std::string formatPagedMarkdown(std::string_view title, const std::vector<std::string>& pages);

std::string buildMarkdownTable(const Rows& rows);
Rows normalizeTableRows(const Rows& rows);
std::string normalizeTableCell(std::string_view text);
void trimTrailingEmptyCells(std::vector<std::string>& row);
std::string markdownTableLine(const std::vector<std::string>& cells);

void appendUniqueWarnings(Warnings& list, const Warnings& add);
void appendUniqueWarning(Warnings& list, std::string_view add);

struct OptionalRun {
  std::string text;
  bool found = false;
  std::optional<Error> error;
};
// Runs an outside converter when it is installed: its output through
// cleanupDOCText, or the reason it failed (its standard error, or the exit
// status). A missing program is not found, without an error.
OptionalRun runOptionalExtractor(const std::string& program, const std::vector<std::string>& args);

// The lower-cased extension with its dot: the text from the last "." that no
// "/" or "\" follows; empty when there is none.
std::string extensionOf(std::string_view path);

}  // namespace zelvo::vedudodi
