// Self-update's built-in fetcher on Windows (WinHTTP, BCrypt).

#include <gtest/gtest.h>

#include <boost/asio.hpp>

#include "desktop/fetch_module.hpp"
#include "support/temp_dir.hpp"

namespace zelvo::desktop {
namespace {

TEST(WindowsFetch, Sha256AndTheAddressesItRefuses) {
  auto f = loadFetcher();
  ASSERT_TRUE(f);
  test::TempDir d;
  test::writeText(d / "abc.txt", "abc");
  auto sum = (*f)->sha256File(d / "abc.txt");
  ASSERT_TRUE(sum) << sum.error().message();
  EXPECT_EQ(*sum, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  test::writeText(d / "big.bin", std::string(3u << 20, 'z'));  // more than one read
  EXPECT_EQ((*f)->sha256File(d / "big.bin").value_or("").size(), 64u);
  EXPECT_FALSE((*f)->sha256File(d / "missing"));

  auto plain = (*f)->get("http://127.0.0.1:1/version.json", {});
  ASSERT_FALSE(plain);
  EXPECT_NE(plain.error().message().find("refusing a non-https address"), std::string::npos);
  EXPECT_FALSE((*f)->download("ftp://x/y.zip", d / "y.zip", {}, {}));

  // Nobody listening: a clear error that names the address.
  int port = 0;
  {
    boost::asio::io_context io;
    boost::asio::ip::tcp::acceptor a(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
    port = a.local_endpoint().port();
  }
  auto refused = (*f)->get("https://127.0.0.1:" + std::to_string(port) + "/version.json", {});
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().message().find("https://127.0.0.1:"), std::string::npos) << refused.error().message();
}

}  // namespace
}  // namespace zelvo::desktop
