// Self-update's pure parts: versions, the manifest, paths, package entries
// and the Windows script.

#include "desktop/app_update.hpp"

#include <sys/stat.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "platform/fs.hpp"
#include "support/cli.hpp"
#include "support/temp_dir.hpp"
#include "support/wait.hpp"

namespace zelvo::desktop {
namespace {

TEST(AppUpdate, VersionsNormaliseValidateAndCompare) {
  EXPECT_EQ(normalizeAppVersion(" v0.1.7 "), "0.1.7");
  EXPECT_EQ(normalizeAppVersion("vV1"), "1");
  EXPECT_EQ(*requireAppVersion("V0.1.10"), "0.1.10");
  EXPECT_EQ(requireAppVersion(" v ").error().message(), "version is required");
  EXPECT_EQ(requireAppVersion("0.1.x").error().message(), "invalid version \"0.1.x\"");
  EXPECT_EQ(requireAppVersion("0..1").error().message(), "invalid version \"0..1\"");
  struct Case {
    const char *a, *b;
    int want;
  } cases[] = {{"0.1.10", "0.1.9", 1}, {"1.0", "1.0.0", 0}, {"v0.1.6", "0.1.7", -1}, {"2", "10", -1}, {"x", "0", 0}};
  for (const auto& c : cases) EXPECT_EQ(compareAppVersions(c.a, c.b), c.want) << c.a << " " << c.b;
}

TEST(AppUpdate, ManifestPathsEntriesAndScript) {
  auto m = parseAppVersionPayload(R"({"current_version":"0.1.7","sha256":{"linux_x86_64":"AB","x":1},"files":{"libzelvo_pdf.so":"cd"},"other":true})");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->currentVersion, "0.1.7");
  EXPECT_EQ(m->sha256.at("linux_x86_64"), "AB");
  EXPECT_FALSE(m->sha256.contains("x"));
  EXPECT_EQ(m->files.at("libzelvo_pdf.so"), "cd");
  EXPECT_FALSE(parseAppVersionPayload("[1]"));
  EXPECT_FALSE(parseAppVersionPayload(std::string(5000, ' ') + "{}"));  // past the first 4096 bytes

  auto p = buildAppUpdatePaths("/opt/z/zelvo", "v0.1.7", "linux_x86_64", false);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->package, "/opt/z/tmp/zelvo_v0.1.7_linux_x86_64.zip");
  EXPECT_EQ(p->partial, "/opt/z/tmp/zelvo_v0.1.7_linux_x86_64.zip.partial");
  EXPECT_EQ(p->newExecutable, "/opt/z/tmp/extract/zelvo");
  EXPECT_EQ(p->script, "/opt/z/tmp/update.sh");
  EXPECT_EQ(p->versionMarker, "/opt/z/tmp/update.version");
  EXPECT_FALSE(buildAppUpdatePaths("/opt/z/zelvo", "1.x", "k", false));

  for (const char* bad : {"../evil", "/abs", "a/../../b", "a\\..\\b", "..", ".", "", "C:/x"}) {
    EXPECT_FALSE(isSafeZipEntry(bad)) << bad;
  }
  for (const char* good : {"zelvo", "lib/libzelvo_pdf.so", "a/./b", "a/../b"}) EXPECT_TRUE(isSafeZipEntry(good)) << good;

  // The batch script names every file in the system's form; its paths
  // come from its own folder, so that it is ASCII whatever the user's are.
  auto bat = updateBatchScript(4242, "zelvo.exe", {"zelvo.exe", "lib/zelvo_pdf.dll"}, "v0.1.7");
  ASSERT_TRUE(bat) << bat.error().message();
  for (const char* line : {"set \"PID=4242\"\r\n", "set \"WORK=%~dp0\"\r\n", "set \"LAUNCH=%DST%\\zelvo.exe\"\r\n",
                           "call :replace \"zelvo.exe\" \"\"\r\n", "call :replace \"lib\\zelvo_pdf.dll\" \"lib\"\r\n",
                           "\"%LAUNCH%\" --version >nul 2>&1\r\n"}) {
    EXPECT_NE(bat->find(line), std::string::npos) << line;
  }
  for (const char* bad : {"a%PATH%.dll", "x\"y", "a&b", "../up.dll", "a^b", "c:d", "张三.dll"}) {
    EXPECT_FALSE(updateBatchScript(1, "zelvo.exe", {bad}, "v1")) << bad;
  }
}

}  // namespace
}  // namespace zelvo::desktop

namespace zelvo::desktop {
namespace {

TEST(AppUpdate, MarkersAtStartUpAndThePreparedVersion) {
  test::TempDir d;
  const std::string exe = d / "zelvo";
  auto paths = *buildAppUpdatePaths(exe, "0.1.7", currentTargetKey(), false);
  test::writeText(paths.versionMarker, "v0.1.7");
  EXPECT_EQ(preparedAppUpdateVersion(paths, "0.1.6"), "");  // no executable yet
  test::writeText(paths.newExecutable, "new");
  EXPECT_EQ(preparedAppUpdateVersion(paths, "v0.1.6"), "v0.1.7");
  EXPECT_EQ(preparedAppUpdateVersion(paths, "0.1.7"), "");
  EXPECT_EQ(lastAppUpdateFailure(paths), "");
  test::writeText(paths.updateDir + "/update.failed", "cannot replace /opt/z/libzelvo_pdf.so\n");
  EXPECT_EQ(lastAppUpdateFailure(paths), "cannot replace /opt/z/libzelvo_pdf.so");
  test::writeText(paths.extractDir + "/lib/b.dll", "b");
  auto files = filesUnder(paths.extractDir);
  ASSERT_TRUE(files);
  EXPECT_EQ(*files, (std::vector<std::string>{"lib/b.dll", "zelvo"}));
  // The batch script's run is claimed by zelvo: once, until it ends or is old.
  const long long now = 1'800'000'000;
  EXPECT_TRUE(claimBatchUpdateLock(paths.updateDir, now, kBatchLockSeconds));
  auto again = claimBatchUpdateLock(paths.updateDir, now + 5, kBatchLockSeconds);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message(), "an update is being installed (since 5 s)");
  EXPECT_TRUE(claimBatchUpdateLock(paths.updateDir, now + kBatchLockSeconds + 1, kBatchLockSeconds));
  // The old version keeps a prepared update; the new one removes it.
  EXPECT_TRUE(cleanupAppliedUpdateAt(exe, "0.1.6", false));
  EXPECT_TRUE(std::filesystem::exists(paths.updateDir));
  EXPECT_TRUE(cleanupAppliedUpdateAt(exe, "v0.1.7", false));
  EXPECT_FALSE(std::filesystem::exists(paths.updateDir));
  EXPECT_TRUE(cleanupAppliedUpdateAt(exe, "0.1.7", false));  // no marker: nothing to do
}

TEST(AppUpdate, TheScriptReplacesEveryFileAfterTheOldProcessAndStartsTheNewOne) {
  test::TempDir d;
  const std::string install = d / "it's here", extract = d / "extract";
  test::writeText(install + "/zelvo", "old");
  test::writeText(install + "/libzelvo_pdf.so", "old lib");
  test::writeText(extract + "/zelvo", "#!/bin/sh\necho started > \"$(dirname \"$0\")/started\"\n");
  ::chmod((extract + "/zelvo").c_str(), 0755);
  test::writeText(extract + "/libzelvo_pdf.so", "new lib");
  test::writeText(extract + "/sub/data.txt", "data");
  // The "old process" ends a moment after the script starts waiting.
  pid_t old = test::startProgram("/bin/sleep", {"1"}, d / "sleep.log");
  test::writeText(d / "update.sh", updateShellScript(old, extract, install, install + "/zelvo", "v0.1.7"));
  ::chmod((d / "update.sh").c_str(), 0755);
  std::jthread reaper([old] { ::waitpid(old, nullptr, 0); });
  auto r = test::runProgram(d / "update.sh", {}, {.timeoutSeconds = 20});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(test::eventually([&] { return std::filesystem::exists(install + "/started"); }, std::chrono::seconds(5)));
  EXPECT_EQ(test::readText(install + "/libzelvo_pdf.so"), "new lib");
  EXPECT_EQ(test::readText(install + "/sub/data.txt"), "data");
  EXPECT_EQ(test::fileMode(install + "/zelvo"), 0755u);
  EXPECT_NE(test::readText(d / "update.log").find(" updated to v0.1.7\n"), std::string::npos);
}

// A file that cannot be replaced (here a directory where the package has a
// file) puts back what was already replaced and starts the old version.
TEST(AppUpdate, TheScriptRollsBackAndRestartsTheOldVersionWhenAFileCannotBeReplaced) {
  test::TempDir d;
  const std::string install = d / "app", extract = d / "tmp/extract";
  const std::string oldExe = "#!/bin/sh\necho old > \"$(dirname \"$0\")/started\"\n";
  test::writeText(install + "/zelvo", oldExe);
  ::chmod((install + "/zelvo").c_str(), 0755);
  test::writeText(install + "/zmodule.so/keep", "a directory in the way");
  test::writeText(extract + "/zelvo", "#!/bin/sh\necho new > \"$(dirname \"$0\")/started\"\n");
  ::chmod((extract + "/zelvo").c_str(), 0755);
  test::writeText(extract + "/added.txt", "new file");
  test::writeText(extract + "/zmodule.so", "new module");
  test::writeText(d / "tmp/update.sh", updateShellScript(999999, extract, install, install + "/zelvo", "v0.1.7"));
  auto r = test::runProgram("/bin/sh", {d / "tmp/update.sh"}, {.timeoutSeconds = 20});
  EXPECT_EQ(r.status, 1) << r.err;
  ASSERT_TRUE(test::eventually([&] { return std::filesystem::exists(install + "/started"); }, std::chrono::seconds(5)));
  EXPECT_EQ(test::readText(install + "/started"), "old\n");
  EXPECT_EQ(test::readText(install + "/zelvo"), oldExe);
  EXPECT_FALSE(std::filesystem::exists(install + "/added.txt"));
  EXPECT_EQ(test::readText(install + "/zmodule.so/keep"), "a directory in the way");
  EXPECT_NE(test::readText(d / "tmp/update.log").find("update failed: cannot replace " + install + "/zmodule.so"),
            std::string::npos);
  // Kept for the page to say at the next start.
  EXPECT_EQ(test::readText(d / "tmp/update.failed"),
            "cannot replace " + install + "/zmodule.so; the previous version is restored\n");
  EXPECT_FALSE(std::filesystem::exists(d / "tmp/backup"));
}

}  // namespace
}  // namespace zelvo::desktop

namespace zelvo::desktop {
namespace {

TEST(AppUpdateAttempts, FoldersOfKilledAttemptsAreSweptAndLiveOnesKept) {
  test::TempDir d;
  const long long now = 1'800'000'000;
  const std::string live = d / attemptFolderName(now - 60, "aa"), old = d / attemptFolderName(now - 3 * 3600, "bb"),
                    legacy = d / "attempt-0123456789abcdef", other = d / "extract";
  for (const auto& dir : {live, old, legacy, other}) {
    ASSERT_TRUE(fs::mkdirAll(dir, 0700));
    test::writeText(dir + "/zelvo.zip.partial", std::string(1024, 'x'));
  }
  sweepStaleAttempts(d.path(), now, kStaleAttemptSeconds);
  EXPECT_TRUE(fs::isDir(live));
  EXPECT_FALSE(fs::exists(old));
  EXPECT_FALSE(fs::exists(legacy));
  EXPECT_TRUE(fs::isDir(other));  // not an attempt: not ours to sweep
}

}  // namespace
}  // namespace zelvo::desktop

namespace zelvo::desktop {
namespace {

// What a killed script left (one file replaced, one added, both listed as
// done with their backups) is undone by the next run before it installs; a
// new version that does not start is rolled back.
TEST(AppUpdate, TheScriptUndoesAKilledRunAndRollsBackANewVersionThatDoesNotStart) {
  struct Case {
    std::string newExe, want, log;
    int status;
  } cases[] = {
      {"#!/bin/sh\necho new > \"$(dirname \"$0\")/started\"\n", "new\n", "an interrupted update was undone before this one", 0},
      {"#!/bin/sh\necho new > \"$(dirname \"$0\")/started\"\nexit 3\n", "old\n", "does not start; the previous version is restored", 1},
  };
  for (const auto& c : cases) {
    test::TempDir d;
    const std::string install = d / "app", work = d / "tmp", extract = work + "/extract";
    const std::string oldExe = "#!/bin/sh\necho old > \"$(dirname \"$0\")/started\"\n";
    // The killed run: zelvo already replaced, stray.so added.
    test::writeText(install + "/zelvo", "half-installed");
    test::writeText(install + "/stray.so", "from the killed run");
    test::writeText(install + "/keep.so", "old module");
    test::writeText(work + "/backup/zelvo", oldExe);
    ::chmod((work + "/backup/zelvo").c_str(), 0755);
    test::writeText(work + "/backup/stray.so.update-absent", "");
    test::writeText(work + "/update.done", "zelvo\nstray.so\n");
    test::writeText(extract + "/zelvo", c.newExe);
    ::chmod((extract + "/zelvo").c_str(), 0755);
    test::writeText(work + "/update.sh", updateShellScript(999999, extract, install, install + "/zelvo", "v0.1.7"));
    auto r = test::runProgram("/bin/sh", {work + "/update.sh"}, {.timeoutSeconds = 30});
    EXPECT_EQ(r.status, c.status) << r.err;
    ASSERT_TRUE(test::eventually([&] { return std::filesystem::exists(install + "/started") &&
                                              test::readText(install + "/started") == c.want; },
                                 std::chrono::seconds(5)))
        << c.want;
    EXPECT_EQ(test::readText(install + "/zelvo"), c.status == 0 ? c.newExe : oldExe);
    EXPECT_FALSE(std::filesystem::exists(install + "/stray.so"));
    EXPECT_EQ(test::readText(install + "/keep.so"), "old module");
    EXPECT_NE(test::readText(work + "/update.log").find(c.log), std::string::npos) << test::readText(work + "/update.log");
    EXPECT_FALSE(std::filesystem::exists(work + "/backup"));
    EXPECT_FALSE(std::filesystem::exists(work + "/update.lock"));
  }
}

// A second script while one runs leaves the installation to the first.
TEST(AppUpdate, OneScriptRunsAtATime) {
  test::TempDir d;
  const std::string install = d / "app", work = d / "tmp", extract = work + "/extract";
  test::writeText(install + "/zelvo", "old");
  test::writeText(extract + "/zelvo", "#!/bin/sh\nexit 0\n");
  ::chmod((extract + "/zelvo").c_str(), 0755);
  pid_t old = test::startProgram("/bin/sleep", {"3"}, d / "sleep.log");
  std::jthread reaper([old] { ::waitpid(old, nullptr, 0); });
  test::writeText(work + "/update.sh", updateShellScript(old, extract, install, install + "/zelvo", "v0.1.7"));
  pid_t first = test::startProgram("/bin/sh", {work + "/update.sh"}, d / "first.log");
  ASSERT_TRUE(test::eventually([&] { return std::filesystem::exists(work + "/update.lock/pid"); }, std::chrono::seconds(5)));
  auto second = test::runProgram("/bin/sh", {work + "/update.sh"}, {.timeoutSeconds = 10});
  EXPECT_EQ(second.status, 1);
  EXPECT_NE(test::readText(work + "/update.log").find("another update (process "), std::string::npos);
  int status = 0;
  ASSERT_EQ(::waitpid(first, &status, 0), first);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(test::readText(install + "/zelvo"), "#!/bin/sh\nexit 0\n");
}

}  // namespace
}  // namespace zelvo::desktop
