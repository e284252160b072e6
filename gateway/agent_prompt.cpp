/*
 * Assembles the text of an agent's system prompt from workspace files and settings. The persona
 * files and the memory notes are read separately into strings, which buildSystemPrompt then joins
 * with the local time, the permitted directories and the skill list. The prompt tells the model to
 * write notes under the same memory paths that readMemory loads, so what is noted in one
 * conversation reaches later ones. Files that are missing or blank are left out without an error.
 */
#include "agent_prompt.hpp"

#include "core/path.hpp"
#include "core/unicode.hpp"
#include "platform/fs.hpp"
#include "core/libc.hpp"

namespace zelvo::gateway {

// The first agent marked as default decides, even when its skill list is empty. Without an agent
// list or a default the result is empty.
std::vector<std::string> defaultAgentSkills(const picoclaw::Config& config) {
  if (!config.agents || !config.agents->list) return {};
  for (const auto& a : *config.agents->list) {
    if (a.default_) return a.skills;
  }
  return {};
}

std::string readPersona(const std::string& workspace) {
  std::string prompt;
  for (const char* name : {"AGENT.md", "SOUL.md", "USER.md"}) {
    auto text = fs::readFile(path::join(workspace, name));
    if (!text || text::isBlank(*text)) continue;
    std::string body = std::move(*text);
    // The cap applies to each file, so a long AGENT.md does not crowd out the two after it.
    if (body.size() > 16384) body.resize(16384);
    if (!prompt.empty()) prompt += "\n\n";
    prompt += body;
  }
  return prompt;
}

namespace {

// At most limit bytes of a file, cut between characters, with a note of
// what was left out; "" when missing or blank.
std::string boundedFile(const std::string& file, size_t limit) {
  uint64_t size = 0;
  // Asking for one byte more than the limit shows whether the file is longer without loading it
  // all; size supplies the total for the note.
  auto text = fs::readRegularHead(file, limit + 1, size);
  if (!text || text::isBlank(*text)) return {};
  std::string body = std::move(*text);
  if (body.size() > limit) {
    // Steps back while the first byte to be dropped is a UTF-8 continuation byte. With a limit of
    // 10 and a three-byte character at bytes 8 to 10, n falls to 8 and the whole character goes.
    size_t n = limit;
    while (n > 0 && (static_cast<unsigned char>(body[n]) & 0xC0) == 0x80) --n;
    body.resize(n);
    body += "\n\n（此文件共 " + std::to_string(size) + " 字节，只载入了前 " + std::to_string(limit / 1024) +
            " KiB；请把它整理得更精简。）";
  }
  return body;
}

}  // namespace

std::string readMemory(const std::string& workspace, std::time_t now, size_t limit) {
  const std::string dir = path::join(workspace, "memory");
  std::string out;
  if (std::string m = boundedFile(path::join(dir, "MEMORY.md"), limit); !m.empty()) {
    out += "### 长期记忆（memory/MEMORY.md）\n\n" + m + "\n";
  }
  // Goes from two days ago to today, so the newest note comes last. On 1 March 2026 the first is
  // memory/202602/20260227.md. The limit holds for each file, not for the sum.
  for (int back = 2; back >= 0; --back) {
    const std::tm tm = platform::localTime(now - back * 86400);
    char month[32], day[48];
    std::snprintf(month, sizeof month, "%04d%02d", tm.tm_year + 1900, tm.tm_mon + 1);
    std::snprintf(day, sizeof day, "%04d%02d%02d.md", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
    if (std::string n = boundedFile(path::join(path::join(dir, month), day), limit); !n.empty()) {
      // The first eight characters of day are the date without ".md".
      out += "\n### 笔记 " + std::string(day, 8) + "（memory/" + month + "/" + day + "）\n\n" + n + "\n";
    }
  }
  return out;
}

std::string buildSystemPrompt(const std::string& persona, const std::string& workspace,
                              const std::vector<std::string>& allowedDirs, const std::vector<SkillInfo>& skills,
                              std::time_t now, const std::string& memory) {
  static const char* kWeekdays[] = {"日", "一", "二", "三", "四", "五", "六"};
  const std::tm tm = platform::localTime(now);
  char date[64];
  std::snprintf(date, sizeof date, "%04d-%02d-%02d %02d:%02d（星期%s）", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                tm.tm_hour, tm.tm_min, kWeekdays[tm.tm_wday % 7]);
  std::string out = persona;
  if (!out.empty()) out += "\n\n";
  out += "## 运行环境\n\n";
  out += "- 当前本地时间：" + std::string(date) + "\n";
  out += "- 工作区：" + workspace + "\n";
  if (!allowedDirs.empty()) {
    out += "- 允许访问的数据目录：";
    for (size_t i = 0; i < allowedDirs.size(); ++i) out += (i ? "、" : "") + allowedDirs[i];
    out += "\n";
  }
  out += "- 文件工具（read_file、list_dir、write_file、edit_file、append_file）只能访问工作区和上述数据目录。\n";
  out += "\n## 记忆\n\n"
         "需要长期记住的事实（用户的偏好、约定、常用信息）用 append_file 或 edit_file 写入工作区的 memory/MEMORY.md；"
         "当天的笔记写入 memory/YYYYMM/YYYYMMDD.md。下面是已记下的内容，新的对话也能看到。\n";
  if (!memory.empty()) out += "\n" + memory;
  // Without skills the prompt ends here, so the model is not told to use commands it has no skill
  // for.
  if (skills.empty()) return out;
  out += "\n## 技能\n\n";
  out += "使用某个技能之前，先用 read_file 读取它的 SKILL.md，再按其中命令块的写法用 run_skill_command "
         "运行命令（一次一条命令，不经过 shell）。不要凭记忆编造命令或参数。\n\n";
  for (const auto& s : skills) {
    out += "- " + s.name;
    if (!s.description.empty()) out += "：" + s.description;
    out += "\n  SKILL.md：" + s.path + "\n";
  }
  return out;
}

}  // namespace zelvo::gateway
