// Self-update's pure parts: versions, the manifest, paths, package entries
// and the Windows script.

#include "desktop/app_update.hpp"

#include <gtest/gtest.h>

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

  const std::string bat = writeUpdateBatch(4242, "C:\\z\\tmp\\extract\\zelvo.exe", "C:\\z\\zelvo.exe");
  EXPECT_EQ(bat,
            "@echo off\r\nsetlocal\r\nset \"PID=4242\"\r\nset \"SOURCE=C:\\z\\tmp\\extract\\zelvo.exe\"\r\n"
            "set \"TARGET=C:\\z\\zelvo.exe\"\r\nset \"LAUNCH=C:\\z\\zelvo.exe\"\r\n:wait_loop\r\n"
            "tasklist /FI \"PID eq %PID%\" /NH | findstr /C:\"%PID%\" >nul\r\nif %ERRORLEVEL%==0 (\r\n"
            "  timeout /t 1 /nobreak >nul\r\n  goto wait_loop\r\n)\r\n:copy_loop\r\n"
            "copy /Y \"%SOURCE%\" \"%TARGET%\" >nul\r\nif not %ERRORLEVEL%==0 (\r\n  timeout /t 1 /nobreak >nul\r\n"
            "  goto copy_loop\r\n)\r\nstart \"\" \"%LAUNCH%\"\r\nendlocal\r\n");
}

}  // namespace
}  // namespace zelvo::desktop
