/*
 * Checks how a fixed WebView2 runtime is located: first the list of directories to search, built
 * from two optional base paths, then the lookup inside one such candidate.
 */
#include "app/webview_runtime.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/temp_dir.hpp"

namespace zelvo::app {
namespace {

using test::TempDir;

TEST(WebViewRuntime, SearchRootsInOrderWithoutCaseDuplicates) {
  // The second base would also give /opt/app/webview2, but that equals the first root except for
  // case, so it is dropped and the earlier spelling stays.
  auto roots = fixedWebView2SearchRoots(std::string("/opt/App"), std::string("/opt/app/"));
  EXPECT_EQ(roots, (std::vector<std::string>{"/opt/App/webview2", "/opt/App", "/opt/app/build/bin/webview2"}));
  EXPECT_EQ(fixedWebView2SearchRoots(std::nullopt, std::string("/w")),
            (std::vector<std::string>{"/w/build/bin/webview2", "/w/webview2"}));
  EXPECT_TRUE(fixedWebView2SearchRoots(std::nullopt, std::nullopt).empty());
}

TEST(WebViewRuntime, FindsVersionDirectoryOrTheCandidateItself) {
  TempDir d;
  // webview2/ holds version directories; the first in name order with the
  // executable wins, a directory named like the executable does not count.
  std::filesystem::create_directories(d / "webview2/100.0/msedgewebview2.exe");
  test::writeText(d / "webview2/120.0/msedgewebview2.exe", "");
  test::writeText(d / "webview2/130.0/msedgewebview2.exe", "");
  EXPECT_EQ(findFixedWebView2Runtime(d / "webview2"), d / "webview2/120.0");
  EXPECT_FALSE(hasFixedWebView2Executable(d / "webview2/100.0"));

  // With the executable directly inside, the candidate itself is the answer. A missing path, or a
  // file in place of a directory, gives an empty string.
  test::writeText(d / "msedgewebview2.exe", "");
  EXPECT_EQ(findFixedWebView2Runtime(d.path()), d.path());
  EXPECT_EQ(findFixedWebView2Runtime(d / "missing"), "");
  EXPECT_EQ(findFixedWebView2Runtime(d / "msedgewebview2.exe"), "");
}

}  // namespace
}  // namespace zelvo::app
