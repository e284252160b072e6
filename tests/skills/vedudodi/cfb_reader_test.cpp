/*
 * Builds compound files in memory, damages some of them byte by byte, and checks the streams or
 * the exact error messages that come back. Each test adds streams to a CFBBuilder, calls build,
 * opens the result and then reads by name. The built strings are named variables that outlive the
 * reader.
 */
#include "skills/vedudodi/cfb_reader.hpp"

#include <gtest/gtest.h>

#include "skills/vedudodi/cfb_builder.hpp"

namespace zelvo::vedudodi {
namespace {

// The period of 23 does not divide 64 or 512, so swapped neighbouring sectors show up as a
// mismatch.
std::string pattern(size_t n, char seed) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>(seed + i % 23);
  return s;
}

TEST(CFBReader, ReadsRegularAndMiniStreamsWithBothSectorSizes) {
  // Shifts of 9 and 12 give sectors of 512 and 4096 bytes.
  for (int shift : {9, 12}) {
    test::CFBBuilder b({shift, 4096, true});
    b.add("WordDocument", pattern(9000, 'a'));
    // 100 bytes need two linked mini sectors, while the 64 of "Tiny" fill exactly one.
    b.add("1Table", pattern(100, 'k'));
    b.add("Tiny", pattern(64, 'x'));
    const std::string file = b.build();
    auto r = CFBReader::open(file);
    ASSERT_TRUE(r) << r.error().message();
    // Lookup ignores case.
    EXPECT_EQ(*r->readStream("worddocument"), pattern(9000, 'a'));
    EXPECT_EQ(*r->readStream("1TABLE"), pattern(100, 'k'));
    EXPECT_EQ(*r->readStream("Tiny"), pattern(64, 'x'));
    EXPECT_EQ(r->readStream("missing").error().message(), "stream \"missing\" not found");
  }
}

TEST(CFBReader, HeaderErrors) {
  std::string good = [] {
    test::CFBBuilder b;
    b.add("S", "x");
    return b.build();
  }();
  EXPECT_EQ(CFBReader::open("nope").error().message(), "not an OLE compound document");
  // One byte short of the 512-byte header.
  const std::string cut = good.substr(0, 511);
  EXPECT_EQ(CFBReader::open(cut).error().message(), "truncated OLE compound header");
  std::string order = good;
  order[28] = '\xFF';
  order[29] = '\xFE';
  EXPECT_EQ(CFBReader::open(order).error().message(), "unsupported OLE byte order");
  std::string small = good;
  // A shift of 8 would mean sectors of 256 bytes.
  small[30] = 8;
  EXPECT_EQ(CFBReader::open(small).error().message(), "invalid OLE sector size");
}

TEST(CFBReader, DamagedChains) {
  test::CFBBuilder b;
  b.add("Big", pattern(5000, 'a'));
  std::string file = b.build();
  // The chain of "Big" is the last one but the directory's; link its first sector to itself.
  const auto& chain = b.chains[b.chains.size() - 2];
  std::string loop = file;
  // Opening still succeeds, since this chain is followed only when the stream is read.
  test::setFat(loop, 512, chain[0], chain[0]);
  auto r = CFBReader::open(loop);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->readStream("Big").error().message(),
            "cycle detected in sector chain at " + std::to_string(chain[0]));
  std::string cut = file;
  // Four sectors give 2048 of the 5000 bytes.
  test::setFat(cut, 512, chain[3], 0xFFFFFFFE);
  r = CFBReader::open(cut);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->readStream("Big").error().message(), "truncated regular stream");
}

TEST(CFBReader, MissingMiniFat) {
  test::CFBBuilder b({9, 4096, false});
  b.add("Short", pattern(40, 's'));
  b.add("Long", pattern(100, 'l'));
  b.add("Regular", pattern(5000, 'r'));
  const std::string file = b.build();
  auto r = CFBReader::open(file);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(*r->readStream("Regular"), pattern(5000, 'r'));
  // A stream within one mini sector needs no link.
  EXPECT_EQ(*r->readStream("Short"), pattern(40, 's'));
  // This one starts at mini sector 1 and must look up its second.
  EXPECT_EQ(r->readStream("Long").error().message(), "mini sector 1 outside mini FAT");
}

}  // namespace
}  // namespace zelvo::vedudodi
