#pragma once
// The official-document skill: `zelvo skill ofdoc convert|init ...`.

#include <cstdio>
#include <string>
#include <vector>

#include "core/error.hpp"

namespace zelvo::ofdoc {

using Args = std::vector<std::string>;

Status Run(const Args& args, std::FILE* out = stdout);

// The input with its extension replaced by ".docx".
std::string defaultOutputPath(std::string_view path);
// platform: "windows" (PowerShell) or another (POSIX shell).
std::string skillMarkdown(const std::string& exe, const std::string& platform);

}  // namespace zelvo::ofdoc
