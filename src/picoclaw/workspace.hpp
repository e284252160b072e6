#pragma once
// The gateway's workspace: directories, persona files, default skills and the
// SKILL.md files of the built-in skills, made ready at every desktop start.

#include <string>
#include <string_view>

#include "core/error.hpp"

namespace zelvo::picoclaw {

Status EnsurePicoclawWorkspace(const std::string& workspaceDir, const std::string& worklogDir,
                               const std::string& financeDataDir);

// Copies the embedded directory source (e.g. "skills/tmux") to destination,
// replacing the files it holds and leaving other files alone.
Status forceCopyEmbeddedDirectory(std::string_view source, std::string_view destination);
bool isExecutableEmbeddedFile(std::string_view path);
// Text of a default workspace file by lower-cased name; empty for others.
std::string defaultWorkspaceFileContent(std::string_view lowerName);

}  // namespace zelvo::picoclaw
