#include "picoclaw/skill_front_matter.hpp"

#include <yaml-cpp/yaml.h>

#include "core/unicode.hpp"

namespace zelvo::picoclaw {

namespace {

std::string trim(std::string_view s) { return std::string(text::trimSpace(s)); }

std::string scalar(const YAML::Node& doc, const char* key) {
  const YAML::Node n = doc[key];
  return n && n.IsScalar() ? n.as<std::string>() : std::string();
}

}  // namespace

SkillFrontMatter parseSkillFrontMatter(std::string_view content) {
  if (!content.starts_with("---")) return {};
  // The pieces between the first two "---": the second is the front matter.
  size_t second = content.find("---", 3);
  if (second == std::string_view::npos) return {};
  std::string yaml = trim(content.substr(3, second - 3));
  if (yaml.empty()) return {};
  try {
    YAML::Node doc = YAML::Load(yaml);
    if (!doc.IsMap()) return {};
    return {scalar(doc, "name"), scalar(doc, "description"), scalar(doc, "license")};
  } catch (const YAML::Exception&) {
    return {};
  }
}

}  // namespace zelvo::picoclaw
