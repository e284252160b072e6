#include "support/temp_dir.hpp"

#include <sys/stat.h>

#include <stdexcept>

#include "core/libc.hpp"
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

ScratchFile::ScratchFile(const std::string& content) : f_(platform::openFile(dir_ / "file", "w+b")) {
  if (!f_) throw std::runtime_error("cannot make a scratch file in " + dir_.path());
  if (!content.empty() && std::fwrite(content.data(), 1, content.size(), f_) != content.size()) {
    throw std::runtime_error("cannot write a scratch file");
  }
  std::rewind(f_);
}

ScratchFile::~ScratchFile() { std::fclose(f_); }

std::string ScratchFile::text() {
  std::fflush(f_);
  std::rewind(f_);
  std::string all;
  char buf[4096];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, f_)) > 0;) all.append(buf, n);
  std::fseek(f_, 0, SEEK_END);
  return all;
}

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
