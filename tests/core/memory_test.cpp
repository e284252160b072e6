#include "platform/memory.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

#include "platform/child.hpp"
#include "platform/fs.hpp"
#include "support/temp_dir.hpp"

namespace zelvo {
namespace {

// Resident kB of the mapping that starts at addr.
long residentKb(const void* addr) {
  std::ifstream in("/proc/self/smaps");
  char head[32];
  std::snprintf(head, sizeof head, "%lx-", reinterpret_cast<unsigned long>(addr));
  std::string line;
  bool inside = false;
  while (std::getline(in, line)) {
    // Mapping lines start with a lower-case hex address, field lines with a capital.
    if (!line.empty() && (std::isdigit(static_cast<unsigned char>(line[0])) || (line[0] >= 'a' && line[0] <= 'f'))) {
      inside = line.starts_with(head);
    } else if (inside && line.starts_with("Rss:")) {
      return std::stol(line.substr(4));
    }
  }
  return -1;
}

// Pages of a read-only file mapping go; pages written before they were made
// read-only (as relocations are) and the heap keep their contents.
TEST(Memory, TrimDropsFilePagesAndKeepsEveryByte) {
  test::TempDir d;
  const std::string file = d / "pages.bin";
  constexpr size_t kSize = 1u << 20;
  std::string bytes(kSize, '\0');
  for (size_t i = 0; i < kSize; ++i) bytes[i] = static_cast<char>(i * 7 + 1);
  test::writeText(file, bytes);
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  auto* plain = static_cast<const char*>(::mmap(nullptr, kSize, PROT_READ, MAP_PRIVATE, fd, 0));
  auto* relocated = static_cast<char*>(::mmap(nullptr, kSize, PROT_READ | PROT_WRITE, MAP_PRIVATE, fd, 0));
  ::close(fd);
  ASSERT_NE(plain, MAP_FAILED);
  ASSERT_NE(relocated, MAP_FAILED);
  long sum = 0;
  for (size_t i = 0; i < kSize; i += 4096) sum += plain[i];
  std::memset(relocated, 'R', 8192);
  ASSERT_EQ(::mprotect(relocated, kSize, PROT_READ), 0);
  std::string heap(kSize, 'h');
  EXPECT_GE(residentKb(plain), 1000) << sum;

  platform::trimWorkingSet();

  EXPECT_EQ(residentKb(plain), 0);
  EXPECT_EQ(std::memcmp(plain, bytes.data(), kSize), 0);
  EXPECT_EQ(relocated[0], 'R');
  EXPECT_EQ(relocated[8191], 'R');
  EXPECT_EQ(std::memcmp(relocated + 8192, bytes.data() + 8192, kSize - 8192), 0);
  EXPECT_EQ(heap, std::string(kSize, 'h'));
  ::munmap(const_cast<char*>(plain), kSize);
  ::munmap(relocated, kSize);
}

// A conversation over a child's pipes: written lines come back while it
// runs, and closing its input ends it.
TEST(Child, InputWrittenWhileItRuns) {
  auto input = std::make_shared<proc::ChildInput>();
  std::mutex mu;
  std::vector<std::string> lines;
  proc::LineRunOptions options;
  options.feed = input;
  std::thread writer([&] {
    for (int i = 0; i < 3; ++i) {
      ASSERT_TRUE(input->write("line " + std::to_string(i) + "\n"));  // waits for the start
      for (int tries = 0; tries < 500; ++tries) {
        {
          std::lock_guard lock(mu);
          if (lines.size() == static_cast<size_t>(i + 1)) break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    }
    input->close();
  });
  auto exit = proc::runLines(Context::withTimeout(Context::background(), std::chrono::seconds(20)), "/bin/cat", {},
                             options, [&](proc::Stream s, std::string_view l) {
                               std::lock_guard lock(mu);
                               if (s == proc::Stream::Stdout) lines.emplace_back(l);
                             });
  writer.join();
  ASSERT_TRUE(exit);
  EXPECT_TRUE(exit->success()) << exit->describe();
  EXPECT_EQ(lines, (std::vector<std::string>{"line 0", "line 1", "line 2"}));
  EXPECT_FALSE(input->write("late\n"));  // the child has gone
}

}  // namespace
}  // namespace zelvo
