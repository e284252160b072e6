#pragma once
// The skills of the agent's workspace: what the system prompt tells the
// model about them. Their SKILL.md files are documentation only: what may
// run is decided by the gateway (skill_policy).

#include <string>
#include <string_view>
#include <vector>

namespace zelvo::gateway {

struct SkillInfo {
  std::string dir;          // directory name under skills/
  std::string name;         // front matter name, else the directory name
  std::string description;  // front matter description
  std::string path;         // absolute path of its SKILL.md
};

struct SkillCatalog {
  std::vector<SkillInfo> skills;  // sorted by directory name
};

// The skills whose SKILL.md the application itself writes (read-only to the
// agent's file tools).
bool isBuiltinSkill(std::string_view dir);

// Reads workspace/skills/*/SKILL.md.
SkillCatalog scanSkills(const std::string& workspace);

// The skills an agent sees: all when its list is empty, else those whose
// directory or name the list holds.
std::vector<SkillInfo> visibleSkills(const std::vector<SkillInfo>& all, const std::vector<std::string>& agentSkills);

}  // namespace zelvo::gateway
