// The launcher, with small shell scripts standing in for the gateway.

#include "picoclaw/launcher.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>

#include "platform/fs.hpp"

namespace zelvo::picoclaw {
namespace {

struct Script {
  explicit Script(std::string text) : bytes(std::move(text)) {}
  std::span<const unsigned char> span() const {
    return {reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()};
  }
  std::string bytes;
};

struct Lines {
  std::mutex mu;
  std::vector<std::string> out, err;
  LogFunc func() {
    return [this](std::string_view stream, std::string_view line) {
      std::lock_guard lock(mu);
      (stream == "stdout" ? out : err).emplace_back(line);
    };
  }
};

TEST(Launcher, LinesOfBothStreamsAndTheCollectedOutput) {
  Script s("#!/bin/sh\nprintf 'a\\r\\nb'\necho oops >&2\n");
  Launcher l(s.span());
  Lines lines;
  std::string output;
  ASSERT_TRUE(l.RunWithEnv(Context::background(), {}, lines.func(), {}, {}, output));
  EXPECT_EQ(lines.out, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(lines.err, std::vector<std::string>{"oops"});
  EXPECT_EQ(output, "a\nb\n");
  l.Cleanup();
}

TEST(Launcher, OneExtractedFileForEveryRunUntilCleanup) {
  Script s("#!/bin/sh\nexit 0\n");
  Launcher l(s.span());
  auto first = l.ensureBinary();
  ASSERT_TRUE(first);
  EXPECT_NE(first->find("picoclaw-"), std::string::npos);
  EXPECT_EQ(fs::readFile(*first).value_or(""), s.bytes);
  ASSERT_TRUE(l.StartWithEnv(Context::background(), nullptr, {}, {}));
  ASSERT_TRUE(l.StartWithEnv(Context::background(), nullptr, {}, {}));
  EXPECT_EQ(*l.ensureBinary(), *first);
  l.Cleanup();
  EXPECT_FALSE(fs::exists(*first));
}

TEST(Launcher, ExitStatusInputAndEnvironment) {
  Script s("#!/bin/sh\ncat\necho \"home=$PICOCLAW_HOME args=$*\"\nexit 3\n");
  Launcher l(s.span());
  std::string output;
  auto st = l.RunWithEnv(Context::background(), "x\ny", nullptr, {{"PICOCLAW_HOME", "/h"}}, {"gateway", "--no-color"},
                         output);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "exit status 3");
  EXPECT_EQ(output, "x\nyhome=/h args=gateway --no-color\n");
  l.Cleanup();
}

TEST(Launcher, CancellationKillsTheProcess) {
  Script s("#!/bin/sh\necho started\nexec sleep 30\n");
  Launcher l(s.span());
  Context ctx = Context::withCancel(Context::background());
  // Cancelled once the program is running, not at a time that may come first.
  auto cancelWhenStarted = [ctx](std::string_view, std::string_view line) {
    if (line == "started") ctx.cancel();
  };
  auto t0 = std::chrono::steady_clock::now();
  auto st = l.StartWithEnv(ctx, cancelWhenStarted, {}, {});
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "signal: killed");
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
  l.Cleanup();
}

TEST(Launcher, OverlongLinesArriveInPiecesWithoutBlockingTheChild) {
  // 200,000 bytes without a line feed, then a short line.
  Script s("#!/bin/sh\nhead -c 200000 /dev/zero | tr '\\0' x\necho\necho end\n");
  Launcher l(s.span());
  Lines lines;
  ASSERT_TRUE(l.StartWithEnv(Context::background(), lines.func(), {}, {}));
  ASSERT_EQ(lines.out.size(), 5u);
  EXPECT_EQ(lines.out[0].size(), 65536u);
  EXPECT_EQ(lines.out[3].size(), 200000u - 3 * 65536u);
  EXPECT_EQ(lines.out[4], "end");
  l.Cleanup();
}

TEST(Launcher, NoGatewayInThisBuild) {
  Launcher l({});
  auto st = l.StartWithEnv(Context::background(), nullptr, {}, {});
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "picoclaw binary not available on this platform");
}

TEST(Launcher, AddedVariablesReplaceInheritedOnesOfAnyCase) {
  ::setenv("PICOCLAW_home", "old", 1);
  auto env = buildCommandEnv({{"PICOCLAW_HOME", "new"}});
  ::unsetenv("PICOCLAW_home");
  int matches = 0;
  for (const auto& e : env) {
    if (e.starts_with("PICOCLAW_home=") || e.starts_with("PICOCLAW_HOME=")) {
      ++matches;
      EXPECT_EQ(e, "PICOCLAW_HOME=new");
    }
  }
  EXPECT_EQ(matches, 1);
  EXPECT_FALSE(buildCommandEnv({}).empty());
}

}  // namespace
}  // namespace zelvo::picoclaw
