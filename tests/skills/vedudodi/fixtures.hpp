/*
 * Builds small ZIP packages and the WordprocessingML that goes into them, so a test can state a
 * whole document in a few strings.
 */
#pragma once
// Tiny Office packages built in the tests.

#include <map>
#include <string>

#include "core/zip_writer.hpp"
#include "support/temp_dir.hpp"

namespace zelvo::vedudodi::test {

inline void writeZip(const std::string& path, const std::vector<std::pair<std::string, std::string>>& parts) {
  ZipWriter z(1767225600);
  for (const auto& [name, content] : parts) (void)z.add(name, content);
  zelvo::test::writeText(path, *z.finish());
}

inline std::string wdoc(const std::string& body) {
  return "<?xml version=\"1.0\"?><w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\" "
         "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\"><w:body>" +
         body + "</w:body></w:document>";
}

// The text goes in unescaped: callers must escape it themselves, and may pass markup on purpose.
inline std::string para(const std::string& text) { return "<w:p><w:r><w:t>" + text + "</w:t></w:r></w:p>"; }

}  // namespace zelvo::vedudodi::test
