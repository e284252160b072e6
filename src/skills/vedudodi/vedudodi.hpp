#pragma once
// The document extraction skill: `zelvo skill vedudodi --path FILE [--json]`.

#include <cstdio>
#include <string>
#include <vector>

#include "core/context.hpp"
#include "core/error.hpp"
#include "core/json_record.hpp"

namespace zelvo::vedudodi {

using Args = std::vector<std::string>;

struct ExtractResult {
  std::string path, format, source, markdown;
  int64_t lineCount = 0, characterCount = 0;
  std::vector<std::string> warnings;
  static constexpr std::string_view kJsonName = "extractResult";
  static constexpr auto jsonFields() {
    using json::field;
    return std::make_tuple(field("path", &ExtractResult::path), field("format", &ExtractResult::format),
                           field("source", &ExtractResult::source), field("markdown", &ExtractResult::markdown),
                           field("line_count", &ExtractResult::lineCount),
                           field("character_count", &ExtractResult::characterCount),
                           field("warnings", &ExtractResult::warnings, json::Omit::Empty));
  }
};

Status Run(const Args& args, std::FILE* out = stdout, std::FILE* err = stderr);
// Scanned pages are recognised until `ctx` ends.
Result<ExtractResult> extractDocument(const std::string& path, const Context& ctx = Context::background());

struct Extracted {
  std::string format, source, markdown;
  std::vector<std::string> warnings;
};
// For chat attachments: the extraction without the command around it.
Result<Extracted> ExtractFile(const std::string& path, const Context& ctx = Context::background());

std::string officemdSkillMarkdown(const std::string& exe, const std::string& platform);
std::vector<std::string> vedudodiCommandLines(const std::string& exe, const std::string& platform);

}  // namespace zelvo::vedudodi
