#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

#include "core/base64.hpp"
#include "skills/worklog/worklog.hpp"
#include "core/os.hpp"
#include "skills/kit/skill_commands.hpp"
#include "support/temp_dir.hpp"

namespace zelvo::worklog {
namespace {

using test::TempDir;

struct Outcome {
  bool ok = false;
  std::string out;
  std::string error;
};

// Runs the command in process with the given standard input.
Outcome run(const Args& args, const std::string& input = "") {
  test::ScratchFile out, in(input);
  gStdin = in;
  auto st = Run(args, out);
  gStdin = stdin;
  Outcome o;
  o.ok = static_cast<bool>(st);
  if (!st) o.error = st.error().message();
  o.out = out.text();
  return o;
}

class Worklog : public ::testing::Test {
 protected:
  TempDir dir;
  Outcome wl(Args args, const std::string& input = "") {
    args.insert(args.begin(), {"-logdir", dir.path()});
    return run(args, input);
  }
  std::string yearFile(int y = 2026) { return test::readText(dir / (std::to_string(y) + ".md")); }
};

TEST_F(Worklog, CommandErrors) {
  test::writeText(dir / "f.json", "[]");
  struct Case {
    Args args;
    std::string error;
  } cases[] = {
      {{}, "missing subcommand"},
      {{"nope"}, "unknown subcommand: nope"},
      {{"ensure-year"}, "ensure-year requires --year"},
      {{"get"}, "get requires --date"},
      {{"add", "--item", "x"}, "add requires --date"},
      {{"set", "--date="}, "set requires --date"},
      {{"delete", "--item", "x"}, "delete requires --date"},
      {{"month"}, "month must be between 1 and 12"},
      {{"month", "--month", "13"}, "month must be between 1 and 12"},
      {{"add", "--date", "2026-05-07", "--item", "  "}, "at least one non-empty --item is required"},
      {{"add", "--date", "2026-05-07", "--item-b64", "!!"},
       "invalid --item-b64 value: illegal base64 data at input byte 0"},
      {{"add", "--date", "2026-05-07", "--item-b64", "/w=="}, "--item-b64 value is not valid UTF-8"},
      {{"add", "--date", " 2026-05-07", "--item", "x"}, "invalid date:  2026-05-07. expected YYYY-MM-DD"},
      {{"delete", "--date", "2026-05-07"}, "delete requires --item or --delete-day"},
      {{"delete", "--date", "2026-05-07", "--delete-day"}, "no worklog found for 2026-05-07"},
      {{"bulk-add"}, "bulk-add requires --file or --stdin"},
      {{"bulk-add", "--file", "x.json", "--stdin"}, "bulk-add accepts only one input source: --file or --stdin"},
      {{"bulk-add", "--file", dir / "f.json"}, "bulk-add input contains no entries"},
      {{"search"}, "search requires --keyword"},
      {{"search", "--keyword", "x", "--limit", "0"}, "limit must be at least 1"},
      {{"search", "--keyword", "x", "--month", "-1"}, "month must be between 1 and 12"},
      {{"project-summary"}, "project-summary requires at least one --project"},
      {{"project-summary", "--project", " "}, "project spec cannot be empty"},
      {{"project-summary", "--project", "=a"}, "invalid project spec: =a"},
      {{"project-summary", "--project", " p= , "}, "project spec must include at least one keyword:  p= , "},
      {{"project-summary", "--project", "a", "--project", "a=b"}, "duplicate project label: a"},
      {{"init"}, "init requires --skill-path or --skilldir"},
      {{"ensure-year", "--year", "999"}, "year 999 is outside 1000 to 9999"},
      {{"get", "--date", "0999-01-01"}, "year 999 is outside 1000 to 9999"},
      {{"add", "--date", "2026-05-07", "--item-b64", encodeBase64("a\nb")}, "item must be a single line: \"a\\nb\""},
      {{"get", "--bogus"}, "flag provided but not defined: -bogus"},
  };
  for (const auto& c : cases) {
    auto o = wl(c.args);
    EXPECT_FALSE(o.ok) << c.error;
    EXPECT_EQ(o.error, c.error);
    EXPECT_EQ(o.out, "");
  }
  auto names = std::filesystem::directory_iterator(dir.path());
  for (const auto& e : names) EXPECT_NE(e.path().extension(), ".md") << e.path();
}

TEST_F(Worklog, EmptyLogDirectoryIsRefused) {
  auto o = run({"get", "--date", "2026-05-07"});
  EXPECT_EQ(o.error, "no work log directory: pass -logdir or set work_log_dir in zelvo.json");
  EXPECT_EQ(run({"-logdir", "  ", "add", "--date", "2026-05-07", "--item", "x"}).error, o.error);
}

TEST_F(Worklog, TheDirectoryOptionAfterTheSubcommandCounts) {
  const std::string d = dir.path();
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"add", "--date", "2026-05-07", "--item", "after", "-logdir", d},
           {"add", "--logdir=" + d, "--date", "2026-05-08", "--item", "after"}}) {
    auto o = run(args);
    EXPECT_TRUE(o.ok) << o.error;
  }
  EXPECT_NE(run({"-logdir", d, "get", "--date", "2026-05-08"}).out.find("after"), std::string::npos);
  EXPECT_EQ(run({"-logdir", d, "get", "--date", "2026-05-07", "-logdir", d}).error,
            "-logdir given both before and after the subcommand");
  EXPECT_EQ(run({"get", "--date", "2026-05-07", "-logdir"}).error, "-logdir needs a directory");
}

TEST_F(Worklog, AddSetDeleteLifecycle) {
  // Plain items first, then the decoded ones; duplicates are kept.
  auto o = wl({"add", "--date", "2026-05-07", "--item-b64", "5pW055CG5ZGo5oql", "--item", " a<b ", "--json"});
  ASSERT_TRUE(o.ok) << o.error;
  EXPECT_EQ(o.out, "{\n  \"path\": \"" + (dir / "2026.md") +
                       "\",\n  \"date\": \"2026-05-07\",\n  \"exists\": true,\n  \"items\": [\n    \"a\\u003cb\",\n"
                       "    \"整理周报\"\n  ]\n}\n");
  ASSERT_TRUE(wl({"add", "--date", "2026-05-07", "--item", "a<b"}).ok);
  EXPECT_NE(yearFile().find("    - a<b\n    - 整理周报\n    - a<b\n"), std::string::npos);

  o = wl({"delete", "--date", "2026-05-07", "--item", "a<b"});
  ASSERT_TRUE(o.ok) << o.error;
  EXPECT_EQ(o.out, (dir / "2026.md") + "\n2026-05-07\n- 整理周报\n- a<b\n");
  o = wl({"delete", "--date", "2026-05-07", "--item", "missing"});
  EXPECT_EQ(o.error, "item not found in 2026-05-07: missing");

  o = wl({"set", "--date", "2026-05-07", "--item", "only"});
  ASSERT_TRUE(o.ok);
  EXPECT_EQ(o.out, (dir / "2026.md") + "\n2026-05-07\n- only\n");

  // Removing the last item removes the day.
  o = wl({"delete", "--date", "2026-05-07", "--item", "only", "--json"});
  ASSERT_TRUE(o.ok);
  EXPECT_NE(o.out.find("\"exists\": false,\n  \"items\": []"), std::string::npos) << o.out;
  EXPECT_EQ(yearFile().find("2026年5月7日"), std::string::npos);

  o = wl({"get", "--date", "2026-05-07"});
  EXPECT_EQ(o.out, (dir / "2026.md") + "\n2026-05-07\n(empty)\n");
  ASSERT_TRUE(wl({"add", "--date", "2026-05-08", "--item", "x"}).ok);
  o = wl({"delete", "--date", "2026-05-08", "--delete-day", "--item", "ignored"});
  ASSERT_TRUE(o.ok) << o.error;
}

TEST_F(Worklog, ReadCommandsCreateNothing) {
  auto o = wl({"get", "--date", "2030-01-01", "--json"});
  ASSERT_TRUE(o.ok);
  EXPECT_NE(o.out.find("\"exists\": false"), std::string::npos);
  o = wl({"month", "--year", "2030", "--month", "2"});
  EXPECT_EQ(o.out, (dir / "2030.md") + "\n2030-02\n(empty)\n");
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

TEST_F(Worklog, EnsureYearCreatesOrCanonicalises) {
  auto o = wl({"ensure-year", "--year", "2026", "--json"});
  ASSERT_TRUE(o.ok) << o.error;
  EXPECT_EQ(o.out, "{\n  \"path\": \"" + (dir / "2026.md") +
                       "\",\n  \"year\": 2026,\n  \"months\": [\n    1,\n    2,\n    3,\n    4,\n    5,\n    6,\n"
                       "    7,\n    8,\n    9,\n    10,\n    11,\n    12\n  ]\n}\n");
  EXPECT_EQ(yearFile().substr(0, 3), "\xEF\xBB\xBF");
  test::writeText(dir / "2027.md", "# 2027年\n> ## 2027年1月\n- ### 2027年1月1日 周天\n\t   - x\n");
  o = wl({"ensure-year", "--year", "2027"});
  EXPECT_EQ(o.out, (dir / "2027.md") + "\n2027\n");
  EXPECT_NE(yearFile(2027).find("- ## 2027年1月\n- ### 2027年1月1日 周五\n    - x\n"), std::string::npos);
}

TEST_F(Worklog, MonthListsDaysInFileOrder) {
  ASSERT_TRUE(wl({"add", "--date", "2026-05-09", "--item", "b"}).ok);
  ASSERT_TRUE(wl({"add", "--date", "2026-05-01", "--item", "a", "--item", "a2"}).ok);
  auto o = wl({"month", "--year", "2026", "--month", "05"});
  EXPECT_EQ(o.out, (dir / "2026.md") + "\n2026-05\n2026-05-01\n- a\n- a2\n2026-05-09\n- b\n");
  o = wl({"month", "--year", "2026", "--month", "5", "--json"});
  EXPECT_NE(o.out.find("\"month\": 5,\n  \"count\": 2,\n  \"days\": [\n    {\n      \"date\": \"2026-05-01\""),
            std::string::npos)
      << o.out;
}

TEST_F(Worklog, BulkAddFormsAndValidation) {
  // JSON Lines (an object without "entries" is read line by line).
  auto o = wl({"bulk-add", "--stdin", "--json"},
              "\xEF\xBB\xBF{\"DATE\":\" 2026-05-07 \",\"item\":\"a\",\"items\":[\"b\",\" \"],\"extra\":1}\n\n"
              "{\"date\":\"2025-12-31\",\"items\":[\"old\"]}\n{\"date\":\"2026-05-07\",\"item\":\"c\"}\n");
  ASSERT_TRUE(o.ok) << o.error;
  EXPECT_EQ(o.out, "{\n  \"root\": \"" + dir.path() +
                       "\",\n  \"day_count\": 2,\n  \"item_count\": 4,\n  \"years\": [\n    {\n      \"path\": \"" +
                       (dir / "2025.md") +
                       "\",\n      \"year\": 2025,\n      \"day_count\": 1,\n      \"item_count\": 1\n    },\n"
                       "    {\n      \"path\": \"" +
                       (dir / "2026.md") +
                       "\",\n      \"year\": 2026,\n      \"day_count\": 1,\n      \"item_count\": 3\n    }\n  ]\n}\n");
  EXPECT_NE(yearFile().find("    - a\n    - b\n    - c\n"), std::string::npos);

  // A JSON array and an object with entries.
  ASSERT_TRUE(wl({"bulk-add", "--stdin"}, "[{\"date\":\"2026-06-01\",\"item\":\"x\"}]").ok);
  test::writeText(dir / "in.json", "{\"entries\":[{\"date\":\"2026-06-01\",\"items\":[\"y\"]}]}");
  o = wl({"bulk-add", "--file", dir / "in.json"});
  ASSERT_TRUE(o.ok) << o.error;
  EXPECT_EQ(o.out, dir.path() + "\ndays=1 items=1\n" + (dir / "2026.md") + " year=2026 days=1 items=1\n");
  EXPECT_NE(yearFile().find("- ### 2026年6月1日 周一\n    - x\n    - y\n"), std::string::npos);

  const std::string before = yearFile();
  struct Case {
    std::string input, error;
  } cases[] = {
      {" \n\t", "bulk-add input is empty"},
      {"[]", "bulk-add input contains no entries"},
      {"{\"entries\":[]}", "bulk-add input contains no entries"},
      {"{\"date\":\"2026-06-02\",\"item\":\"ok\"}\n{\"date\":\"2026-06-03\",\"item\":\"ok\"}\n{\"date\":\"2026-06-04\"}",
       "entry 3: 2026-06-04: at least one non-empty --item is required"},
      {"{\"date\":\"2026-13-01\",\"item\":\"x\"}", "entry 1: invalid date: 2026-13-01. expected YYYY-MM-DD"},
      {"{\"date\":\"0999-01-01\",\"item\":\"x\"}", "entry 1: year 999 is outside 1000 to 9999"},
      {"{\"date\":\"2026-06-02\",\"item\":\"x\"}\nnot json",
       "invalid JSON or JSONL bulk-add input: invalid character 'o' in literal null (expecting 'u')"},
      {"[1]", "invalid JSON or JSONL bulk-add input: json: cannot unmarshal array into value of type BulkEntry"},
  };
  for (const auto& c : cases) {
    auto bad = wl({"bulk-add", "--stdin"}, c.input);
    EXPECT_EQ(bad.error, c.error) << c.input;
  }
  EXPECT_EQ(yearFile(), before);
  EXPECT_FALSE(std::filesystem::exists(dir / "0999.md"));
}

TEST_F(Worklog, SearchAndProjectSummary) {
  ASSERT_TRUE(wl({"bulk-add", "--stdin"},
                 "[{\"date\":\"2026-01-05\",\"items\":[\"Review ALPHA design\",\"lunch\"]},"
                 "{\"date\":\"2026-02-01\",\"items\":[\"alpha beta sync\",\"澄岭数据 对接\"]},"
                 "{\"date\":\"2026-03-01\",\"items\":[\"Alpha release\",\"澄岭 周会\"]}]")
                  .ok);
  auto o = wl({"search", "--year", "2026", "--keyword", "Alpha", "--limit", "2", "--json"});
  ASSERT_TRUE(o.ok) << o.error;
  EXPECT_NE(o.out.find("\"month\": null,\n  \"keyword\": \"Alpha\",\n  \"count\": 2,\n  \"truncated\": true"),
            std::string::npos)
      << o.out;
  EXPECT_NE(o.out.find("\"items\": [\n        \"Review ALPHA design\",\n        \"lunch\"\n      ],\n"
                       "      \"matched_items\": [\n        \"Review ALPHA design\"\n      ]"),
            std::string::npos)
      << o.out;
  o = wl({"search", "--year", "2026", "--keyword", "alpha", "--month", "2"});
  EXPECT_EQ(o.out, (dir / "2026.md") + "\nkeyword=alpha\n2026-02-01\n- alpha beta sync\n");
  o = wl({"search", "--year", "2026", "--keyword", "alpha", "--month", "3", "--limit", "1", "--json"});
  EXPECT_NE(o.out.find("\"month\": 3,"), std::string::npos);
  EXPECT_NE(o.out.find("\"count\": 1,\n  \"truncated\": true"), std::string::npos);

  o = wl({"project-summary", "--year", "2026", "--project", "A=alpha,BETA", "--project", "澄岭", "--project",
          "none=zzz", "--limit", "1"});
  ASSERT_TRUE(o.ok) << o.error;
  EXPECT_EQ(o.out, (dir / "2026.md") +
                       "\n2026\n[A] days=3 items=3\n2026-01-05\n- Review ALPHA design\n- (truncated)\n"
                       "[澄岭] days=2 items=2\n2026-02-01\n- 澄岭数据 对接\n- (truncated)\n[none] days=0 items=0\n");
  o = wl({"project-summary", "--year", "2026", "--month", "2", "--project", "A=alpha,beta", "--json"});
  EXPECT_NE(o.out.find("\"month\": 2,\n  \"projects\": [\n    {\n      \"project\": \"A\",\n      \"keywords\": [\n"
                       "        \"alpha\",\n        \"beta\"\n      ],\n      \"day_count\": 1,\n      \"item_count\": 1,"),
            std::string::npos)
      << o.out;
  // "=" after the first one stays inside a keyword.
  o = wl({"project-summary", "--year", "2026", "--month", "2", "--project", "x= = a=b ,q", "--json"});
  EXPECT_NE(o.out.find("\"keywords\": [\n        \"= a=b\",\n        \"q\"\n      ],\n      \"day_count\": 0"),
            std::string::npos)
      << o.out;
}

TEST_F(Worklog, InitWritesTheSkillFile) {
  auto o = run({"-logdir", "/global/logs", "init", "--skilldir", dir / "skills/worklog", "--json"});
  ASSERT_TRUE(o.ok) << o.error;
  // The form of the platform it runs on.
  EXPECT_EQ(test::readText(dir / "skills/worklog/SKILL.md"),
            worklogSkillMarkdown(kit::ResolveExecutablePath().value(), "/global/logs", std::string(platform::kOsName)));
  std::string md = worklogSkillMarkdown("/opt/z/zelvo", "/global/logs", "linux");
  EXPECT_EQ(std::count(md.begin(), md.end(), '\n'), 103);  // 104 lines, no final line feed
  EXPECT_NE(md.find("- Log root: `/global/logs`"), std::string::npos);
  EXPECT_NE(md.find("~~~bash\n\""), std::string::npos);
  EXPECT_NE(md.find("\" skill worklog bulk-add --file \"/absolute/path/to/worklog.jsonl\" --json\n"), std::string::npos);
  std::string win = worklogSkillMarkdown("C:\\z.exe", "/global/logs", "windows");
  EXPECT_EQ(std::count(win.begin(), win.end(), '\n'), 103);
  EXPECT_NE(win.find("~~~powershell\n& \"C:\\z.exe\" skill worklog ensure-year --year 2026 --json\n"), std::string::npos);
  EXPECT_NE(win.find("& \"C:\\z.exe\" skill worklog bulk-add --file \"D:\\\\import\\\\worklog.jsonl\" --json\n"),
            std::string::npos);
  EXPECT_EQ(md.rfind("---\nname: worklog\nlicense: Zelvo\ndescription: Zelvo 工作日志助手", 0), 0u);
  o = run({"init", "--skill-path", dir / "S.md", "--logdir", " /own "});
  ASSERT_TRUE(o.ok);
  EXPECT_EQ(o.out, (dir / "S.md") + "\n");
  EXPECT_NE(test::readText(dir / "S.md").find("The configured worklog directory is `/own`."), std::string::npos);
}

TEST(WorklogSkill, CommandPrefix) {
  EXPECT_EQ(worklogCommandPrefix("C:\\A \"b\"\\zelvo.exe", "windows"), "& \"C:\\A \\\"b\\\"\\zelvo.exe\" skill worklog");
  EXPECT_EQ(worklogCommandPrefix("/opt/zelvo", "linux"), "\"/opt/zelvo\" skill worklog");
}

}  // namespace
}  // namespace zelvo::worklog
