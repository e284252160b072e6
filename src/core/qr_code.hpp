#pragma once
// QR codes (byte mode, any version): for showing a sign-in link where a
// phone can scan it, in a terminal or a log on the page.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"

namespace zelvo::qr {

enum class Ecc { Low, Medium, Quartile, High };

struct Code {
  int version = 0;
  int size = 0;                  // modules per side, 17 + 4 × version
  std::vector<uint8_t> modules;  // row by row, 1 = dark
  bool dark(int x, int y) const { return modules[static_cast<size_t>(y) * size + x] != 0; }
};

// The smallest code that holds data at the level; too long is an error.
Result<Code> encode(std::string_view data, Ecc ecc = Ecc::Medium);

// Two rows of modules per line in half blocks, light modules drawn (a
// terminal shows them light on its dark ground), with `quiet` light modules
// around the code.
std::string halfBlocks(const Code& code, int quiet = 1);

}  // namespace zelvo::qr
