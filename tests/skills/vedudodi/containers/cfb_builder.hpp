/*
 * Lays out the sectors in memory first and puts the header in front last, because the header names
 * the sectors where the directory and the mini FAT ended up. The order of the add calls sets the
 * order in the directory and in the file. Since chains is never cleared, build is meant to be
 * called once per builder. setFat then alters a single link in the finished bytes.
 */
#pragma once
// Builds small compound files for the tests: a FAT, a flat directory under
// the root, streams below the cutoff in the mini stream, the rest in sectors.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace zelvo::vedudodi::test {

struct CFBOptions {
  int sectorShift = 9;
  // A stream of exactly this size already goes into regular sectors.
  uint32_t miniCutoff = 4096;
  // When false, the small streams are still written, but the header reports no mini FAT.
  bool writeMiniFat = true;
};

class CFBBuilder {
 public:
  explicit CFBBuilder(CFBOptions o = {}) : o_(o), ss_(size_t{1} << o.sectorShift) {}
  void add(std::string name, std::string data) { streams_.emplace_back(std::move(name), std::move(data)); }

  // Sector numbers of each regular stream's chain, for tests that damage it.
  std::vector<std::vector<uint32_t>> chains;
  uint32_t fatSector = 0;

  std::string build() {
    std::vector<uint32_t> fat;
    std::vector<std::string> sectors;
    // Splits bytes into zero-padded sectors, links them in the FAT and returns the first number.
    // Both vectors grow together, so fat[i] describes sectors[i]. Empty input takes no sector,
    // records no chain and returns the end mark.
    auto alloc = [&](const std::string& bytes) -> uint32_t {
      if (bytes.empty()) return 0xFFFFFFFE;
      size_t n = (bytes.size() + ss_ - 1) / ss_;
      uint32_t first = static_cast<uint32_t>(sectors.size());
      std::vector<uint32_t> chain;
      for (size_t k = 0; k < n; ++k) {
        std::string s = bytes.substr(k * ss_, ss_);
        s.resize(ss_, '\0');
        sectors.push_back(s);
        uint32_t id = first + static_cast<uint32_t>(k);
        chain.push_back(id);
        // Three sectors from 5 on get the entries 6, 7 and the end mark.
        fat.push_back(k + 1 < n ? id + 1 : 0xFFFFFFFE);
      }
      // Mini FAT and mini stream chains are recorded here too, before the regular streams, and the
      // directory comes last.
      chains.push_back(chain);
      return first;
    };
    // Sector 0 is the FAT (filled in at the end).
    sectors.emplace_back(ss_, '\0');
    // Marks sector 0 as part of the FAT itself and keeps the indexes in step.
    fat.push_back(0xFFFFFFFD);
    // Mini stream and mini FAT for the small streams.
    std::string mini, miniFat;
    std::vector<std::pair<uint32_t, uint64_t>> placed;  // start, size
    for (auto& [name, data] : streams_) {
      if (data.size() < o_.miniCutoff) {
        // Padding keeps the mini stream a multiple of 64, so the division is exact.
        uint32_t first = static_cast<uint32_t>(mini.size() / 64);
        size_t n = (data.size() + 63) / 64;
        for (size_t k = 0; k < n; ++k) {
          uint32_t next = k + 1 < n ? first + static_cast<uint32_t>(k) + 1 : 0xFFFFFFFE;
          for (int b = 0; b < 4; ++b) miniFat += static_cast<char>((next >> (8 * b)) & 0xFF);
        }
        std::string padded = data;
        padded.resize(n * 64, '\0');
        mini += padded;
        placed.push_back({data.empty() ? 0xFFFFFFFE : first, data.size()});
      } else {
        // The placeholder is replaced once the mini stream has its sectors.
        placed.push_back({0xFFFFFFFF, data.size()});  // allocated below
      }
    }
    uint32_t miniFatStart = o_.writeMiniFat && !miniFat.empty() ? alloc(miniFat) : 0xFFFFFFFE;
    uint32_t miniFatCount = o_.writeMiniFat ? static_cast<uint32_t>((miniFat.size() + ss_ - 1) / ss_) : 0;
    // The root entry's start and size locate the mini stream.
    uint32_t rootStart = alloc(mini);
    for (size_t k = 0; k < streams_.size(); ++k) {
      if (placed[k].first == 0xFFFFFFFF) placed[k].first = alloc(streams_[k].second);
    }
    // Directory: root, then one entry per stream.
    std::string dir;
    // Appends a 128-byte entry. Each character gets a zero high byte, so names must be ASCII, and
    // at most 31 long to fit the 64-byte field.
    auto entry = [&](const std::string& name, uint8_t type, uint32_t start, uint64_t size) {
      std::string e(128, '\0');
      size_t i = 0;
      for (char c : name) {
        e[i++] = c;
        e[i++] = 0;
      }
      // Counts bytes with the terminator: "1Table" gives 14.
      uint16_t len = static_cast<uint16_t>(name.size() * 2 + 2);
      e[64] = static_cast<char>(len & 0xFF);
      e[65] = static_cast<char>(len >> 8);
      e[66] = static_cast<char>(type);
      for (int b = 0; b < 4; ++b) e[116 + b] = static_cast<char>((start >> (8 * b)) & 0xFF);
      for (int b = 0; b < 8; ++b) e[120 + b] = static_cast<char>((size >> (8 * b)) & 0xFF);
      dir += e;
    };
    entry("Root Entry", 5, rootStart, mini.size());
    for (size_t k = 0; k < streams_.size(); ++k) entry(streams_[k].first, 2, placed[k].first, placed[k].second);
    uint32_t dirStart = alloc(dir);
    // FAT into sector 0 (one sector of FAT is enough for these files).
    fat.resize(ss_ / 4, 0xFFFFFFFF);
    // Unused entries were filled with the free mark. A 512-byte sector holds 128 entries, which
    // limits how many sectors a file can have.
    for (size_t k = 0; k < fat.size(); ++k) {
      for (int b = 0; b < 4; ++b) sectors[0][4 * k + b] = static_cast<char>((fat[k] >> (8 * b)) & 0xFF);
    }
    std::string header(512, '\0');
    const char sig[] = "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1";
    header.replace(0, 8, sig, 8);
    auto put16 = [&](size_t off, uint16_t v) {
      header[off] = static_cast<char>(v & 0xFF);
      header[off + 1] = static_cast<char>(v >> 8);
    };
    auto put32 = [&](size_t off, uint32_t v) {
      for (int b = 0; b < 4; ++b) header[off + b] = static_cast<char>((v >> (8 * b)) & 0xFF);
    };
    put16(24, 0x3E);
    // Major version 4 goes with 4096-byte sectors, 3 with 512.
    put16(26, o_.sectorShift == 12 ? 4 : 3);
    put16(28, 0xFFFE);
    put16(30, static_cast<uint16_t>(o_.sectorShift));
    put16(32, 6);
    put32(44, 1);
    put32(48, dirStart);
    put32(56, o_.miniCutoff);
    put32(60, miniFatStart);
    put32(64, miniFatCount);
    put32(68, 0xFFFFFFFE);
    put32(72, 0);
    // The first FAT location is sector 0, and the other 108 slots are marked free.
    put32(76, 0);
    for (int k = 1; k < 109; ++k) put32(76 + 4 * k, 0xFFFFFFFF);
    // The header takes a whole sector, so sector n starts at (n + 1) times the sector size.
    header.resize(ss_, '\0');
    std::string out = header;
    for (auto& s : sectors) out += s;
    return out;
  }

 private:
  CFBOptions o_;
  size_t ss_;
  std::vector<std::pair<std::string, std::string>> streams_;
};

// Sets FAT entry n (in sector 0) of a built file to next.
inline void setFat(std::string& file, size_t sectorSize, uint32_t n, uint32_t next) {
  // One sector size skips the header and lands on the FAT.
  size_t off = sectorSize + 4 * n;
  for (int b = 0; b < 4; ++b) file[off + b] = static_cast<char>((next >> (8 * b)) & 0xFF);
}

}  // namespace zelvo::vedudodi::test
