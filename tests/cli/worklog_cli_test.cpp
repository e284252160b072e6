// worklog through the real executable: the dispatcher's defaults and
// concurrent writers.

#include <gtest/gtest.h>

#include <filesystem>
#include <future>

#include "support/cli.hpp"
#include "support/temp_dir.hpp"

namespace zelvo {
namespace {

using test::TempDir;
namespace sfs = std::filesystem;

TEST(WorklogCli, ConcurrentAddsAllLand) {
  TempDir d;
  std::vector<std::future<test::RunResult>> runs;
  for (int i = 0; i < 8; ++i) {
    // The async policy gives each run its own thread, so the eight processes can overlap; a
    // deferred run would start only at get(), one after another. The index is captured by value
    // because the loop variable changes while the threads run.
    runs.push_back(std::async(std::launch::async, [&, i] {
      return test::runZelvo({"skill", "worklog", "-logdir", d.path(), "add", "--date", "2026-05-07", "--item",
                             "item " + std::to_string(i)});
    }));
  }
  // All writers must have finished before the log is read back.
  for (auto& r : runs) {
    auto res = r.get();
    EXPECT_EQ(res.status, 0) << res.err;
  }
  auto get = test::runZelvo({"skill", "worklog", "-logdir", d.path(), "get", "--date", "2026-05-07"});
  for (int i = 0; i < 8; ++i) {
    EXPECT_NE(get.out.find("- item " + std::to_string(i) + "\n"), std::string::npos) << get.out;
  }
}

TEST(WorklogCli, ConfiguredDirectoryAndFailureLine) {
  TempDir d;
  sfs::create_directories(d / "app");
  sfs::copy_file(test::zelvoBinary(), d / "app/zelvo");
  // The first run has no settings yet, so it creates them and writes to the default directory. The
  // date 2026-05-07 selects the file 2026.md.
  auto r = test::runProgram(d / "app/zelvo", {"skill", "worklog", "add", "--date", "2026-05-07", "--item", "x"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, (d / "app/我的日志/2026.md") + "\n2026-05-07\n- x\n");

  r = test::runProgram(d / "app/zelvo", {"skill", "worklog", "get"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  // The line shows the arguments after the configured directory was put in front, not as typed.
  EXPECT_EQ(test::logLines(r.err),
            std::vector<std::string>{"Run: worklog [-logdir " + (d / "app/我的日志") + " get] fail:get requires --date"});

  // An explicit option leaves the settings alone.
  sfs::remove(d / "app/zelvo.json");
  // With the settings file just removed, its absence afterwards proves that they were not loaded,
  // since loading would have created it again.
  r = test::runProgram(d / "app/zelvo", {"skill", "worklog", "--logdir=" + (d / "own"), "ensure-year", "--year", "2026"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_FALSE(sfs::exists(d / "app/zelvo.json"));
  EXPECT_TRUE(sfs::exists(d / "own/2026.md"));
}

}  // namespace
}  // namespace zelvo
