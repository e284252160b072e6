#include "platform/single_instance.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/random.hpp"

namespace zelvo::platform {
namespace {

TEST(InstanceLock, ALaterStartHandsItsMessageToTheFirst) {
  const std::string id = "zelvo-test-" + randomHex(8).value_or("x");
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::string> got;
  auto first = InstanceLock::acquire(id, "{}", [&](std::string m) {
    std::lock_guard lock(mu);
    got.push_back(std::move(m));
    cv.notify_all();
  });
  ASSERT_TRUE(first) << first.error().message();
  ASSERT_TRUE(first->lock);
  EXPECT_FALSE(first->handedOver);

  for (const std::string& message : {std::string("{\"show\":1}"), std::string(10000, 'x')}) {
    auto later = InstanceLock::acquire(id, message, {});
    ASSERT_TRUE(later) << later.error().message();
    EXPECT_FALSE(later->lock);
    EXPECT_TRUE(later->handedOver);
  }
  {
    std::unique_lock lock(mu);
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(5), [&] { return got.size() == 2; }));
    EXPECT_EQ(got[0], "{\"show\":1}");
    EXPECT_EQ(got[1], std::string(10000, 'x'));
  }

  // Once the first ends, the next start is first.
  first->lock.reset();
  auto next = InstanceLock::acquire(id, "{}", {});
  ASSERT_TRUE(next) << next.error().message();
  EXPECT_TRUE(next->lock);
}

// A start while the first is closing waits for it to end and is first then,
// instead of handing over to a process that is going away; one that never
// ends is given up after the wait.
TEST(InstanceLock, ALaterStartWaitsForAClosingFirstAndRunsAfterIt) {
  const std::string id = "zelvo-test-" + randomHex(8).value_or("x");
  auto first = InstanceLock::acquire(id, "{}", {});
  ASSERT_TRUE(first && first->lock);
  first->lock->closing();
  auto stuck = InstanceLock::acquire(id, "{}", {}, std::chrono::milliseconds(300));
  EXPECT_FALSE(stuck);
  const auto began = std::chrono::steady_clock::now();
  std::jthread ender([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    first->lock.reset();
  });
  auto later = InstanceLock::acquire(id, "{}", {});
  ASSERT_TRUE(later) << later.error().message();
  EXPECT_TRUE(later->lock);
  EXPECT_FALSE(later->handedOver);
  EXPECT_GE(std::chrono::steady_clock::now() - began, std::chrono::milliseconds(400));
}

}  // namespace
}  // namespace zelvo::platform
