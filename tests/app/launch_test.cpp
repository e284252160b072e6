#include "app/launch.hpp"
#include "settings/skill_defaults.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>

#include "core/log.hpp"
#include "support/temp_dir.hpp"

namespace zelvo::app {
namespace {

// Collects the process log while a test runs.
class LogCapture {
 public:
  LogCapture() { log::setOutput(f_); }
  ~LogCapture() { log::setOutput(nullptr); }
  // Log text without the time prefixes.
  std::string text() {
    const std::string lines = f_.text();
    std::string all;
    for (size_t at = 0; at < lines.size();) {
      size_t nl = lines.find('\n', at);
      nl = nl == std::string::npos ? lines.size() : nl + 1;
      all += lines.substr(at, nl - at).substr(std::min<size_t>(20, nl - at));
      at = nl;
    }
    return all;
  }

 private:
  test::ScratchFile f_;
};

// The flag is matched after trimming white space, but with exact case and two dashes. Every
// occurrence goes, even behind the skill name, and the other arguments keep their order.
TEST(LaunchOptions, BackgroundFlagIsRemovedWherever) {
  struct Case {
    Args in, rest;
    bool background;
  } cases[] = {
      {{}, {}, false},
      {{"--background"}, {}, true},
      {{" --background\t"}, {}, true},
      {{"--Background"}, {"--Background"}, false},
      {{"--background", "skill", "worklog", "--background", "get"}, {"skill", "worklog", "get"}, true},
      {{"-background", "x"}, {"-background", "x"}, false},
  };
  for (const auto& c : cases) {
    auto o = extractAppLaunchOptions(c.in);
    EXPECT_EQ(o.rest, c.rest);
    EXPECT_EQ(o.background, c.background);
  }
}

// Holds the arguments of the latest recordArgs call; each call overwrites it, so read it right
// after the run of interest.
Args gSeen;
Status recordArgs(const Args& a) {
  gSeen = a;
  return {};
}
Status failing(const Args&) { return Error("missing subcommand"); }
Result<Args> prepareFails(const Args&) { return Error("load zelvo config: boom"); }
Result<Args> prepareAdds(const Args& a) {
  Args out{"-logdir", "/logs"};
  out.insert(out.end(), a.begin(), a.end());
  return out;
}

// The second member prepares the arguments and may be null, in which case they reach the third
// member as given.
constexpr std::array<SkillEntry, 4> kTable{{
    {"ok", nullptr, recordArgs},
    {"fails", nullptr, failing},
    {"prepfail", prepareFails, recordArgs},
    {"prepared", prepareAdds, recordArgs},
}};

// The word "skill" is trimmed but the skill name is not, so " ok" is unsupported and its space
// shows up in the log. The log lists the prepared arguments, which is why "prepfail get" prints
// []. The valid names in the messages are fixed text, not the entries of kTable.
TEST(SkillDispatch, ExitCodesAndLogLines) {
  struct Case {
    Args rest;
    bool handled;
    int code;
    std::string log;
  } cases[] = {
      {{}, false, 0, ""},
      {{"skill"}, true, 1,
       "Missing zelvo skill name; valid zelvo skills: worklog, onlytext, ofdoc, financing-ledger\n"},
      {{" skill ", "ok", "a"}, true, 0, ""},
      {{"skill", " ok"}, true, 1,
       "Run:  ok [] fail:Unsupported skill \" ok\"; valid zelvo skills: worklog, onlytext, ofdoc, financing-ledger\n"},
      {{"skill", "OK"}, true, 1,
       "Run: OK [] fail:Unsupported skill \"OK\"; valid zelvo skills: worklog, onlytext, ofdoc, financing-ledger\n"},
      {{"skill", "fails", "x", "y z"}, true, 1, "Run: fails [x y z] fail:missing subcommand\n"},
      {{"skill", "prepfail", "get"}, true, 1, "Run: prepfail [] fail:load zelvo config: boom\n"},
      {{"gui", "--x"}, false, 0, "Invalid zelvo arguments: [gui --x]\n"},
  };
  for (const auto& c : cases) {
    LogCapture log;
    auto r = runCLICommand(kTable, c.rest);
    EXPECT_EQ(r.handled, c.handled);
    EXPECT_EQ(r.exitCode, c.code);
    EXPECT_EQ(log.text(), c.log);
  }
  LogCapture log;
  // Called directly to see what preparation yields: the added option comes first, then the
  // caller's arguments in order.
  EXPECT_EQ(runZelvoSkillCommand(kTable, "prepared", {"get", "--date=2026-01-05"}), 0);
  EXPECT_EQ(gSeen, (Args{"-logdir", "/logs", "get", "--date=2026-01-05"}));
}

// Help and version print and end; another option first is refused with the
// usage; a word first is left to the dispatch (and the desktop) as before.
TEST(HelpAndVersion, PrintAndExitWithoutTheDesktop) {
  struct Case {
    Args rest;
    bool handled;
    int code;
    bool usageOut, usageErr;
    std::string out;
  } cases[] = {
      {{"--help"}, true, 0, true, false, ""},
      {{" -h "}, true, 0, true, false, ""},
      {{"--version"}, true, 0, false, false, "zelvo 9.8.7\n"},
      {{"--bogus", "x"}, true, 2, false, true, ""},
      {{"-logdir"}, true, 2, false, true, ""},
      {{"skill", "--help"}, false, 0, false, false, ""},
      {{"gui", "--x"}, false, 0, false, false, ""},
      {{}, false, 0, false, false, ""},
  };
  for (const auto& c : cases) {
    test::ScratchFile out, err;
    const CLIResult r = runHelpOrVersion(c.rest, "9.8.7", out, err);
    const std::string o = out.text(), e = err.text();
    const std::string label = c.rest.empty() ? "(none)" : c.rest[0];
    EXPECT_EQ(r.handled, c.handled) << label;
    EXPECT_EQ(r.exitCode, c.code) << label;
    EXPECT_EQ(o.find("zelvo skill <name> ...") != std::string::npos, c.usageOut) << label << o;
    EXPECT_EQ(e.find("zelvo skill <name> ...") != std::string::npos, c.usageErr) << label << e;
    if (!c.out.empty()) EXPECT_EQ(o, c.out);
    if (c.usageErr) EXPECT_EQ(e.rfind("zelvo: unknown option " + c.rest[0] + "\n", 0), 0u) << e;
  }
}

TEST(DefaultDirs, ExistingOptionSkipsTheSettings) {
  int loads = 0;
  // Fails on purpose and counts its calls, so a needless load shows up both as an error and in the
  // count.
  ConfigLoader counting = [&]() -> Result<ZelvoConfig> {
    ++loads;
    return Error("must not load");
  };
  // One or two dashes, a value after "=" or in the next argument, and even an empty value all
  // count as the option being present, wherever it stands.
  for (const Args& args : {Args{"-logdir=/x", "get"}, Args{"get", "--logdir", "/x"}, Args{"--logdir=", "get"}}) {
    auto r = withDefaultWorklogDir(args, counting);
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, args);
  }
  auto f = withDefaultFinanceDataDir({"--datadir=/d", "add"}, counting);
  ASSERT_TRUE(f);
  EXPECT_EQ(loads, 0);
  // "-logdirx" is another option, so the settings are consulted.
  auto other = withDefaultWorklogDir({"-logdirx"}, counting);
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error().message(), "load zelvo config: must not load");
  EXPECT_EQ(loads, 1);
}

TEST(DefaultDirs, ConfiguredDirectoryGoesInFront) {
  test::TempDir d;
  // Reads the settings afresh on each call, so the file rewritten further down takes effect.
  auto load = [&] { return getOrCreateZelvoConfigAt(d.path()); };
  auto r = withDefaultWorklogDir({"add", "--date", "2026-01-05"}, load);
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, (Args{"-logdir", d / "我的日志", "add", "--date", "2026-01-05"}));
  auto f = withDefaultFinanceDataDir({"query"}, load);
  ASSERT_TRUE(f);
  EXPECT_EQ(*f, (Args{"-datadir", d / "财务数据", "query"}));

  // A blank (white-space) setting adds nothing.
  test::writeText(d / "zelvo.json", R"({"work_log_dir":" \t","finance_data_dir":"  "})");
  std::string cwd = std::filesystem::current_path();
  std::filesystem::current_path(d.path());  // the blank names are relative directories
  auto blank = withDefaultWorklogDir({"get"}, load);
  // Restored before the assertion, which would return from the test and leave later tests in a
  // directory about to be deleted.
  std::filesystem::current_path(cwd);
  ASSERT_TRUE(blank);
  EXPECT_EQ(*blank, Args{"get"});
}

}  // namespace
}  // namespace zelvo::app
