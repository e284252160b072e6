#include "picoclaw/skill_front_matter.hpp"

#include "core/unicode.hpp"
#include "core/yaml.hpp"

namespace zelvo::picoclaw {

namespace {

std::string trim(std::string_view s) { return std::string(text::trimSpace(s)); }

// Front matter that is not valid YAML because a plain value holds ": "
// (the skills' own descriptions do: "Trigger phrases: …"): each unindented
// "key: value" line, the value being the rest of the line.
SkillFrontMatter parseLines(std::string_view yaml) {
  SkillFrontMatter out;
  size_t at = 0;
  while (at < yaml.size()) {
    size_t end = yaml.find('\n', at);
    if (end == std::string_view::npos) end = yaml.size();
    std::string_view line = yaml.substr(at, end - at);
    at = end + 1;
    if (line.empty() || line.front() == ' ' || line.front() == '\t' || line.front() == '#') continue;
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    const std::string key = trim(line.substr(0, colon));
    std::string value = trim(line.substr(colon + 1));
    // A value that starts YAML syntax (a list, a block, an anchor …) failed as
    // YAML: it is not guessed at.
    if (!value.empty() && std::string_view("[]{}&*!|>%@`").find(value.front()) != std::string_view::npos) continue;
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
      value = value.substr(1, value.size() - 2);
    }
    if (key == "name") out.name = value;
    else if (key == "description") out.description = value;
    else if (key == "license") out.license = value;
  }
  return out;
}

}  // namespace

SkillFrontMatter parseSkillFrontMatter(std::string_view content) {
  if (!content.starts_with("---")) return {};
  // The pieces between the first two "---": the second is the front matter.
  size_t second = content.find("---", 3);
  if (second == std::string_view::npos) return {};
  std::string yaml = trim(content.substr(3, second - 3));
  if (yaml.empty()) return {};
  auto doc = yaml::parse(yaml);
  if (!doc) return parseLines(yaml);
  if (!doc->isMap()) return {};
  return {doc->scalarAt("name"), doc->scalarAt("description"), doc->scalarAt("license")};
}

}  // namespace zelvo::picoclaw
