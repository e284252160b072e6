// The Windows platform layer: Chinese file and folder names, the same error
// texts as on Linux, locks, and child processes whose arguments arrive as sent.

#include <windows.h>
#include <shellapi.h>

#include <gtest/gtest.h>

#include <cstdlib>

#include <atomic>
#include <thread>

#include "core/path.hpp"
#include "platform/autostart.hpp"
#include "platform/fs.hpp"
#include "platform/process.hpp"
#include "platform/random.hpp"
#include "platform/console.hpp"
#include "platform/tray.hpp"
#include "platform/windows/page_window_windows.hpp"
#include "platform/windows/wide.hpp"

namespace zelvo {
namespace {

struct TempFolder {
  std::string path = fs::makeTempDir("zelvo-win-").value();
  ~TempFolder() { (void)fs::removeAll(path); }
};

TEST(WindowsFiles, ChineseNamesErrorsAndAtomicWrites) {
  TempFolder t;
  const std::string dir = path::join(t.path, "我的日志/二〇二六");
  ASSERT_TRUE(fs::mkdirAll(dir));
  EXPECT_TRUE(fs::isDir(dir));
  const std::string file = path::join(dir, "工作日志 2026.md");
  ASSERT_TRUE(fs::writeFileAtomic(file, "第一版", 0644));
  ASSERT_TRUE(fs::writeFileAtomic(file, "第二版\n", 0644));
  EXPECT_EQ(fs::readFile(file).value_or("?"), "第二版\n");
  EXPECT_EQ(fs::listDir(dir).value(), std::vector<std::string>{"工作日志 2026.md"});
  EXPECT_TRUE(fs::isRegularFile(file));
  auto mapped = fs::mapFile(file);
  ASSERT_TRUE(mapped);
  EXPECT_EQ((*mapped)->bytes(), "第二版\n");
  mapped->reset();  // a mapped file cannot be deleted on Windows
  auto missing = fs::readFile(path::join(dir, "没有.md"));
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().is(ErrorKind::NotFound));
  EXPECT_EQ(missing.error().message(), "open " + path::join(dir, "没有.md") + ": no such file or directory");
  EXPECT_FALSE(fs::mkdirAll(path::join(file, "x")));
  auto real = fs::evalSymlinks(file);
  ASSERT_TRUE(real) << real.error().message();
  EXPECT_EQ(path::base(*real), "工作日志 2026.md");
  EXPECT_TRUE(path::isAbs(*real)) << *real;
  auto exe = fs::executablePath();
  ASSERT_TRUE(exe);
  EXPECT_TRUE(path::isAbs(*exe)) << *exe;
  EXPECT_EQ(path::dir("C:/a/b"), "C:/a");
  EXPECT_EQ(path::clean("C:/a/../b/"), "C:/b");
  ASSERT_TRUE(fs::removeAll(path::join(t.path, "我的日志")));
  EXPECT_FALSE(fs::exists(dir));
}

TEST(WindowsFiles, LockSerialisesReadModifyWrite) {
  TempFolder t;
  const std::string file = path::join(t.path, "计数.txt");
  ASSERT_TRUE(fs::writeFileAtomic(file, "0", 0644));
  std::vector<std::jthread> threads;
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&] {
      for (int k = 0; k < 25; ++k) {
        auto lock = fs::FileLock::acquire(file);
        ASSERT_TRUE(lock);
        const int n = std::stoi(fs::readFile(file).value());
        ASSERT_TRUE(fs::writeFileAtomic(file, std::to_string(n + 1), 0644));
      }
    });
  }
  threads.clear();
  EXPECT_EQ(fs::readFile(file).value(), "100");
}

TEST(WindowsFiles, TryLockIsRefusedWhileAnotherHoldsTheLock) {
  TempFolder t;
  const std::string file = path::join(t.path, "安装");
  auto held = fs::FileLock::acquire(file);
  ASSERT_TRUE(held);
  auto second = fs::FileLock::tryAcquire(file);
  ASSERT_TRUE(second) << second.error().message();
  EXPECT_FALSE(*second);
  { fs::FileLock gone = std::move(*held); }
  auto third = fs::FileLock::tryAcquire(file);
  ASSERT_TRUE(third);
  EXPECT_TRUE(*third);
}

TEST(WindowsProcess, ArgumentsInputStatusAndTimeLimit) {
  const std::string child = ZELVO_ECHO_ARGS;
  const std::vector<std::string> args = {"plain", "with space", "quote\"inside", "trailing\\", "back\\\\\"slash",
                                         "", "中文 参数", "--exit=3"};
  proc::RunOptions options;
  options.input = "来自标准输入";
  auto r = proc::run(child, args, options);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->exitStatus, 3);
  std::string want;
  for (const auto& a : args) want += "[" + a + "]\n";
  std::string out = r->out;
  out.erase(std::remove(out.begin(), out.end(), '\r'), out.end());
  EXPECT_EQ(out, want + "来自标准输入");
  options.input.clear();
  options.timeout = std::chrono::milliseconds(500);
  auto slow = proc::run(child, {"--sleep=5000"}, options);
  ASSERT_FALSE(slow);
  EXPECT_TRUE(slow.error().is(ErrorKind::DeadlineExceeded)) << slow.error().message();
  auto none = proc::run(path::join(path::dir(child), "没有这个程序.exe"), {}, {});
  EXPECT_FALSE(none);
  EXPECT_TRUE(proc::lookPath(child));
  EXPECT_FALSE(proc::lookPath("no-such-program-zelvo"));
}

TEST(WindowsRandom, HexOfTheRequestedLength) {
  auto a = platform::randomHex(64), b = platform::randomHex(64);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->size(), 64u);
  EXPECT_NE(*a, *b);
}

}  // namespace
}  // namespace zelvo

namespace zelvo {
namespace {

// The suites run a second time under the code page of Chinese Windows; this
// makes sure that run really has it.
TEST(WindowsCodePage, TheOneTheRunAskedFor) {
  const char* want = std::getenv("ZELVO_EXPECT_ACP");
  if (!want) GTEST_SKIP() << "runs in the Chinese code page pass of scripts/test-windows.sh";
  EXPECT_EQ(std::to_string(::GetACP()), want);
}

}  // namespace
}  // namespace zelvo

namespace zelvo {
namespace {

std::wstring runValue() {
  wchar_t buf[1024];
  DWORD size = sizeof buf;
  if (::RegGetValueW(HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Run", L"zelvo", RRF_RT_REG_SZ,
                     nullptr, buf, &size) != ERROR_SUCCESS) {
    return L"<none>";
  }
  return buf;
}

TEST(WindowsAutostart, TheRunValueHoldsTheQuotedPathAndBackground) {
  ASSERT_TRUE(platform::registerAutostart("C:/Program Files/Zelvo \"新\"/zelvo.exe"));
  EXPECT_EQ(runValue(), L"\"C:\\Program Files\\Zelvo 新\\zelvo.exe\" --background");
  ASSERT_TRUE(platform::registerAutostart("C:/z/zelvo.exe"));  // replaces
  EXPECT_EQ(runValue(), L"\"C:\\z\\zelvo.exe\" --background");
  EXPECT_TRUE(platform::unregisterAutostart());
  EXPECT_EQ(runValue(), L"<none>");
  EXPECT_TRUE(platform::unregisterAutostart());  // nothing to remove is fine
}

}  // namespace
}  // namespace zelvo

namespace zelvo {
namespace {

TEST(WindowsTray, ClicksAndMenuItemsReachTheirCallbacks) {
  std::atomic<int> activated{0}, item{-1};
  platform::TrayIconSpec spec;
  spec.tooltip = "zelvo";
  spec.menu = {"显示主窗口", "退出"};
  spec.onItem = [&](int i) { item = i; };
  spec.onActivate = [&] { ++activated; };
  auto tray = platform::showTrayIcon(std::move(spec));
  ASSERT_TRUE(tray) << tray.error().message();
  HWND h = ::FindWindowW(L"ZelvoTrayWindow", nullptr);
  if (!h) h = ::FindWindowExW(HWND_MESSAGE, nullptr, L"ZelvoTrayWindow", nullptr);
  ASSERT_TRUE(h);
  ::SendMessageW(h, WM_APP + 1, 1, WM_LBUTTONUP);
  ::SendMessageW(h, WM_APP + 1, 1, WM_LBUTTONDBLCLK);
  EXPECT_EQ(activated, 2);
  ::SendMessageW(h, WM_COMMAND, 2, 0);  // the second item: 退出
  EXPECT_EQ(item, 1);
  ::SendMessageW(h, WM_COMMAND, 9, 0);  // no such item
  EXPECT_EQ(item, 1);
  tray->reset();
  EXPECT_FALSE(::IsWindow(h));
}

TEST(WindowsTray, ABalloonShowsAndItsClickIsHeard) {
  std::atomic<int> clicked{0};
  platform::TrayIconSpec spec;
  spec.tooltip = "zelvo";
  spec.onBalloonClick = [&] { ++clicked; };
  auto tray = platform::showTrayIcon(std::move(spec));
  ASSERT_TRUE(tray) << tray.error().message();
  HWND h = ::FindWindowW(L"ZelvoTrayWindow", nullptr);
  if (!h) h = ::FindWindowExW(HWND_MESSAGE, nullptr, L"ZelvoTrayWindow", nullptr);
  ASSERT_TRUE(h);
  // Titles and texts longer than the balloon holds are cut, never overrun.
  (*tray)->balloon("写周报", "该写周报了！" + std::string(400, 'x'));
  ::SendMessageW(h, WM_NULL, 0, 0);  // the balloon message before it was posted is handled by now
  ::SendMessageW(h, WM_APP + 1, 1, NIN_BALLOONUSERCLICK);
  EXPECT_EQ(clicked, 1);
  tray->reset();
  EXPECT_FALSE(::IsWindow(h));
}

}  // namespace
}  // namespace zelvo

namespace zelvo {
namespace {

// Edge for the page window: registered first, then the install folders in
// order; a registration whose file is gone is passed over.
TEST(WindowsPageWindow, FindsEdgeInOrderAndAsksForAnAppWindow) {
  TempFolder t;
  const std::wstring appPaths = L"Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\msedge.exe";
  auto fake = [&](const std::string& where) {
    const std::string file = path::join(t.path, where + "/Microsoft/Edge/Application/msedge.exe");
    EXPECT_TRUE(fs::mkdirAll(path::dir(file)));
    EXPECT_TRUE(fs::writeFileAtomic(file, "", 0755));
    return file;
  };
  auto setEnv = [](const char* name, const std::string& value) {
    ::SetEnvironmentVariableW(platform::win::widen(name).c_str(),
                              value.empty() ? nullptr : platform::win::widen(value).c_str());
  };
  auto registerEdge = [&](const std::string& file) {
    const std::wstring w = platform::win::widen(file);
    ASSERT_EQ(::RegSetKeyValueW(HKEY_CURRENT_USER, appPaths.c_str(), nullptr, REG_SZ, w.c_str(),
                                static_cast<DWORD>((w.size() + 1) * sizeof(wchar_t))),
              ERROR_SUCCESS);
  };
  const std::string saved86 = platform::environmentValue("ProgramFiles(x86)"),
                    saved = platform::environmentValue("ProgramFiles"),
                    savedLocal = platform::environmentValue("LOCALAPPDATA");
  const std::string local = fake("local"), x86 = fake("x86");
  setEnv("ProgramFiles", path::join(t.path, "none"));
  setEnv("LOCALAPPDATA", path::join(t.path, "local"));
  setEnv("ProgramFiles(x86)", path::join(t.path, "x86"));
  EXPECT_EQ(platform::edgeExecutable(), x86);
  setEnv("ProgramFiles(x86)", "");
  EXPECT_EQ(platform::edgeExecutable(), local);
  const std::string registered = fake("registered 新");
  registerEdge(registered);
  EXPECT_EQ(platform::edgeExecutable(), registered);
  registerEdge(path::join(t.path, "gone/msedge.exe"));
  EXPECT_EQ(platform::edgeExecutable(), local);
  ::RegDeleteTreeW(HKEY_CURRENT_USER, appPaths.c_str());
  setEnv("LOCALAPPDATA", path::join(t.path, "none"));
  EXPECT_EQ(platform::edgeExecutable(), "");
  setEnv("ProgramFiles(x86)", saved86);
  setEnv("ProgramFiles", saved);
  setEnv("LOCALAPPDATA", savedLocal);

  EXPECT_EQ(platform::edgeAppWindowArgs("http://127.0.0.1:5/login?token=ab&x=1", "C:/Users/张 三/zelvo/edge"),
            (std::vector<std::string>{"--app=http://127.0.0.1:5/login?token=ab&x=1",
                                      "--user-data-dir=C:/Users/张 三/zelvo/edge", "--no-first-run",
                                      "--no-default-browser-check"}));
}

}  // namespace
}  // namespace zelvo
