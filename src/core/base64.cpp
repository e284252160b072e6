/*
 * Converts bytes to padded base64 text and back, using the standard alphabet. The encoder writes
 * no line breaks, while the decoder skips them and rejects anything else outside the alphabet with
 * the position of the offending byte. Both work in groups of four characters for three bytes and
 * treat the shorter last group separately.
 */
#include "core/base64.hpp"

namespace zelvo {

namespace {
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The inverse of kAlphabet; -1 marks a character outside it, '=' included.
int value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}
}  // namespace

Result<std::string> decodeBase64(std::string_view in) {
  auto illegal = [](size_t at) {
    return Error("illegal base64 data at input byte " + std::to_string(at), ErrorKind::Invalid);
  };
  std::string out;
  out.reserve(in.size() / 4 * 3);
  int quad[4];
  // Input positions are kept because skipped line breaks make them differ from a simple count.
  size_t pos[4];
  int n = 0;
  size_t i = 0;
  for (; i < in.size(); ++i) {
    char c = in[i];
    if (c == '\r' || c == '\n') continue;
    if (c == '=') break;
    int v = value(c);
    if (v < 0) return illegal(i);
    pos[n] = i;
    quad[n++] = v;
    if (n == 4) {
      // Four 6-bit values become three bytes: "TWFu" is 19, 22, 5, 46 and gives "Man".
      out += static_cast<char>((quad[0] << 2) | (quad[1] >> 4));
      out += static_cast<char>(((quad[1] & 0xF) << 4) | (quad[2] >> 2));
      out += static_cast<char>(((quad[2] & 0x3) << 6) | quad[3]);
      n = 0;
    }
  }
  if (i == in.size()) {
    // Input without padding must end on a full group. A lone last character is reported at its own
    // position, two or three at the end of the input.
    if (n != 0) return illegal(n == 1 ? pos[0] : in.size());
    return out;
  }
  // Padding: "xx==" or "xxx=", then nothing but line breaks.
  if (n < 2) return illegal(i);
  size_t need = n == 2 ? 2 : 1;
  size_t seen = 0;
  for (; i < in.size(); ++i) {
    char c = in[i];
    if (c == '\r' || c == '\n') continue;
    // Rejects a surplus '=' as well as data after the padding.
    if (c != '=' || seen == need) return illegal(i);
    ++seen;
  }
  if (seen != need) return illegal(in.size());
  // Two characters yield one byte and three yield two; the spare low bits are dropped.
  out += static_cast<char>((quad[0] << 2) | (quad[1] >> 4));
  if (n == 3) out += static_cast<char>(((quad[1] & 0xF) << 4) | (quad[2] >> 2));
  return out;
}

std::string encodeBase64(std::string_view in) {
  std::string out;
  // Rounds up to whole groups: 4 input bytes need 8 characters.
  out.reserve((in.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= in.size(); i += 3) {
    // The casts keep bytes from 0x80 up from turning negative and spilling into the other bits.
    unsigned v = (static_cast<unsigned char>(in[i]) << 16) | (static_cast<unsigned char>(in[i + 1]) << 8) |
                 static_cast<unsigned char>(in[i + 2]);
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  if (i < in.size()) {
    // One or two bytes remain, with zero bits filling the gap: "M" becomes "TQ==" and "Ma" becomes
    // "TWE=".
    unsigned v = static_cast<unsigned char>(in[i]) << 16;
    if (i + 1 < in.size()) v |= static_cast<unsigned char>(in[i + 1]) << 8;
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += i + 1 < in.size() ? kAlphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

}  // namespace zelvo
