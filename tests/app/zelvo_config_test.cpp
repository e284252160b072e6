/*
 * Covers the life of the settings file in a temporary directory: created with defaults on first
 * load, read back when present, and saved after a change. Loading also creates the configured
 * directories, so a bad directory setting fails the load just as bad JSON does.
 */
#include "settings/zelvo_config.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/fs.hpp"
#include "support/temp_dir.hpp"

namespace zelvo::app {
namespace {

using test::TempDir;

TEST(ZelvoConfig, FirstStartWritesDefaultsAndCreatesDirectories) {
  TempDir d;
  auto cfg = getOrCreateZelvoConfigAt(d.path());
  ASSERT_TRUE(cfg) << cfg.error().message();
  // The whole text is compared, so key order, two-space indent and the missing final newline are
  // all fixed.
  EXPECT_EQ(test::readText(d / "zelvo.json"),
            "{\n"
            "  \"picoclaw_root_path\": \"" + (d / "picoclaw") + "\",\n"
            "  \"work_log_dir\": \"" + (d / "我的日志") + "\",\n"
            "  \"finance_data_dir\": \"" + (d / "财务数据") + "\",\n"
            "  \"auto_launch\": false\n"
            "}");
  EXPECT_EQ(test::fileMode(d / "zelvo.json"), 0644u);
  for (const char* dir : {"picoclaw", "我的日志", "财务数据"}) EXPECT_TRUE(fs::isDir(d / dir)) << dir;
}

TEST(ZelvoConfig, PartialFileKeepsDefaultsAndIsNotRewritten) {
  TempDir d;
  // Keys match without regard to case, unknown keys are ignored, and absent ones take their
  // defaults.
  const std::string original = R"({"AUTO_LAUNCH": true, "other": 1})";
  test::writeText(d / "zelvo.json", original);
  auto cfg = getOrCreateZelvoConfigAt(d.path());
  ASSERT_TRUE(cfg) << cfg.error().message();
  EXPECT_TRUE(cfg->autoLaunch);
  EXPECT_EQ(cfg->workLogDir, d / "我的日志");
  EXPECT_EQ(test::readText(d / "zelvo.json"), original);
  EXPECT_TRUE(fs::isDir(d / "财务数据"));
}

// An empty work_log_dir is kept, unlike an absent one, so creating that directory fails. In each
// case the file stays as it was.
TEST(ZelvoConfig, LoadErrorsReachTheCallerUnchanged) {
  struct Case {
    std::string file, error;
  } cases[] = {
      {"{\"auto_launch\": tru", "unexpected end of JSON input"},
      {"not json", "invalid character 'o' in literal null (expecting 'u')"},
      {R"({"auto_launch":"yes"})", "json: cannot unmarshal string into field ZelvoConfig.auto_launch of type bool"},
      {R"({"work_log_dir":""})", "mkdir : no such file or directory"},
  };
  for (const auto& c : cases) {
    TempDir d;
    test::writeText(d / "zelvo.json", c.file);
    auto cfg = getOrCreateZelvoConfigAt(d.path());
    ASSERT_FALSE(cfg) << c.file;
    EXPECT_EQ(cfg.error().message(), c.error);
    EXPECT_EQ(test::readText(d / "zelvo.json"), c.file);
  }
}

TEST(ZelvoConfig, SaveRoundTripsAndEscapesHTMLCharacters) {
  TempDir d;
  ZelvoConfig c = defaultZelvoConfig(d.path());
  c.workLogDir = d / "R&D <logs>";
  c.autoLaunch = true;
  ASSERT_TRUE(c.SaveConfig());
  EXPECT_NE(test::readText(d / "zelvo.json").find(R"(R\u0026D \u003clogs\u003e)"), std::string::npos);
  auto back = getOrCreateZelvoConfigAt(d.path());
  ASSERT_TRUE(back);
  EXPECT_EQ(back->workLogDir, c.workLogDir);
  EXPECT_TRUE(back->autoLaunch);
}

}  // namespace
}  // namespace zelvo::app
