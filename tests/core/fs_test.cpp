#include "platform/fs.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

#include "support/temp_dir.hpp"

namespace zelvo::fs {
namespace {

using test::TempDir;

TEST(Files, AtomicWriteSetsExactModeAndLeavesNoTemporaries) {
  TempDir d;
  std::string p = d / "secret.yml";
  test::writeText(p, "old");
  ASSERT_EQ(::chmod(p.c_str(), 0644), 0);
  ASSERT_TRUE(writeFileAtomic(p, "new", 0600));
  EXPECT_EQ(test::readText(p), "new");
  EXPECT_EQ(test::fileMode(p), 0600u);
  auto names = listDir(d.path());
  ASSERT_TRUE(names);
  EXPECT_EQ(*names, std::vector<std::string>{"secret.yml"});
}

TEST(Files, AtomicWriteThroughSymlinkKeepsTheLink) {
  TempDir d;
  test::writeText(d / "real.json", "{}");
  std::filesystem::create_symlink(d / "real.json", d / "link.json");
  ASSERT_TRUE(writeFileAtomic(d / "link.json", "[1]", 0644));
  EXPECT_TRUE(std::filesystem::is_symlink(d / "link.json"));
  EXPECT_EQ(test::readText(d / "real.json"), "[1]");
}

TEST(Files, FailedWriteLeavesFormerContentAndNoTemporaries) {
  TempDir d;
  std::filesystem::create_directory(d / "target");
  test::writeText(d / "target/keep.txt", "keep");
  auto st = writeFileAtomic(d / "target", "data", 0644);  // a directory cannot be replaced
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message().rfind("write " + (d / "target") + ": ", 0), 0u) << st.error().message();
  EXPECT_EQ(test::readText(d / "target/keep.txt"), "keep");
  EXPECT_EQ(listDir(d.path())->size(), 1u);

  auto missing = writeFileAtomic(d / "no/such/dir/f", "x", 0644);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "open " + (d / "no/such/dir/f") + ": no such file or directory");
}

TEST(Files, ReadAndMkdirErrors) {
  TempDir d;
  auto r = readFile(d / "missing.json");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is(ErrorKind::NotFound));
  EXPECT_EQ(r.error().message(), "open " + (d / "missing.json") + ": no such file or directory");

  EXPECT_EQ(mkdirAll("").error().message(), "mkdir : no such file or directory");
  test::writeText(d / "file", "x");
  EXPECT_EQ(mkdirAll(d / "file").error().message(), "mkdir " + (d / "file") + ": not a directory");
  EXPECT_EQ(mkdirAll(d / "file/sub").error().message(), "mkdir " + (d / "file") + ": not a directory");
  ASSERT_TRUE(mkdirAll(d / "a/b/c//"));
  EXPECT_TRUE(isDir(d / "a/b/c"));
  EXPECT_TRUE(mkdirAll(d / "a/b"));
}

TEST(Files, LockSerialisesReadModifyWrite) {
  TempDir d;
  const std::string p = d / "counter";
  test::writeText(p, "0");
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int k = 0; k < 20; ++k) {
        auto lock = FileLock::acquire(p);
        ASSERT_TRUE(lock);
        int n = std::stoi(*readFile(p));
        std::this_thread::yield();
        ASSERT_TRUE(writeFileAtomic(p, std::to_string(n + 1), 0644));
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(test::readText(p), "160");
}

TEST(Files, TryLockIsRefusedWhileAnotherHoldsTheLock) {
  TempDir d;
  const std::string p = d / "install";
  auto held = FileLock::acquire(p);
  ASSERT_TRUE(held);
  auto second = FileLock::tryAcquire(p);
  ASSERT_TRUE(second) << second.error().message();
  EXPECT_FALSE(*second);
  { FileLock gone = std::move(*held); }
  auto third = FileLock::tryAcquire(p);
  ASSERT_TRUE(third);
  EXPECT_TRUE(*third);
}

TEST(Files, ExecutablePathIsAbsolute) {
  auto exe = executablePath();
  ASSERT_TRUE(exe);
  EXPECT_EQ((*exe)[0], '/');
  EXPECT_TRUE(isRegularFile(*exe));
}

}  // namespace
}  // namespace zelvo::fs
