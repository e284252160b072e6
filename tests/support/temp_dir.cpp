/*
 * Gives tests a directory that lives as long as its TempDir, plus helpers that write, read and
 * stat files; failed creation or writing throws.
 */
#include "support/temp_dir.hpp"

#include <sys/stat.h>

#include <stdexcept>

#include "core/path.hpp"
#include "platform/fs.hpp"

namespace zelvo::test {

// Through the platform layer, so that Chinese names work on Windows too.
TempDir::TempDir() {
  auto made = fs::makeTempDir("zelvo-test-");
  if (!made) throw std::runtime_error(made.error().message());
  path_ = *made;
}

TempDir::~TempDir() { (void)fs::removeAll(path_); }

void writeText(const std::string& path, const std::string& text) {
  if (!fs::mkdirAll(zelvo::path::dir(path)) || !fs::writeFileAtomic(path, text, 0644)) {
    throw std::runtime_error("cannot write " + path);
  }
}

// A file that cannot be read gives the same empty text as an empty one.
std::string readText(const std::string& path) { return fs::readFile(path).value_or(""); }

unsigned fileMode(const std::string& path) {
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) return 0;
  // Drops the file type bits: 0100644 becomes 0644.
  return st.st_mode & 07777;
}

}  // namespace zelvo::test
