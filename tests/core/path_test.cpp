#include "core/path.hpp"

#include <gtest/gtest.h>

#include "core/os.hpp"

namespace zelvo::path {
namespace {

TEST(Path, CleanJoinDirBase) {
  struct Case {
    const char* in;
    const char* want;
  } cleans[] = {{"", "."},        {"a//b/./c/", "a/b/c"}, {"/../x", "/x"},     {"a/../..", ".."},
                {"/a/b/../../", "/"}, {"./", "."},        {"../a/../../b", "../../b"}};
  for (const auto& c : cleans) EXPECT_EQ(clean(c.in), c.want) << c.in;
  EXPECT_EQ(join("/root", "我的日志"), "/root/我的日志");
  EXPECT_EQ(join("", "x/"), "x");
  EXPECT_EQ(join("", ""), "");
  EXPECT_EQ(join("a", "b", "SKILL.md"), "a/b/SKILL.md");
  EXPECT_EQ(dir("/opt/zelvo/zelvo"), "/opt/zelvo");
  EXPECT_EQ(dir("zelvo"), ".");
  EXPECT_EQ(dir("/zelvo"), "/");
  EXPECT_EQ(base("/a/b/"), "b");
  EXPECT_EQ(base(""), ".");
  EXPECT_TRUE(within("/docs/a.md", "/docs"));
  EXPECT_TRUE(within("/docs", "/docs"));
  EXPECT_TRUE(within("/docs/a.md", "/"));
  EXPECT_FALSE(within("/docs2/a.md", "/docs"));
  EXPECT_FALSE(within("/doc", "/docs"));
  EXPECT_FALSE(within("/docs", ""));
}

// Drives and backslashes where paths have them; plain names elsewhere.
TEST(Path, WindowsForms) {
  if (!platform::kDrivePaths) {
    EXPECT_EQ(clean("a\\b"), "a\\b");
    EXPECT_FALSE(isAbs("C:/x"));
    return;
  }
  const std::pair<const char*, const char*> cleans[] = {
      {"C:\\Users\\张三\\..\\文档\\", "C:/Users/文档"}, {"C:", "C:"}, {"c:\\", "c:/"},
      {"\\\\server\\share\\a", "//server/share/a"}, {"\\tmp\\x", "/tmp/x"}, {"a\\.\\b", "a/b"}, {"C:\\\\x\\\\y", "C:/x/y"}};
  for (const auto& [in, want] : cleans) EXPECT_EQ(clean(in), want) << in;
  EXPECT_TRUE(isAbs("C:\\x"));
  EXPECT_TRUE(isAbs("\\x"));
  EXPECT_FALSE(isAbs("C:x"));
  EXPECT_EQ(dir("C:\\z\\zelvo.exe"), "C:/z");
  EXPECT_EQ(base("C:\\z\\zelvo.exe"), "zelvo.exe");
  EXPECT_EQ(join("C:\\z", "我的日志"), "C:/z/我的日志");
}

}  // namespace
}  // namespace zelvo::path
