#include "core/context.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace zelvo {
namespace {

using namespace std::chrono_literals;

TEST(Context, CancelReachesChildrenButNotParents) {
  Context root = Context::background();
  Context parent = Context::withCancel(root);
  Context child = Context::withCancel(parent);
  EXPECT_FALSE(child.done());
  parent.cancel();
  EXPECT_TRUE(child.done());
  EXPECT_TRUE(child.err()->is(ErrorKind::Cancelled));
  EXPECT_EQ(child.err()->message(), "context canceled");
  EXPECT_FALSE(root.done());
  // A child of an ended context starts ended.
  EXPECT_TRUE(Context::withCancel(parent).done());
}

TEST(Context, DeadlineEndsWaitsAndTheEarlierDeadlineWins) {
  Context ctx = Context::withTimeout(Context::background(), 30ms);
  Context later = Context::withTimeout(ctx, 1h);
  EXPECT_TRUE(later.waitFor(5s));
  EXPECT_TRUE(later.err()->is(ErrorKind::DeadlineExceeded));
  EXPECT_EQ(ctx.err()->message(), "context deadline exceeded");
  EXPECT_FALSE(Context::background().waitFor(1ms));
}

TEST(Context, CancelWakesAWaitingThread) {
  Context ctx = Context::withCancel(Context::background());
  std::jthread waker([ctx] {
    std::this_thread::sleep_for(10ms);
    ctx.cancel();
  });
  EXPECT_TRUE(ctx.waitFor(10s));
}

}  // namespace
}  // namespace zelvo
