#include "skills/vedudodi/containers/cfb_reader.hpp"

#include <gtest/gtest.h>

#include "skills/vedudodi/containers/cfb_builder.hpp"

namespace zelvo::vedudodi {
namespace {

std::string pattern(size_t n, char seed) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>(seed + i % 23);
  return s;
}

TEST(CFBReader, ReadsRegularAndMiniStreamsWithBothSectorSizes) {
  for (int shift : {9, 12}) {
    test::CFBBuilder b({shift, 4096, true});
    b.add("WordDocument", pattern(9000, 'a'));
    b.add("1Table", pattern(100, 'k'));
    b.add("Tiny", pattern(64, 'x'));
    const std::string file = b.build();
    auto r = CFBReader::open(file);
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(*r->readStream("worddocument"), pattern(9000, 'a'));
    EXPECT_EQ(*r->readStream("1TABLE"), pattern(100, 'k'));
    EXPECT_EQ(*r->readStream("Tiny"), pattern(64, 'x'));
    EXPECT_EQ(r->readStream("missing").error().message(), "stream \"missing\" not found");
  }
}

// Old writers (Word 95's) leave garbage in the high half of a stream's size
// in version 3 files, which readers must ignore: the stream is read whole,
// and a small one still from the mini stream.
TEST(CFBReader, IgnoresTheHighHalfOfStreamSizesInVersion3Files) {
  test::CFBBuilder b;
  b.add("WordDocument", pattern(9000, 'a'));
  b.add("1Table", pattern(100, 'k'));
  std::string file = b.build();
  for (const std::string name : {"WordDocument", "1Table"}) {
    std::string utf16;
    for (char c : name) utf16 += std::string{c, '\0'};
    const size_t entry = file.find(utf16);
    ASSERT_NE(entry, std::string::npos);
    file.replace(entry + 124, 4, "\x78\x56\x34\x12");
  }
  auto r = CFBReader::open(file);
  ASSERT_TRUE(r) << r.error().message();
  for (const auto& [name, want] : {std::pair{"WordDocument", pattern(9000, 'a')}, std::pair{"1Table", pattern(100, 'k')}}) {
    auto stream = r->readStream(name);
    ASSERT_TRUE(stream) << name << ": " << stream.error().message();
    EXPECT_EQ(*stream, want) << name;
  }
}

TEST(CFBReader, HeaderErrors) {
  std::string good = [] {
    test::CFBBuilder b;
    b.add("S", "x");
    return b.build();
  }();
  EXPECT_EQ(CFBReader::open("nope").error().message(), "not an OLE compound document");
  const std::string cut = good.substr(0, 511);
  EXPECT_EQ(CFBReader::open(cut).error().message(), "truncated OLE compound header");
  std::string order = good;
  order[28] = '\xFF';
  order[29] = '\xFE';
  EXPECT_EQ(CFBReader::open(order).error().message(), "unsupported OLE byte order");
  std::string small = good;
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
  test::setFat(loop, 512, chain[0], chain[0]);
  auto r = CFBReader::open(loop);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->readStream("Big").error().message(),
            "cycle detected in sector chain at " + std::to_string(chain[0]));
  std::string cut = file;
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
  EXPECT_EQ(*r->readStream("Short"), pattern(40, 's'));
  EXPECT_EQ(r->readStream("Long").error().message(), "mini sector 1 outside mini FAT");
}

}  // namespace
}  // namespace zelvo::vedudodi

namespace zelvo::vedudodi {
namespace {

// A file whose FAT sectors are listed out of order in the header (as a
// Word 95 writer left one: 303, 1, 150): the FAT is read in the listed
// order, and a stream that crosses all three parts of it comes back whole.
TEST(CFBReader, FatSectorsInTheDifatsListedOrder) {
  constexpr uint32_t kEnd = 0xFFFFFFFE, kFree = 0xFFFFFFFF, kFatSect = 0xFFFFFFFD, kTotal = 304;
  const uint32_t fatAt[3] = {303, 1, 150};
  std::string sectors(kTotal * 512, '\0');
  auto put32 = [](std::string& s, size_t at, uint32_t v) {
    for (int b = 0; b < 4; ++b) s[at + b] = static_cast<char>((v >> (8 * b)) & 0xFF);
  };
  std::vector<uint32_t> fat(3 * 128, kFree), chain;
  fat[0] = kEnd;  // the directory
  for (uint32_t f : fatAt) fat[f] = kFatSect;
  for (uint32_t s = 1; s < kTotal; ++s) {
    if (fat[s] == kFree) chain.push_back(s);
  }
  ASSERT_EQ(chain.size(), 300u);
  for (size_t i = 0; i < chain.size(); ++i) fat[chain[i]] = i + 1 < chain.size() ? chain[i + 1] : kEnd;
  const std::string data = pattern(300 * 512, 'q');
  for (size_t i = 0; i < chain.size(); ++i) sectors.replace(chain[i] * 512, 512, data.substr(i * 512, 512));
  for (int k = 0; k < 3; ++k) {
    for (int e = 0; e < 128; ++e) put32(sectors, fatAt[k] * 512 + 4 * e, fat[k * 128 + e]);
  }
  // The directory: the root and one stream.
  auto entry = [&](size_t at, std::u16string name, uint8_t type, uint32_t child, uint32_t start, uint32_t size) {
    for (size_t i = 0; i < name.size(); ++i) {
      sectors[at + 2 * i] = static_cast<char>(name[i] & 0xFF);
      sectors[at + 2 * i + 1] = static_cast<char>(name[i] >> 8);
    }
    sectors[at + 64] = static_cast<char>((name.size() + 1) * 2);
    sectors[at + 66] = static_cast<char>(type);
    put32(sectors, at + 68, kFree);
    put32(sectors, at + 72, kFree);
    put32(sectors, at + 76, child);
    put32(sectors, at + 116, start);
    put32(sectors, at + 120, size);
  };
  entry(0, u"Root Entry", 5, 1, kEnd, 0);
  entry(128, u"WordDocument", 2, kFree, chain[0], 300 * 512);
  for (size_t at = 256; at < 512; at += 128) {
    put32(sectors, at + 68, kFree), put32(sectors, at + 72, kFree), put32(sectors, at + 76, kFree);
  }
  std::string header(512, '\0');
  header.replace(0, 8, "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8);
  header[24] = 0x3E, header[26] = 3, header[28] = '\xFE', header[29] = '\xFF', header[30] = 9, header[32] = 6;
  put32(header, 44, 3);       // FAT sectors
  put32(header, 48, 0);       // first directory sector
  put32(header, 56, 4096);    // mini stream cut-off
  put32(header, 60, kEnd);    // no mini FAT
  put32(header, 68, kEnd);    // no DIFAT sectors
  for (int k = 0; k < 109; ++k) put32(header, 76 + 4 * k, k < 3 ? fatAt[k] : kFree);
  const std::string file = header + sectors;  // the reader keeps a view of it
  auto r = CFBReader::open(file);
  ASSERT_TRUE(r) << r.error().message();
  auto stream = r->readStream("WordDocument");
  ASSERT_TRUE(stream) << stream.error().message();
  EXPECT_EQ(*stream, data);
}

}  // namespace
}  // namespace zelvo::vedudodi
