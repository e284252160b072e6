// The lenient XML reader on arbitrary bytes.

#include <cstdint>
#include <string_view>

#include "skills/vedudodi/xml_tree.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view s(reinterpret_cast<const char*>(data), size);
  auto tree = zelvo::vedudodi::parseXMLTree(s);
  if (tree) {
    size_t n = 0;
    zelvo::vedudodi::walkNodes(&*tree, [&](const zelvo::vedudodi::XmlNode&) { return ++n < 1000000; });
  }
  zelvo::vedudodi::XmlScanner sc(s);
  zelvo::vedudodi::XmlScanner::Token tok;
  for (int i = 0; i < 100000; ++i) {
    if (!sc.next(tok) || tok.kind == zelvo::vedudodi::XmlScanner::Kind::Eof) break;
  }
  return 0;
}
