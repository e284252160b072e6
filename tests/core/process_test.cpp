#include "platform/process.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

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
}

}  // namespace
}  // namespace zelvo::proc
