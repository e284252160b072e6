#pragma once
// The front matter of a skill's SKILL.md: name, description and license.

#include <string>
#include <string_view>

namespace zelvo::picoclaw {

struct SkillFrontMatter {
  std::string name, description, license;
};

// The YAML between a "---" at the very first byte and the next "---";
// all empty when there is none or it does not decode.
SkillFrontMatter parseSkillFrontMatter(std::string_view content);

}  // namespace zelvo::picoclaw
