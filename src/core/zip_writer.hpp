#pragma once
// Writes a ZIP archive in memory: Deflate entries, one modification time for
// all, in the order they are added.

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"

namespace zelvo {

class ZipWriter {
 public:
  // mtime is written as the DOS time of its UTC calendar fields and, exactly,
  // as an extended-timestamp field.
  explicit ZipWriter(std::time_t mtime) : mtime_(mtime) {}

  // unixMode: the file type and permission bits recorded for the entry
  // (a regular rw-r--r-- file unless given).
  Status add(std::string_view name, std::string_view content, uint32_t unixMode = 0100644);
  // The archive bytes with the central directory; the writer is spent.
  Result<std::string> finish();

 private:
  struct Entry {
    std::string name;
    uint32_t crc, compressedSize, size, offset, mode;
  };
  std::time_t mtime_;
  std::string out_;
  std::vector<Entry> entries_;
};

}  // namespace zelvo
