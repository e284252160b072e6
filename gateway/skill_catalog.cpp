#include "skill_catalog.hpp"

#include <algorithm>

#include "command_line.hpp"
#include "core/path.hpp"
#include "core/unicode.hpp"
#include "picoclaw/skill_front_matter.hpp"
#include "platform/fs.hpp"

namespace zelvo::gateway {

namespace {

// The text of a double-quoted path as the command blocks write it (\" and,
// for a POSIX shell, \\, \$ and \` inside).
bool unquote(std::string_view s, std::string& out, std::string_view& rest) {
  if (s.empty() || s.front() != '"') return false;
  out.clear();
  for (size_t i = 1; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 1 < s.size() && (s[i + 1] == '"' || s[i + 1] == '\\' || s[i + 1] == '$' || s[i + 1] == '`')) {
      out.push_back(s[++i]);
    } else if (s[i] == '"') {
      rest = s.substr(i + 1);
      return !out.empty();
    } else {
      out.push_back(s[i]);
    }
  }
  return false;
}

}  // namespace

bool isBuiltinSkill(std::string_view dir) {
  return dir == "worklog" || dir == "vedudodi" || dir == "ofdoc" || dir == "financing-ledger";
}


std::vector<std::string> commandBlockExecutables(std::string_view markdown) {
  std::vector<std::string> out;
  const std::string var(kZelvoBinVariable);
  auto add = [&](std::string p) {
    if (!p.empty() && std::find(out.begin(), out.end(), p) == out.end()) out.push_back(std::move(p));
  };
  size_t pos = 0;
  while (pos <= markdown.size()) {
    size_t nl = markdown.find('\n', pos);
    std::string_view line = markdown.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    std::string value;
    std::string_view rest;
    if (line.starts_with(var + "=")) {
      if (unquote(line.substr(var.size() + 1), value, rest) && text::isBlank(rest)) add(value);
    } else if (line.starts_with("$" + var + " = ")) {
      if (unquote(line.substr(var.size() + 4), value, rest) && text::isBlank(rest)) add(value);
    } else {
      std::string_view l = line.starts_with("& ") ? line.substr(2) : line;
      if (unquote(l, value, rest) && rest.starts_with(" skill ") && !value.starts_with("$")) add(value);
    }
    if (nl == std::string_view::npos) break;
    pos = nl + 1;
  }
  return out;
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
    if (info.name.empty()) info.name = dir;
    if (isBuiltinSkill(dir)) {
      for (auto& e : commandBlockExecutables(*content)) {
        if (std::find(cat.executables.begin(), cat.executables.end(), e) == cat.executables.end()) {
          cat.executables.push_back(std::move(e));
        }
      }
    }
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
