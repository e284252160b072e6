#include "core/path.hpp"

#include <gtest/gtest.h>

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
}

}  // namespace
}  // namespace zelvo::path
