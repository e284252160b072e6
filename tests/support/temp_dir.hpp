#pragma once
#include <cstdio>
#include <string>

namespace zelvo::test {

// A fresh directory under the system's temporary directory, removed with
// everything in it when the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& rel) const { return path_ + "/" + rel; }

 private:
  std::string path_;
};

// A file in a folder of the test's own, open for reading and writing: what a
// command prints to it, or what it reads from it as its standard input.
// Closed and removed with the object.
class ScratchFile {
 public:
  explicit ScratchFile(const std::string& content = "");
  ~ScratchFile();
  ScratchFile(const ScratchFile&) = delete;
  ScratchFile& operator=(const ScratchFile&) = delete;
  operator std::FILE*() const { return f_; }
  // Everything in the file; reading and writing go on at its end.
  std::string text();

 private:
  TempDir dir_;
  std::FILE* f_;
};

void writeText(const std::string& path, const std::string& text);
std::string readText(const std::string& path);
unsigned fileMode(const std::string& path);

}  // namespace zelvo::test
