#include "core/qr_code.hpp"

#include <algorithm>
#include <array>
#include <climits>
#include <cstdlib>

namespace zelvo::qr {

namespace {

// Per version 1..40 and level (Low, Medium, Quartile, High): error
// correction codewords in each block, and the number of blocks.
constexpr std::array<std::array<int8_t, 41>, 4> kEccPerBlock = {{
    {-1, 7,  10, 15, 20, 26, 18, 20, 24, 30, 18, 20, 24, 26, 30, 22, 24, 28, 30, 28, 28,
     28, 28, 30, 30, 26, 28, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30},
    {-1, 10, 16, 26, 18, 24, 16, 18, 22, 22, 26, 30, 22, 22, 24, 24, 28, 28, 26, 26, 26,
     26, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28},
    {-1, 13, 22, 18, 26, 18, 24, 18, 22, 20, 24, 28, 26, 24, 20, 30, 24, 28, 28, 26, 30,
     28, 30, 30, 30, 30, 28, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30},
    {-1, 17, 28, 22, 16, 22, 28, 26, 26, 24, 28, 24, 28, 22, 24, 24, 30, 28, 28, 26, 28,
     30, 24, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30},
}};
constexpr std::array<std::array<int8_t, 41>, 4> kBlocks = {{
    {-1, 1, 1, 1, 1, 1, 2, 2, 2, 2, 4,  4,  4,  4,  4,  6,  6,  6,  6,  7,  8,
     8,  9, 9, 10, 12, 12, 12, 13, 14, 15, 16, 17, 18, 19, 19, 20, 21, 22, 24, 25},
    {-1, 1,  1,  1,  2,  2,  4,  4,  4,  5,  5,  5,  8,  9,  9,  10, 10, 11, 13, 14, 16,
     17, 17, 18, 20, 21, 23, 25, 26, 28, 29, 31, 33, 35, 37, 38, 40, 43, 45, 47, 49},
    {-1, 1,  1,  2,  2,  4,  4,  6,  6,  8,  8,  8,  10, 12, 16, 12, 17, 16, 18, 21, 20,
     23, 23, 25, 27, 29, 34, 34, 35, 38, 40, 43, 45, 48, 51, 53, 56, 59, 62, 65, 68},
    {-1, 1,  1,  2,  4,  4,  4,  5,  6,  8,  8,  11, 11, 16, 16, 18, 16, 19, 21, 25, 25,
     25, 34, 30, 32, 35, 37, 40, 42, 45, 48, 51, 54, 57, 60, 63, 66, 70, 74, 77, 81},
}};

// The level's two bits in the format information.
constexpr int kFormatBits[4] = {1, 0, 3, 2};

// Modules left for data and error correction once the patterns are drawn.
int rawDataModules(int version) {
  int n = (16 * version + 128) * version + 64;
  if (version >= 2) {
    const int align = version / 7 + 2;
    n -= (25 * align - 10) * align - 55;
    if (version >= 7) n -= 36;
  }
  return n;
}

int dataCodewords(int version, Ecc ecc) {
  const int e = static_cast<int>(ecc);
  return rawDataModules(version) / 8 - kEccPerBlock[e][version] * kBlocks[e][version];
}

// GF(256) with the polynomial x^8 + x^4 + x^3 + x^2 + 1.
uint8_t gfMul(uint8_t a, uint8_t b) {
  int r = 0;
  for (int i = 7; i >= 0; --i) {
    r = (r << 1) ^ ((r >> 7) * 0x11d);
    r ^= ((b >> i) & 1) * a;
  }
  return static_cast<uint8_t>(r);
}

// The generator of degree n without its leading 1, highest power first.
std::vector<uint8_t> rsGenerator(int n) {
  std::vector<uint8_t> g(static_cast<size_t>(n), 0);
  g.back() = 1;
  uint8_t root = 1;
  for (int i = 0; i < n; ++i) {
    for (size_t j = 0; j < g.size(); ++j) {
      g[j] = gfMul(g[j], root);
      if (j + 1 < g.size()) g[j] ^= g[j + 1];
    }
    root = gfMul(root, 2);
  }
  return g;
}

std::vector<uint8_t> rsRemainder(const std::vector<uint8_t>& data, const std::vector<uint8_t>& gen) {
  std::vector<uint8_t> r(gen.size(), 0);
  for (uint8_t b : data) {
    const uint8_t factor = b ^ r.front();
    r.erase(r.begin());
    r.push_back(0);
    for (size_t j = 0; j < r.size(); ++j) r[j] ^= gfMul(gen[j], factor);
  }
  return r;
}

class Grid {
 public:
  explicit Grid(int version) : version_(version), size_(17 + 4 * version) {
    dark_.assign(static_cast<size_t>(size_) * size_, 0);
    fixed_.assign(dark_.size(), 0);
  }
  int size() const { return size_; }
  bool dark(int x, int y) const { return dark_[idx(x, y)] != 0; }
  bool fixed(int x, int y) const { return fixed_[idx(x, y)] != 0; }
  void set(int x, int y, bool d) {
    dark_[idx(x, y)] = d;
    fixed_[idx(x, y)] = 1;
  }
  void flip(int x, int y) { dark_[idx(x, y)] ^= 1; }
  void place(int x, int y, bool d) { dark_[idx(x, y)] = d; }
  std::vector<uint8_t> take() { return std::move(dark_); }

  void drawPatterns() {
    for (int i = 0; i < size_; ++i) {  // timing
      set(6, i, i % 2 == 0);
      set(i, 6, i % 2 == 0);
    }
    finder(3, 3);
    finder(size_ - 4, 3);
    finder(3, size_ - 4);
    const std::vector<int> at = alignmentPositions();
    for (size_t i = 0; i < at.size(); ++i) {
      for (size_t j = 0; j < at.size(); ++j) {
        const bool corner = (i == 0 && j == 0) || (i == 0 && j + 1 == at.size()) || (i + 1 == at.size() && j == 0);
        if (!corner) alignment(at[i], at[j]);
      }
    }
    format(Ecc::Low, 0);  // reserves the areas; drawn for real after masking
    versionInfo();
  }

  // The 15 format bits, twice, and the module that is always dark.
  void format(Ecc ecc, int mask) {
    const int data = kFormatBits[static_cast<int>(ecc)] << 3 | mask;
    int rem = data;
    for (int i = 0; i < 10; ++i) rem = (rem << 1) ^ ((rem >> 9) * 0x537);
    const int bits = (data << 10 | rem) ^ 0x5412;
    auto bit = [&](int i) { return ((bits >> i) & 1) != 0; };
    for (int i = 0; i <= 5; ++i) set(8, i, bit(i));
    set(8, 7, bit(6));
    set(8, 8, bit(7));
    set(7, 8, bit(8));
    for (int i = 9; i < 15; ++i) set(14 - i, 8, bit(i));
    for (int i = 0; i < 8; ++i) set(size_ - 1 - i, 8, bit(i));
    for (int i = 8; i < 15; ++i) set(8, size_ - 15 + i, bit(i));
    set(8, size_ - 8, true);
  }

  // The codewords in the zigzag order, two columns at a time from the right.
  void placeData(const std::vector<uint8_t>& words) {
    size_t i = 0;
    const size_t bits = words.size() * 8;
    for (int right = size_ - 1; right >= 1; right -= 2) {
      if (right == 6) right = 5;
      for (int vert = 0; vert < size_; ++vert) {
        for (int j = 0; j < 2; ++j) {
          const int x = right - j;
          const bool upward = ((right + 1) & 2) == 0;
          const int y = upward ? size_ - 1 - vert : vert;
          if (fixed(x, y) || i >= bits) continue;
          place(x, y, ((words[i >> 3] >> (7 - (i & 7))) & 1) != 0);
          ++i;
        }
      }
    }
  }

  void applyMask(int mask) {
    for (int y = 0; y < size_; ++y) {
      for (int x = 0; x < size_; ++x) {
        if (fixed(x, y)) continue;
        bool invert = false;
        switch (mask) {
          case 0: invert = (x + y) % 2 == 0; break;
          case 1: invert = y % 2 == 0; break;
          case 2: invert = x % 3 == 0; break;
          case 3: invert = (x + y) % 3 == 0; break;
          case 4: invert = (x / 3 + y / 2) % 2 == 0; break;
          case 5: invert = x * y % 2 + x * y % 3 == 0; break;
          case 6: invert = (x * y % 2 + x * y % 3) % 2 == 0; break;
          default: invert = ((x + y) % 2 + x * y % 3) % 2 == 0; break;
        }
        if (invert) flip(x, y);
      }
    }
  }

  // The standard's penalty: runs, 2×2 blocks, finder look-alikes, balance.
  long penalty() const {
    long p = 0;
    for (int pass = 0; pass < 2; ++pass) {
      for (int a = 0; a < size_; ++a) {
        int run = 0;
        bool last = false;
        std::vector<bool> line(static_cast<size_t>(size_));
        for (int b = 0; b < size_; ++b) {
          const bool d = pass == 0 ? dark(b, a) : dark(a, b);
          line[static_cast<size_t>(b)] = d;
          if (b > 0 && d == last) {
            ++run;
            if (run == 5) p += 3;
            else if (run > 5) ++p;
          } else {
            run = 1;
          }
          last = d;
        }
        p += 40 * finderLike(line);
      }
    }
    for (int y = 0; y + 1 < size_; ++y) {
      for (int x = 0; x + 1 < size_; ++x) {
        const bool d = dark(x, y);
        if (d == dark(x + 1, y) && d == dark(x, y + 1) && d == dark(x + 1, y + 1)) p += 3;
      }
    }
    long darkCount = 0;
    for (int y = 0; y < size_; ++y) {
      for (int x = 0; x < size_; ++x) darkCount += dark(x, y);
    }
    const long total = static_cast<long>(size_) * size_;
    const long k = (std::labs(darkCount * 20 - total * 10) + total - 1) / total - 1;
    return p + std::max(0L, k) * 10;
  }

 private:
  size_t idx(int x, int y) const { return static_cast<size_t>(y) * size_ + x; }

  void finder(int cx, int cy) {
    for (int dy = -4; dy <= 4; ++dy) {
      for (int dx = -4; dx <= 4; ++dx) {
        const int x = cx + dx, y = cy + dy;
        if (x < 0 || y < 0 || x >= size_ || y >= size_) continue;
        const int d = std::max(std::abs(dx), std::abs(dy));
        set(x, y, d != 2 && d != 4);
      }
    }
  }

  void alignment(int cx, int cy) {
    for (int dy = -2; dy <= 2; ++dy) {
      for (int dx = -2; dx <= 2; ++dx) set(cx + dx, cy + dy, std::max(std::abs(dx), std::abs(dy)) != 1);
    }
  }

  std::vector<int> alignmentPositions() const {
    if (version_ == 1) return {};
    const int n = version_ / 7 + 2;
    const int step = version_ == 32 ? 26 : (version_ * 4 + n * 2 + 1) / (n * 2 - 2) * 2;
    std::vector<int> at(static_cast<size_t>(n));
    at[0] = 6;
    for (int i = n - 1, pos = size_ - 7; i >= 1; --i, pos -= step) at[static_cast<size_t>(i)] = pos;
    return at;
  }

  void versionInfo() {
    if (version_ < 7) return;
    int rem = version_;
    for (int i = 0; i < 12; ++i) rem = (rem << 1) ^ ((rem >> 11) * 0x1f25);
    const long bits = static_cast<long>(version_) << 12 | rem;
    for (int i = 0; i < 18; ++i) {
      const bool d = ((bits >> i) & 1) != 0;
      const int a = size_ - 11 + i % 3, b = i / 3;
      set(a, b, d);
      set(b, a, d);
    }
  }

  // Dark-light-dark-dark-dark-light-dark with four light modules on a side.
  static int finderLike(const std::vector<bool>& line) {
    int found = 0;
    const int n = static_cast<int>(line.size());
    auto lightAt = [&](int i) { return i < 0 || i >= n || !line[static_cast<size_t>(i)]; };
    for (int i = 0; i + 7 <= n; ++i) {
      static constexpr bool kPattern[7] = {true, false, true, true, true, false, true};
      bool match = true;
      for (int j = 0; j < 7 && match; ++j) match = line[static_cast<size_t>(i + j)] == kPattern[j];
      if (!match) continue;
      bool before = true, after = true;
      for (int j = 1; j <= 4; ++j) {
        before = before && lightAt(i - j);
        after = after && lightAt(i + 6 + j);
      }
      if (before || after) ++found;
    }
    return found;
  }

  int version_, size_;
  std::vector<uint8_t> dark_, fixed_;
};

}  // namespace

Result<Code> encode(std::string_view data, Ecc ecc) {
  int version = 0;
  for (int v = 1; v <= 40; ++v) {
    const int countBits = v <= 9 ? 8 : 16;
    if (4 + countBits + static_cast<long>(data.size()) * 8 <= dataCodewords(v, ecc) * 8L) {
      version = v;
      break;
    }
  }
  if (!version) return Error("too long for a QR code: " + std::to_string(data.size()) + " bytes");
  // Byte mode: the mode, the length, the bytes, a terminator, then padding.
  const int capacity = dataCodewords(version, ecc);
  std::vector<uint8_t> words;
  uint32_t acc = 0;
  int pending = 0;
  auto put = [&](uint32_t value, int bits) {
    for (int i = bits - 1; i >= 0; --i) {
      acc = acc << 1 | ((value >> i) & 1);
      if (++pending == 8) {
        words.push_back(static_cast<uint8_t>(acc));
        acc = 0;
        pending = 0;
      }
    }
  };
  put(4, 4);
  put(static_cast<uint32_t>(data.size()), version <= 9 ? 8 : 16);
  for (unsigned char c : data) put(c, 8);
  const int used = static_cast<int>(words.size()) * 8 + pending;
  put(0, std::min(4, capacity * 8 - used));
  if (pending) put(0, 8 - pending);
  for (uint8_t pad = 0xec; static_cast<int>(words.size()) < capacity; pad ^= 0xec ^ 0x11) words.push_back(pad);

  // Blocks, each with its error correction, then interleaved.
  const int e = static_cast<int>(ecc);
  const int blocks = kBlocks[e][version], eccLen = kEccPerBlock[e][version];
  const int total = rawDataModules(version) / 8;
  const int shortBlocks = blocks - total % blocks, shortLen = total / blocks - eccLen;
  const std::vector<uint8_t> gen = rsGenerator(eccLen);
  std::vector<std::vector<uint8_t>> dataParts, eccParts;
  for (int b = 0, at = 0; b < blocks; ++b) {
    const int len = shortLen + (b < shortBlocks ? 0 : 1);
    dataParts.emplace_back(words.begin() + at, words.begin() + at + len);
    eccParts.push_back(rsRemainder(dataParts.back(), gen));
    at += len;
  }
  std::vector<uint8_t> all;
  for (int i = 0; i <= shortLen; ++i) {
    for (const auto& d : dataParts) {
      if (i < static_cast<int>(d.size())) all.push_back(d[static_cast<size_t>(i)]);
    }
  }
  for (int i = 0; i < eccLen; ++i) {
    for (const auto& c : eccParts) all.push_back(c[static_cast<size_t>(i)]);
  }

  Grid grid(version);
  grid.drawPatterns();
  grid.placeData(all);
  int best = 0;
  long bestPenalty = LONG_MAX;
  for (int mask = 0; mask < 8; ++mask) {
    grid.applyMask(mask);
    grid.format(ecc, mask);
    const long p = grid.penalty();
    if (p < bestPenalty) {
      bestPenalty = p;
      best = mask;
    }
    grid.applyMask(mask);  // the same mask again undoes it
  }
  grid.applyMask(best);
  grid.format(ecc, best);
  Code code;
  code.version = version;
  code.size = grid.size();
  code.modules = grid.take();
  return code;
}

std::string halfBlocks(const Code& code, int quiet) {
  const int from = -quiet, to = code.size + quiet;
  auto light = [&](int x, int y) { return x < 0 || y < 0 || x >= code.size || y >= code.size || !code.dark(x, y); };
  std::string out;
  for (int y = from; y < to; y += 2) {
    for (int x = from; x < to; ++x) {
      const bool top = light(x, y), bottom = y + 1 < to && light(x, y + 1);
      out += top && bottom ? "█" : top ? "▀" : bottom ? "▄" : " ";
    }
    out += '\n';
  }
  return out;
}

}  // namespace zelvo::qr
