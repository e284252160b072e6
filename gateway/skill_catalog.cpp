/*
 * Reads each skill directory's SKILL.md into a catalog sorted by directory, and narrows such a
 * catalog to the skills one agent's list names. Problems never stop a scan: a folder that cannot
 * be listed gives an empty catalog, and a directory without a readable SKILL.md is left out.
 */
#include "skill_catalog.hpp"

#include <algorithm>

#include "core/path.hpp"
#include "core/unicode.hpp"
#include "picoclaw/skill_front_matter.hpp"
#include "platform/fs.hpp"

namespace zelvo::gateway {

bool isBuiltinSkill(std::string_view dir) {
  return dir == "worklog" || dir == "vedudodi" || dir == "ofdoc" || dir == "financing-ledger" || dir == "docsearch";
}


SkillCatalog scanSkills(const std::string& workspace) {
  SkillCatalog cat;
  const std::string root = path::join(workspace, "skills");
  auto dirs = fs::listDir(root);
  if (!dirs) return cat;
  std::vector<std::string> names = *dirs;
  std::sort(names.begin(), names.end());
  for (const std::string& dir : names) {
    const std::string file = path::join(root, dir, "SKILL.md");
    auto content = fs::readFile(file);
    if (!content) continue;
    const picoclaw::SkillFrontMatter fm = picoclaw::parseSkillFrontMatter(*content);
    SkillInfo info{dir, std::string(text::trimSpace(fm.name)), std::string(text::trimSpace(fm.description)), file};
    // A missing or blank front matter name falls back to the directory, so visibleSkills has a
    // name to compare.
    if (info.name.empty()) info.name = dir;
    cat.skills.push_back(std::move(info));
  }
  return cat;
}

std::vector<SkillInfo> visibleSkills(const std::vector<SkillInfo>& all, const std::vector<std::string>& agentSkills) {
  std::vector<std::string> wanted;
  for (const auto& s : agentSkills) {
    std::string t(text::trimSpace(s));
    if (!t.empty()) wanted.push_back(std::move(t));
  }
  // Blank entries were dropped above, so a list holding only " " counts as empty and shows every
  // skill.
  if (wanted.empty()) return all;
  std::vector<SkillInfo> out;
  for (const auto& s : all) {
    if (std::find(wanted.begin(), wanted.end(), s.dir) != wanted.end() ||
        std::find(wanted.begin(), wanted.end(), s.name) != wanted.end()) {
      out.push_back(s);
    }
  }
  return out;
}

}  // namespace zelvo::gateway
