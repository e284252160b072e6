// The SKILL.md that teaches the agent to use the worklog command.

#include "skills/kit/skill_commands.hpp"
#include "skills/worklog/worklog.hpp"

namespace zelvo::worklog {

// Builds the start of each sample command in worklogSkillMarkdown. The result ends without a
// space, so whatever is appended has to begin with one, as in " get --date ...". The platform is
// matched exactly: "windows" in lower case selects the PowerShell form, and any other value,
// including an empty or differently cased one, gets the shell form.
std::string worklogCommandPrefix(const std::string& exe, const std::string& platform) {
  // PowerShell treats a quoted path at the start of a line as a string expression and prints it;
  // the & call operator makes it run the program.
  if (platform == "windows") return "& " + kit::QuoteExecutable(exe) + " skill worklog";
  // Quoting goes through a different helper here because a POSIX shell and PowerShell have
  // different quoting rules, and no call operator is needed.
  return kit::QuoteExecutableForShell(exe) + " skill worklog";
}

// Renders the whole skill text from three inputs. exe appears only through the command prefix,
// while logRoot is inserted unchanged between backticks in two places, so a backtick in the path
// would end the code span early. The text restates behaviour implemented elsewhere: the period
// forms of parsePeriod, the name=keywords syntax of parseProjectQueries, and the JSON names and
// their order from ReportPayload::jsonFields. A change to one of those needs the matching line
// changed here, or the agent will follow outdated instructions.
std::string worklogSkillMarkdown(const std::string& exe, const std::string& logRoot, const std::string& platform) {
  // Uses the same test as worklogCommandPrefix, so the language of the code fence and the import
  // path agree with the quoting of the commands inside it.
  const bool windows = platform == "windows";
  const std::string cmd = worklogCommandPrefix(exe, platform);
  // Each element is one output line. Neighbouring literals with no comma between them join into a
  // single line, which keeps the long front matter description on one line; a stray comma would
  // split it, and a lost one would merge two lines. The opening "---" has to stay first for the
  // block to be read as front matter. The base64 samples recur in the commands and in the argument
  // section, so change them together: 整理周报 is 12 UTF-8 bytes and therefore 16 base64 characters,
  // with no padding.
  const std::vector<std::string> lines = {
      "---",
      "name: worklog",
      "license: Zelvo",
      "description: Zelvo 工作日志助手，使用 Markdown 语法按年度管理工作日志。Use this skill to write, append, "
      "update, delete or query daily work logs stored in worklog/我的日志/YYYY.md. Trigger phrases: 记录日志、"
      "写工作日志、写日报、添加今天日志、增加今天日志、追加今日日志、更新某天日志、删除某天日志、查询某天日志、"
      "查看某月日志、搜索工作日志、项目日志汇总、按项目分类汇总日志、工作日志、写周报、本周周报、上周周报、"
      "月报、季报、年度工作总结。",
      "---",
      "",
      "# Worklog",
      "",
      "Use this skill for any request about recording or managing work logs.",
      "Requests such as 添加今天日志, 增加今天日志, 追加今日日志 or 写今日工作记录 must use this skill instead of "
      "memory or generic notes.",
      "",
      "## Scope",
      "",
      "- Log root: `" + logRoot + "`",
      "- One file per year: `2025.md`, `2026.md`",
      "- Each year file keeps 12 month sections",
      "- Each month section stores day entries as bullet lists",
      "",
      "## Rules",
      "",
      "- Always use this command-line tool to read or modify work logs",
      "- Do not hand-edit the year files unless you are repairing the tool itself",
      "- If the user does not specify a date, default to today",
      "- Normalize one work point per bullet item",
      "- Prefer `--item-b64` with UTF-8 base64 for Chinese items to avoid encoding loss in the Windows shell",
      "- After every write, show the updated day entry back to the user",
      "- Prefer targeted read commands instead of loading a whole year manually",
      "",
      "## Commands",
      "",
      "The current runtime resolves the executable path and uses the Zelvo worklog directory automatically.",
      "The configured worklog directory is `" + logRoot + "`.",
      "",
      windows ? "~~~powershell" : "~~~bash",
      cmd + " ensure-year --year 2026 --json",
      cmd + " get --date 2026-05-07 --json",
      cmd + " month --year 2026 --month 5 --json",
      cmd + " search --year 2026 --keyword \"用印\" --json",
      cmd + " project-summary --year 2026 --project \"澄岭=澄岭,澄岭数据\" --project \"禾九\" --json",
      cmd + " report --period 本周 --json",
      cmd + " report --period 上月 --project \"澄岭=澄岭,澄岭数据\" --format docx --json",
      cmd + " add --date 2026-05-07 --item-b64 5pW055CG5ZGo5oql --item-b64 5pu05paw6aG555uu54q25oCB --json",
      cmd + " set --date 2026-05-07 --item-b64 6YeN5YaZ5b2T5aSp5pel5b+X --json",
      cmd + " delete --date 2026-05-07 --item-b64 5pu05paw6aG555uu54q25oCB --json",
      cmd + (windows ? " bulk-add --file \"D:\\\\import\\\\worklog.jsonl\" --json"
                     : " bulk-add --file \"/absolute/path/to/worklog.jsonl\" --json"),
      cmd + " delete --date 2026-05-07 --delete-day --json",
      "~~~",
      "",
      "## Bulk Import",
      "",
      "- Use `bulk-add` when the user provides many rows or asks for an import",
      "- Do not loop over `add` in scripts; prepare JSON/JSONL and call `bulk-add` once",
      "- Input may be a JSON array, an object with `entries`, or JSONL with one entry per line",
      "- Entry form: `{\"date\":\"2026-05-07\",\"items\":[\"整理周报\",\"更新项目状态\"]}`",
      "- Single-item form: `{\"date\":\"2026-05-07\",\"item\":\"整理周报\"}`",
      "- Use `--stdin` when piping generated JSON/JSONL",
      "",
      "## Chinese Argument Safety",
      "",
      "- Encode each Chinese item as UTF-8 base64 and pass it with repeated `--item-b64`",
      "- Example: `整理周报` -> `5pW055CG5ZGo5oql`, `更新项目状态` -> `5pu05paw6aG555uu54q25oCB`",
      "- Plain `--item` stays supported for ASCII text or environments that keep UTF-8 arguments",
      "",
      "## Operation Mapping",
      "",
      "- 新增日志 / record a new entry -> `add`",
      "- 追加某天日志 / append to a day -> `add`",
      "- 批量导入 / many days at once -> `bulk-add`",
      "- 改写某天日志 / replace a whole day -> `set`",
      "- 查询某天日志 / one day -> `get`",
      "- 查看某月日志 / one month -> `month`",
      "- 搜索关键词 / keyword search -> `search`",
      "- 项目汇总 / project summary -> `project-summary`",
      "- 写周报 / this week's report -> `report --period 本周`; 上周周报 -> `report --period 上周`",
      "- 月报 / 季报 / 年度总结 -> `report --period 本月|上月|本季度|上季度|今年|去年`",
      "- 周报导出 Word / report as a Word file -> `report ... --format docx` (the result's `output` is the file)",
      "- 删除部分条目 / remove some items -> `delete --item ...` or `delete --item-b64 ...`",
      "- 删除整天 / remove a whole day -> `delete --delete-day`",
      "",
      "## Project Summary Rules",
      "",
      "- Repeat `--project` to summarise several projects in one scan",
      "- Plain form `--project \"禾九\"` makes the label its own keyword",
      "- Alias form `--project \"澄岭=澄岭,澄岭数据\"` gives one label several keywords",
      "- One item may appear in several project buckets",
      "",
      "## Reports",
      "",
      "- Periods: 本周, 上周, 本月, 上月, 本季度, 上季度, 今年, 去年, `2026-W10` (ISO week), `2026-03`, "
      "`2026-Q1`, `2026-H1`, `2026`, or a range `2026-03-01..2026-03-15`",
      "- `--project \"名称=关键词1,关键词2\"` groups items by project: an item goes to the first project whose "
      "keyword it contains, the rest to 其他",
      "- Working days follow China's public holidays and make-up working days; `--holidays FILE` adds dates "
      "(`YYYY-MM-DD[..YYYY-MM-DD] 休|班 [name]` per line)",
      "- JSON fields, in order: `period` {`start`, `end`, `label`}, `working_days`, `recorded_days`, "
      "`missing_days` (dates), `projects` [{`name`, `count`, `items` [{`date`, `text`}]}], `item_count`, `title`, "
      "then `notes` (years whose holidays are unknown) and `output` (the DOCX) when present",
      "- Without `--json` the command prints the report as Markdown: give it to the user as it is, and fill in "
      "三、下期计划 only with what the user tells you",
      "- `--date` of add, get, set and delete also takes 今天, 昨天, 前天, 明天, 上周五, 本周一 or 3月5日; the "
      "result shows the date it resolved to",
      "",
      "## Response Pattern",
      "",
      "- For `get`, say whether the day exists and list all of its items",
      "- For `month`, name the month and list its days with their items",
      "- For `search`, list the matched dates and matched items, and say whether `--limit` truncated the result",
      "- For `project-summary`, give one bucket per project with its matched days, items and counts",
      "- For `bulk-add`, report the changed year files, the day count and the item count",
      "- For writes, report the target file, the date and the updated item list",
      "- When a day does not exist, say so clearly instead of guessing",
  };
  // The elements carry no line breaks of their own, so the separators come from this join. Text
  // added to the list should follow that, with one element for each line.
  return kit::JoinLines(lines);
}

}  // namespace zelvo::worklog
