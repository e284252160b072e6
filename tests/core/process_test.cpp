#include "platform/process.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "core/path.hpp"

namespace zelvo::proc {
namespace {

using namespace std::chrono_literals;

// A descriptor a library opened without close-on-exec (a socket, say)
// never reaches a child: it starts with its standard streams only.
TEST(Process, ChildrenInheritOnlyTheirStandardStreams) {
  const int leaked = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(leaked, 3);
  auto r = proc::run("/bin/sh", {"-c", "ls /proc/$$/fd"});
  ::close(leaked);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->out, "0\n1\n2\n");
}

TEST(Process, OutputsInputStatusAndTimeLimit) {
  auto cat = lookPath("cat");
  ASSERT_TRUE(cat);
  std::string big(300000, 'x');  // more than a pipe holds: input and output must flow together
  auto r = run(*cat, {}, {.input = big});
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->out, big);
  EXPECT_EQ(r->exitStatus, 0);

  auto sh = lookPath("sh");
  ASSERT_TRUE(sh);
  r = run(*sh, {"-c", "echo oops >&2; exit 3"});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->exitStatus, 3);
  EXPECT_EQ(r->err, "oops\n");

  auto start = std::chrono::steady_clock::now();
  auto slow = run(*sh, {"-c", "sleep 30"}, {.timeout = 200ms});
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
  ASSERT_FALSE(slow);
  EXPECT_EQ(slow.error().message(), "sh timed out after 200ms");
  EXPECT_TRUE(slow.error().is(ErrorKind::DeadlineExceeded));

  auto flood = run(*sh, {"-c", "yes"}, {.maxOutput = 1 << 20});
  ASSERT_FALSE(flood);
  EXPECT_EQ(flood.error().message(), "sh wrote more than 1 MiB");

  EXPECT_FALSE(lookPath("no-such-program-zelvo"));

  // A child that grows past its memory bound is killed, whatever its output.
  auto python = lookPath("python3");
  if (python) {
    auto greedy = run(*python, {"-c", "import time\nx = bytearray(400 << 20)\ntime.sleep(30)"},
                      {.timeout = 20s, .maxMemory = 100u << 20});
    ASSERT_FALSE(greedy);
    EXPECT_EQ(greedy.error().message(), path::base(*python) + " used more than 100 MiB of memory");
    auto modest = run(*python, {"-c", "x = bytearray(10 << 20)"}, {.maxMemory = 200u << 20});
    ASSERT_TRUE(modest) << modest.error().message();
    EXPECT_EQ(modest->exitStatus, 0);
  }
}

}  // namespace
}  // namespace zelvo::proc
