/*
 * Parses and prints IP addresses, names the non-public range an address falls in, and decides
 * whether it may be connected to. refusal asks nonPublicRange first and looks at the whitelist
 * only when that names a range. IPv6 forms that carry an IPv4 address are judged by the address
 * inside. Throughout, an empty string means there is no objection.
 */
#include "web_guard.hpp"

#include <cstdio>

#include "core/unicode.hpp"

namespace zelvo::gateway {

namespace {

// Accepts exactly four decimal parts. At most three digits are read per part, so v cannot
// overflow. A leading zero is refused because some parsers read "010" as octal 8 and would reach
// another address.
std::optional<std::array<uint8_t, 4>> parseV4(std::string_view s) {
  std::array<uint8_t, 4> out{};
  size_t part = 0, i = 0;
  while (part < 4) {
    size_t start = i;
    unsigned v = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9' && i - start < 3) v = v * 10 + unsigned(s[i++] - '0');
    if (i == start || v > 255 || (i - start > 1 && s[start] == '0')) return std::nullopt;
    out[part++] = static_cast<uint8_t>(v);
    if (part < 4) {
      if (i >= s.size() || s[i] != '.') return std::nullopt;
      ++i;
    }
  }
  if (i != s.size()) return std::nullopt;
  return out;
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Groups before "::" collect in head and those after it in tail; the zero bytes between them come
// from out's initial value. "2001:db8::1" gives two head groups and one tail group.
std::optional<std::array<uint8_t, 16>> parseV6(std::string_view s) {
  std::array<uint8_t, 16> out{};
  std::vector<uint16_t> head, tail;
  bool gap = false;
  size_t i = 0;
  if (s.starts_with("::")) {
    gap = true;
    i = 2;
  }
  std::optional<std::array<uint8_t, 4>> v4;
  while (i < s.size()) {
    auto& group = gap ? tail : head;
    // A trailing dotted quad fills the last 32 bits.
    size_t end = s.find(':', i);
    std::string_view piece = s.substr(i, end == std::string_view::npos ? std::string_view::npos : end - i);
    if (end == std::string_view::npos && piece.find('.') != std::string_view::npos) {
      v4 = parseV4(piece);
      if (!v4) return std::nullopt;
      i = s.size();
      break;
    }
    if (piece.empty() || piece.size() > 4) return std::nullopt;
    unsigned v = 0;
    for (char c : piece) {
      int d = hexDigit(c);
      if (d < 0) return std::nullopt;
      v = v * 16 + unsigned(d);
    }
    group.push_back(static_cast<uint16_t>(v));
    if (end == std::string_view::npos) {
      i = s.size();
      break;
    }
    i = end + 1;
    // A second colon right after a group opens the gap, which may occur once.
    if (i < s.size() && s[i] == ':') {
      if (gap) return std::nullopt;
      gap = true;
      ++i;
    } else if (i == s.size()) {
      return std::nullopt;  // a single trailing colon
    }
  }
  const size_t groups = head.size() + tail.size() + (v4 ? 2 : 0);
  // A dotted quad counts as two groups. With "::" at most seven may be written, so the gap stands
  // for at least one; without it there must be eight.
  if (gap ? groups > 7 : groups != 8) return std::nullopt;
  size_t at = 0;
  for (uint16_t g : head) {
    out[at++] = static_cast<uint8_t>(g >> 8);
    out[at++] = static_cast<uint8_t>(g);
  }
  // The tail is set against the end: one group starts at byte 14, or at byte 10 when a dotted quad
  // follows.
  at = 16 - 2 * tail.size() - (v4 ? 4 : 0);
  for (uint16_t g : tail) {
    out[at++] = static_cast<uint8_t>(g >> 8);
    out[at++] = static_cast<uint8_t>(g);
  }
  if (v4) std::copy(v4->begin(), v4->end(), out.begin() + 12);
  return out;
}

// The mask is XORed in: 0 copies the four bytes, 0xFF undoes an inverted address.
IpAddress v4At(const IpAddress& a, size_t offset, uint8_t mask = 0) {
  IpAddress v;
  for (size_t k = 0; k < 4; ++k) v.bytes[k] = a.bytes[offset + k] ^ mask;
  return v;
}

bool allZero(const IpAddress& a, size_t from, size_t to) {
  for (size_t k = from; k < to; ++k) {
    if (a.bytes[k]) return false;
  }
  return true;
}

bool inPrefix(const IpAddress& a, const IpAddress& base, int prefix) {
  if (a.v6 != base.v6) return false;
  for (int bit = 0; bit < prefix; ++bit) {
    const uint8_t m = static_cast<uint8_t>(0x80 >> (bit % 8));
    if ((a.bytes[bit / 8] & m) != (base.bytes[bit / 8] & m)) return false;
  }
  return true;
}

std::string v4Range(const IpAddress& a) {
  const uint8_t b0 = a.bytes[0], b1 = a.bytes[1];
  if (b0 == 0) return "unspecified";
  if (b0 == 127) return "loopback";
  // The mask 0xF0 covers 172.16 to 172.31. In the same way 0xC0 below covers 100.64 to 100.127,
  // and 0xFE covers 198.18 and 198.19.
  if (b0 == 10 || (b0 == 172 && (b1 & 0xF0) == 16) || (b0 == 192 && b1 == 168)) return "private";
  if (b0 == 169 && b1 == 254) return "link-local";
  if (b0 == 100 && (b1 & 0xC0) == 64) return "shared (CGNAT)";
  if (b0 == 198 && (b1 & 0xFE) == 18) return "benchmarking";
  if (b0 >= 224 && b0 <= 239) return "multicast";
  if (b0 == 255 && a.bytes[1] == 255 && a.bytes[2] == 255 && a.bytes[3] == 255) return "broadcast";
  if (b0 >= 240) return "reserved";
  return "";
}

std::string worse(std::string a, std::string b) { return a.empty() ? b : a; }

}  // namespace

std::optional<IpAddress> parseIpAddress(std::string_view text) {
  if (auto v4 = parseV4(text)) {
    IpAddress a;
    std::copy(v4->begin(), v4->end(), a.bytes.begin());
    return a;
  }
  if (text.find(':') == std::string_view::npos) return std::nullopt;
  auto v6 = parseV6(text);
  if (!v6) return std::nullopt;
  return IpAddress{true, *v6};
}

std::string ipAddressText(const IpAddress& a) {
  char buf[64];
  if (!a.v6) {
    std::snprintf(buf, sizeof buf, "%u.%u.%u.%u", a.bytes[0], a.bytes[1], a.bytes[2], a.bytes[3]);
    return buf;
  }
  // The longest run of zero groups (two or more) becomes "::".
  uint16_t g[8];
  for (int k = 0; k < 8; ++k) g[k] = static_cast<uint16_t>(a.bytes[2 * k] << 8 | a.bytes[2 * k + 1]);
  // Starting at 1 leaves a single zero group written out, and of equally long runs the first wins.
  // 2001:0:0:1:0:0:0:1 becomes "2001:0:0:1::1".
  int bestAt = -1, bestLen = 1;
  for (int k = 0; k < 8;) {
    int n = 0;
    while (k + n < 8 && g[k + n] == 0) ++n;
    if (n > bestLen) bestAt = k, bestLen = n;
    k += n ? n : 1;
  }
  std::string out;
  for (int k = 0; k < 8; ++k) {
    if (k == bestAt) {
      out += "::";
      // The loop's own ++k steps over the last group of the run.
      k += bestLen - 1;
      continue;
    }
    if (!out.empty() && out.back() != ':') out += ':';
    std::snprintf(buf, sizeof buf, "%x", g[k]);
    out += buf;
  }
  return out;
}

std::string nonPublicRange(const IpAddress& a) {
  if (!a.v6) return v4Range(a);
  const auto& b = a.bytes;
  if (allZero(a, 0, 16)) return "unspecified";
  if (allZero(a, 0, 15) && b[15] == 1) return "loopback";
  // IPv4-mapped (::ffff:0:0/96) and IPv4-compatible (::/96).
  if (allZero(a, 0, 10) && ((b[10] == 0xFF && b[11] == 0xFF) || (b[10] == 0 && b[11] == 0))) {
    return v4Range(v4At(a, 12));
  }
  // NAT64, the well-known prefix and the local-use one (64:ff9b::/96, 64:ff9b:1::/48).
  if (b[0] == 0x00 && b[1] == 0x64 && b[2] == 0xFF && b[3] == 0x9B) return v4Range(v4At(a, 12));
  if (b[0] == 0x20 && b[1] == 0x02) return v4Range(v4At(a, 2));  // 6to4
  if (b[0] == 0x20 && b[1] == 0x01 && b[2] == 0 && b[3] == 0) {
    // Teredo: the server's address, and the client's, stored inverted.
    return worse(v4Range(v4At(a, 12, 0xFF)), v4Range(v4At(a, 4)));
  }
  // Unlike the forms above, a public address inside does not settle it, because the prefix may be
  // local itself: fe80::5efe:808:808 goes on to "link-local".
  if ((b[8] == 0x00 || b[8] == 0x02) && b[9] == 0x00 && b[10] == 0x5E && b[11] == 0xFE) {
    if (std::string r = v4Range(v4At(a, 12)); !r.empty()) return r;  // ISATAP
  }
  if ((b[0] & 0xFE) == 0xFC) return "unique-local";
  if (b[0] == 0xFE && (b[1] & 0xC0) == 0x80) return "link-local";
  if (b[0] == 0xFE && (b[1] & 0xC0) == 0xC0) return "site-local";
  if (b[0] == 0xFF) return "multicast";
  return "";
}

bool isLocalhostName(std::string_view host) {
  std::string h = text::toLower(host);
  while (!h.empty() && h.back() == '.') h.pop_back();
  // The dot in the suffix matters: "a.localhost" matches, "mylocalhost" does not.
  return h == "localhost" || h.ends_with(".localhost");
}

// Entries that cannot be parsed go to ignored_ and the rest still apply. While reading, prefix is
// -1 for no slash and -2 for a malformed length.
NetworkGuard::NetworkGuard(const std::vector<std::string>& whitelist) {
  for (const std::string& raw : whitelist) {
    std::string_view entry = text::trimSpace(raw);
    if (entry.empty()) continue;
    std::string_view addr = entry;
    int prefix = -1;
    if (size_t slash = entry.find('/'); slash != std::string_view::npos) {
      addr = entry.substr(0, slash);
      std::string_view bits = entry.substr(slash + 1);
      prefix = 0;
      if (bits.empty() || bits.size() > 3) prefix = -2;
      for (char c : bits) {
        if (c < '0' || c > '9') prefix = -2;
        if (prefix >= 0) prefix = prefix * 10 + (c - '0');
      }
    }
    auto ip = parseIpAddress(addr);
    const int max = ip && ip->v6 ? 128 : 32;
    if (!ip || prefix == -2 || prefix > max) {
      ignored_.emplace_back(entry);
      continue;
    }
    allowed_.push_back(Range{*ip, prefix < 0 ? max : prefix});
  }
}

std::string NetworkGuard::refusal(const IpAddress& a) const {
  const std::string range = nonPublicRange(a);
  if (range.empty()) return "";
  for (const Range& r : allowed_) {
    if (inPrefix(a, r.base, r.prefix)) return "";
  }
  return "blocked private or local address " + ipAddressText(a) + " (" + range + ")";
}

}  // namespace zelvo::gateway
