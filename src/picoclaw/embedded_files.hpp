#pragma once
// Files carried inside the executable: the workspace's default persona texts
// (workspace/...) and the default skills (skills/<skill>/...).

#include <span>
#include <string_view>

namespace zelvo::picoclaw {

struct EmbeddedFile {
  std::string_view path;  // relative, "/"-separated
  std::string_view data;
};

std::span<const EmbeddedFile> embeddedFiles();

}  // namespace zelvo::picoclaw
