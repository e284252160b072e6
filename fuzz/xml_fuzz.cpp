// The lenient XML reader on arbitrary bytes.

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "skills/vedudodi/containers/xml_tree.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view s(reinterpret_cast<const char*>(data), size);
  auto tree = zelvo::vedudodi::parseXMLTree(s);
  if (tree) {
    size_t n = 0;
    zelvo::vedudodi::walkNodes(&*tree, [&](const zelvo::vedudodi::XmlNode&) { return ++n < 1000000; });
  }
  // The scanner over the whole text and over the same text fed in pieces
  // (their size from the first byte) must give the same tokens.
  using zelvo::vedudodi::XmlScanner;
  const size_t piece = size ? 1 + data[0] % 97 : 1;
  size_t at = 0;
  XmlScanner whole(s);
  XmlScanner streamed(
      [&](char* buf, size_t cap) -> zelvo::Result<size_t> {
        const size_t n = std::min({cap, piece, s.size() - at});
        if (n) std::memcpy(buf, s.data() + at, n);
        at += n;
        return n;
      },
      piece);
  XmlScanner::Token a, b;
  for (int i = 0; i < 100000; ++i) {
    auto sa = whole.next(a);
    auto sb = streamed.next(b);
    if (static_cast<bool>(sa) != static_cast<bool>(sb)) std::abort();
    if (!sa) {
      if (sa.error().message() != sb.error().message()) std::abort();
      break;
    }
    if (a.kind != b.kind || a.name != b.name || a.text != b.text || a.attrs != b.attrs || a.closes != b.closes) {
      std::abort();
    }
    if (a.kind == XmlScanner::Kind::Eof) break;
  }
  return 0;
}
