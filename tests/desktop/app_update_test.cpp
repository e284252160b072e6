// Self-update's pure parts: versions, the manifest, paths, package entries
// and the Windows script.

#include "desktop/app_update.hpp"

#include <sys/stat.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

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

  const std::string bat = writeUpdateBatch(4242, "C:/z/tmp/extract/zelvo.exe", "C:\\100%\\zelvo.exe");
  EXPECT_EQ(bat,
            "@echo off\r\nsetlocal\r\nset \"PID=4242\"\r\nset \"SOURCE=C:\\z\\tmp\\extract\\zelvo.exe\"\r\n"
            "set \"TARGET=C:\\100%%\\zelvo.exe\"\r\nset \"LAUNCH=C:\\100%%\\zelvo.exe\"\r\nset \"TRIES=0\"\r\n:wait_loop\r\n"
            "tasklist /FI \"PID eq %PID%\" /NH | find \"%PID%\" >nul\r\nif %ERRORLEVEL%==0 (\r\n"
            "  ping -n 2 127.0.0.1 >nul\r\n  goto wait_loop\r\n)\r\n:copy_loop\r\n"
            "copy /Y \"%SOURCE%\" \"%TARGET%\" >nul\r\nif %ERRORLEVEL%==0 goto launch\r\n"
            "set /a TRIES+=1\r\nif %TRIES% GEQ 60 goto launch\r\nping -n 2 127.0.0.1 >nul\r\ngoto copy_loop\r\n"
            ":launch\r\nstart \"\" \"%LAUNCH%\"\r\nendlocal\r\n");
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
  EXPECT_EQ(preparedAppUpdateVersion(paths, "0.1.6"), "");  // no executable or script yet
  test::writeText(paths.newExecutable, "new");
  test::writeText(paths.script, "#!/bin/sh\n");
  EXPECT_EQ(preparedAppUpdateVersion(paths, "v0.1.6"), "v0.1.7");
  EXPECT_EQ(preparedAppUpdateVersion(paths, "0.1.7"), "");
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
  test::writeText(d / "update.sh", updateShellScript(old, extract, install, install + "/zelvo"));
  ::chmod((d / "update.sh").c_str(), 0755);
  std::jthread reaper([old] { ::waitpid(old, nullptr, 0); });
  auto r = test::runProgram(d / "update.sh", {}, {.timeoutSeconds = 20});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(test::eventually([&] { return std::filesystem::exists(install + "/started"); }, std::chrono::seconds(5)));
  EXPECT_EQ(test::readText(install + "/libzelvo_pdf.so"), "new lib");
  EXPECT_EQ(test::readText(install + "/sub/data.txt"), "data");
  EXPECT_EQ(test::fileMode(install + "/zelvo"), 0755u);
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
  test::writeText(d / "tmp/update.sh", updateShellScript(999999, extract, install, install + "/zelvo"));
  auto r = test::runProgram("/bin/sh", {d / "tmp/update.sh"}, {.timeoutSeconds = 20});
  EXPECT_EQ(r.status, 1) << r.err;
  ASSERT_TRUE(test::eventually([&] { return std::filesystem::exists(install + "/started"); }, std::chrono::seconds(5)));
  EXPECT_EQ(test::readText(install + "/started"), "old\n");
  EXPECT_EQ(test::readText(install + "/zelvo"), oldExe);
  EXPECT_FALSE(std::filesystem::exists(install + "/added.txt"));
  EXPECT_EQ(test::readText(install + "/zmodule.so/keep"), "a directory in the way");
  EXPECT_NE(test::readText(d / "tmp/update.log").find("cannot replace " + install + "/zmodule.so"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(d / "tmp/backup"));
}

}  // namespace
}  // namespace zelvo::desktop
