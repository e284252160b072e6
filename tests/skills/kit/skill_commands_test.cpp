#include "skills/kit/skill_commands.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

#include "support/temp_dir.hpp"

namespace zelvo::kit {
namespace {

using test::TempDir;

// An explicit file path wins and is used as it is; otherwise SKILL.md is appended to the
// directory. Both are trimmed first, so a path of spaces counts as not given and falls through to
// the directory.
TEST(SkillKit, ResolveSkillOutputPath) {
  EXPECT_EQ(*ResolveSkillOutputPath("/skills/x", "/exact/SKILL.md"), "/exact/SKILL.md");
  EXPECT_EQ(*ResolveSkillOutputPath(" /skills/x ", "   "), "/skills/x/SKILL.md");
  EXPECT_EQ(*ResolveSkillOutputPath("", " rel/S.md\n"), "rel/S.md");
  auto none = ResolveSkillOutputPath(" ", "\t");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message(), "init requires --skill-path or --skilldir");
}

TEST(SkillKit, CommandLines) {
  // PowerShell needs the & operator to run a command held in a variable. Backslashes are left
  // single because they are not special in its strings.
  EXPECT_EQ(ZelvoSkillCommandLines("windows", "CURRENT_ZELVO_BIN", "C:\\Apps\\zelvo.exe", "ofdoc",
                                   {"convert --input a.md"}),
            (std::vector<std::string>{"$CURRENT_ZELVO_BIN = \"C:\\Apps\\zelvo.exe\"",
                                      "& $CURRENT_ZELVO_BIN skill ofdoc convert --input a.md"}));
  // Quote, dollar and backtick stay special inside double quotes in a POSIX shell, so each gets a
  // backslash, and the quoted "$BIN" keeps a path with spaces as one word. Every list element
  // becomes its own call: get and month give two lines, not one.
  EXPECT_EQ(ZelvoSkillCommandLines("linux", "BIN", "/opt/my \"z\"/$x`/zelvo", "worklog", {"get", "month"}),
            (std::vector<std::string>{"BIN=\"/opt/my \\\"z\\\"/\\$x\\`/zelvo\"", "\"$BIN\" skill worklog get",
                                      "\"$BIN\" skill worklog month"}));
  // With no commands only the assignment line is left.
  EXPECT_EQ(ZelvoSkillCommandLines("windows", "V", "z", "s", {}).size(), 1u);
}

struct InitRun {
  Status status;
  std::string out;
};

InitRun runInit(const std::vector<std::string>& args, const InitSpec& spec) {
  test::ScratchFile f;
  InitRun r{RunInit(args, spec, f), ""};
  r.out = f.text();
  return r;
}

TEST(SkillKit, InitWritesAndReplacesSkillFile) {
  TempDir d;
  // The callback writes both of its arguments into the file, which lets the checks below see the
  // executable and the directory that were passed.
  InitSpec spec{"logdir", "Setting where work logs will be saved", "/global/logs",
                [](const std::string& exe, const std::string& dir) { return "exe=" + exe + " dir=" + dir + "\n"; }};
  auto exe = ResolveExecutablePath();
  ASSERT_TRUE(exe);

  // skill-path wins over skilldir; the global directory fills a blank option.
  auto r = runInit({"--skilldir", d / "ignored", "--skill-path=" + (d / "a/b/SKILL.md"), "-logdir", " "}, spec);
  ASSERT_TRUE(r.status) << r.status.error().message();
  EXPECT_EQ(r.out, (d / "a/b/SKILL.md") + "\n");
  EXPECT_EQ(test::readText(d / "a/b/SKILL.md"), "exe=" + *exe + " dir=/global/logs\n");
  EXPECT_EQ(test::fileMode(d / "a/b/SKILL.md"), 0644u);
  // The losing directory must not even be created.
  EXPECT_FALSE(std::filesystem::exists(d / "ignored"));

  // Single and double dashes are both accepted, and the directory value is trimmed. The JSON form
  // adds the executable path to the output.
  r = runInit({"-skilldir", d / "s", "-json", "--logdir", " /mine "}, spec);
  ASSERT_TRUE(r.status);
  EXPECT_EQ(r.out, "{\n  \"path\": \"" + (d / "s/SKILL.md") + "\",\n  \"binary\": \"" + *exe + "\"\n}\n");
  EXPECT_EQ(test::readText(d / "s/SKILL.md"), "exe=" + *exe + " dir=/mine\n");

  // The exact comparison after the next init means no part of the old text may survive. Since
  // -logdir is absent this time, the fallback directory returns.
  test::writeText(d / "s/SKILL.md", "stale and much longer than the new text");
  ASSERT_TRUE(runInit({"-skilldir", d / "s"}, spec).status);
  EXPECT_EQ(test::readText(d / "s/SKILL.md"), "exe=" + *exe + " dir=/global/logs\n");
}

TEST(SkillKit, InitErrors) {
  TempDir d;
  // The empty option name means that no directory option is defined, which is why -logdir is
  // rejected below.
  InitSpec spec{"", "", "", [](const std::string&, const std::string&) { return std::string("x"); }};
  EXPECT_EQ(runInit({}, spec).status.error().message(), "init requires --skill-path or --skilldir");
  EXPECT_EQ(runInit({"-logdir", "x"}, spec).status.error().message(), "flag provided but not defined: -logdir");
  // A regular file stands where a parent directory is needed, so the failure comes while creating
  // directories, before any write.
  test::writeText(d / "file", "");
  auto r = runInit({"-skill-path", d / "file/SKILL.md"}, spec);
  EXPECT_EQ(r.status.error().message(), "create skill directory: mkdir " + (d / "file") + ": not a directory");
  // Here the parent exists but SKILL.md is itself a directory, so only the write can fail. The
  // path is printed on success only, hence the empty output.
  std::filesystem::create_directories(d / "dir/SKILL.md");
  r = runInit({"-skilldir", d / "dir"}, spec);
  EXPECT_EQ(r.status.error().message().rfind("write SKILL.md: ", 0), 0u) << r.status.error().message();
  EXPECT_EQ(r.out, "");
}

}  // namespace
}  // namespace zelvo::kit
