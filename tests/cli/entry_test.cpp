// The built executable, end to end.

#include <gtest/gtest.h>

#include <filesystem>

#include "support/cli.hpp"
#include "support/temp_dir.hpp"

namespace zelvo {
namespace {

using test::TempDir;
namespace sfs = std::filesystem;

// Shared tail of the messages for a missing and for an unsupported skill name.
const std::string kSkills = "valid zelvo skills: worklog, onlytext, ofdoc, financing-ledger";
// The desktop start says so once it supervises the gateway in the foreground.
const std::string kServing = "使用 Brenlow智能办公助手";
const std::string kServingInBackground = "页面服务于 http://127.0.0.1:";

// A copy of zelvo in its own directory, so that its settings land there.
std::string installCopy(const TempDir& d) {
  // The caller's directory must outlive every run of the copy, since both the program and its
  // settings live there.
  sfs::create_directories(d / "app");
  sfs::copy_file(test::zelvoBinary(), d / "app/zelvo");
  return d / "app/zelvo";
}

// Each run must leave stdout empty and write exactly one log line. In the third case both
// background flags vanish, leaving "nope" with the single argument "a b", printed without quotes.
TEST(Entry, SkillErrors) {
  TempDir d;
  struct Case {
    std::vector<std::string> args;
    std::string log;
  } cases[] = {
      {{"skill"}, "Missing zelvo skill name; " + kSkills},
      {{"skill", "nope"}, "Run: nope [] fail:Unsupported skill \"nope\"; " + kSkills},
      {{"--background", "skill", "nope", "--background", "a b"},
       "Run: nope [a b] fail:Unsupported skill \"nope\"; " + kSkills},
      {{" skill\t", " worklog"}, "Run:  worklog [] fail:Unsupported skill \" worklog\"; " + kSkills},
  };
  for (const auto& c : cases) {
    auto r = test::runZelvo(c.args, {.cwd = d.path()});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(test::logLines(r.err), std::vector<std::string>{c.log});
  }
  // Skill commands never create settings in the working directory.
  EXPECT_TRUE(sfs::is_empty(d.path()));
}

TEST(Entry, FirstDesktopStartCreatesSettingsBesideTheExecutable) {
  TempDir d;
  std::string exe = installCopy(d);
  sfs::create_directories(d / "work");
  // The desktop start keeps serving, so the run is ended once the expected text appears on stderr,
  // and status 0 shows that it then shut down in order. Starting in "work" separates the working
  // directory from the executable's.
  auto r = test::runProgram(exe, {"--background"}, {.cwd = d / "work", .terminateWhenErrHas = kServingInBackground});
  EXPECT_EQ(r.status, 0) << r.err;
  // The built-in skills' init report the SKILL.md files they wrote.
  const std::string skills = d / "app/picoclaw/skills/";
  // Compares the full output, so the order of the skills matters as well as their paths.
  EXPECT_EQ(r.out, skills + "worklog/SKILL.md\n" + skills + "vedudodi/SKILL.md\n" + skills + "ofdoc/SKILL.md\n" + skills +
                       "financing-ledger/SKILL.md\n" + skills + "docsearch/SKILL.md\n");
  // In the background the login address is not printed; the page is served all the same.
  EXPECT_EQ(r.err.find("/login?token="), std::string::npos) << r.err;
  const std::string cfg = test::readText(d / "app/zelvo.json");
  for (const char* key : {"\"picoclaw_root_path\": \"", "\"work_log_dir\": \"", "\"finance_data_dir\": \"",
                          "\"auto_launch\": false"}) {
    EXPECT_NE(cfg.find(key), std::string::npos) << key;
  }
  for (const char* dir : {"picoclaw", "我的日志", "财务数据"}) EXPECT_TRUE(sfs::is_directory(d / ("app/" + std::string(dir)))) << dir;
  // Nothing may land in the working directory; settings and data belong beside the executable.
  EXPECT_TRUE(sfs::is_empty(d / "work"));
}

TEST(Entry, InvalidArgumentsStillStartTheDesktop) {
  TempDir d;
  std::string exe = installCopy(d);
  // Without a display whatever the test runs under: its line is checked.
  auto r = test::runProgram(exe, {"open", "x y"},
                            {.env = {{"DISPLAY", std::nullopt}, {"WAYLAND_DISPLAY", std::nullopt}},
                             .terminateWhenErrHas = kServing});
  EXPECT_EQ(r.status, 0);
  auto lines = test::logLines(r.err);
  // Stops here if there are too few lines, as the checks below index up to lines[2].
  ASSERT_GE(lines.size(), 3u) << r.err;
  EXPECT_EQ(lines[0], "Invalid zelvo arguments: [open x y]");
  EXPECT_EQ(lines[1], "no display (DISPLAY and WAYLAND_DISPLAY unset): serving the page");
  EXPECT_TRUE(lines[2].starts_with("打开 http://127.0.0.1:")) << lines[2];
  EXPECT_TRUE(sfs::exists(d / "app/zelvo.json"));
}

// These runs have no stop text because the program must end by itself. Help and version go to
// stdout with status 0, while an unknown option leaves stdout empty, reports on stderr and gives
// status 2.
TEST(Entry, HelpAndUnknownOptionsNeverStartTheDesktop) {
  TempDir d;
  std::string exe = installCopy(d);
  auto help = test::runProgram(exe, {"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.out.rfind("Usage:\n", 0), 0u) << help.out;
  auto version = test::runProgram(exe, {"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out.rfind("zelvo ", 0), 0u);
  auto bad = test::runProgram(exe, {"--no-such-option"});
  EXPECT_EQ(bad.status, 2);
  EXPECT_EQ(bad.out, "");
  EXPECT_NE(bad.err.find("unknown option --no-such-option"), std::string::npos);
  EXPECT_FALSE(sfs::exists(d / "app/zelvo.json"));  // no desktop ever started
}

// Unreadable settings are fatal: the program exits with 1 after one log line, and the file is not
// replaced by defaults, so the user's text survives.
TEST(Entry, BrokenSettingsEndTheDesktopStart) {
  TempDir d;
  std::string exe = installCopy(d);
  test::writeText(d / "app/zelvo.json", "{oops");
  auto r = test::runProgram(exe, {});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(test::logLines(r.err),
            std::vector<std::string>{"Error getting Zelvo config: invalid character 'o' looking for beginning of "
                                     "object key string"});
  EXPECT_EQ(test::readText(d / "app/zelvo.json"), "{oops");
}

TEST(Entry, SettingsFollowTheSymbolicLinkToTheExecutable) {
  TempDir d;
  std::string exe = installCopy(d);
  sfs::create_directories(d / "bin");
  sfs::create_symlink(exe, d / "bin/zelvo");
  // Started through the link, the program must resolve it to the real file. Otherwise the settings
  // would appear in "bin", and each link would get its own set.
  auto r = test::runProgram(d / "bin/zelvo", {}, {.terminateWhenErrHas = kServing});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(sfs::exists(d / "app/zelvo.json"));
  EXPECT_FALSE(sfs::exists(d / "bin/zelvo.json"));
}

}  // namespace
}  // namespace zelvo
