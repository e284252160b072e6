#pragma once
// The skills of the agent's workspace: what the system prompt tells the
// model about them, and which executable their command blocks may run.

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
  std::vector<SkillInfo> skills;         // sorted by directory name
  std::vector<std::string> executables;  // programs the built-in skills' blocks name
};

// The skills whose SKILL.md the application itself writes; only these may
// name an executable (the agent can write files in the workspace, so a
// SKILL.md it wrote must not widen what can run).
bool isBuiltinSkill(std::string_view dir);

// Reads workspace/skills/*/SKILL.md.
SkillCatalog scanSkills(const std::string& workspace);

// Paths assigned to CURRENT_ZELVO_BIN, or quoted before " skill " at the start
// of a command line (PowerShell forms included).
std::vector<std::string> commandBlockExecutables(std::string_view markdown);

// The skills an agent sees: all when its list is empty, else those whose
// directory or name the list holds.
std::vector<SkillInfo> visibleSkills(const std::vector<SkillInfo>& all, const std::vector<std::string>& agentSkills);

}  // namespace zelvo::gateway
