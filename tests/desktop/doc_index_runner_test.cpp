#include "desktop/doc_index_runner.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "support/cli.hpp"
#include "support/temp_dir.hpp"
#include "support/wait.hpp"

namespace zelvo::desktop {
namespace {

using namespace std::chrono_literals;

// The runner as the application uses it: the real skill command as a child,
// waiting while the user chats, and cancelled on request.
TEST(DocIndexRunner, RunsPausesForTheChatAndCancels) {
  test::TempDir d;
  const std::string docs = d / "docs", index = d / "index";
  std::filesystem::create_directories(docs);
  for (int i = 0; i < 30; ++i) test::writeText(docs + "/n" + std::to_string(i) + ".md", "预算 " + std::to_string(i) + "\n");
  ASSERT_TRUE(docsearch::saveFolders(index, {docs}));
  bool enabled = false;
  DocIndexRunner runner({test::zelvoBinary(), {"-indexdir", index}, 1h, 1h, [&] { return enabled; }});

  // Not turned on: a request reads nothing.
  runner.runNow();
  std::this_thread::sleep_for(300ms);
  EXPECT_FALSE(std::filesystem::exists(index + "/index.db"));

  enabled = true;
  runner.setChatBusy(true);
  runner.runNow();
  ASSERT_TRUE(test::eventually([&] { return runner.snapshot().paused; }, 20s));
  EXPECT_TRUE(runner.snapshot().running);
  EXPECT_EQ(runner.snapshot().progress.done, 0);
  runner.setChatBusy(false);
  ASSERT_TRUE(test::eventually([&] { return !runner.snapshot().running; }, 30s));
  auto s = runner.snapshot();
  EXPECT_EQ(s.error, "");
  EXPECT_EQ(s.progress.done, 30);
  EXPECT_FALSE(s.paused);

  // A run with all of it to do, cancelled while it waits.
  std::filesystem::remove_all(index + "/index.db");
  runner.setChatBusy(true);
  runner.runNow();
  ASSERT_TRUE(test::eventually([&] { return runner.snapshot().paused; }, 20s));
  runner.cancel();
  ASSERT_TRUE(test::eventually([&] { return !runner.snapshot().running; }, 20s));
  EXPECT_EQ(runner.snapshot().error, "已取消");
}

}  // namespace
}  // namespace zelvo::desktop
