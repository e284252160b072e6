#pragma once
// Reading members of a ZIP package (DOCX, XLSX, PPTX) with bounds: every
// offset and length is checked, and a member or a whole document that
// inflates beyond its cap fails with a clear error instead of filling memory.

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "platform/fs.hpp"

namespace zelvo::vedudodi {

// The digits that end a part's file name before ".xml" ("12" for
// "ppt/slides/slide12.xml"); empty when there are none.
std::string trailingPartDigits(std::string_view name);

// One member inflated piece by piece, with the caps and the checksum of a
// whole read. It refers to its archive, which must outlive it.
class ZipEntryStream {
 public:
  ~ZipEntryStream();
  ZipEntryStream(const ZipEntryStream&) = delete;
  ZipEntryStream& operator=(const ZipEntryStream&) = delete;
  // Up to cap bytes into buf; 0 at the end, once the checksum matched.
  Result<size_t> read(char* buf, size_t cap);
  uint64_t size() const { return expected_; }  // as the directory says

 private:
  friend class ZipArchive;
  ZipEntryStream() = default;
  std::string_view packed_;
  bool stored_ = false, started_ = false, done_ = false;
  void* z_ = nullptr;  // z_stream
  uint32_t crc_ = 0, wantCrc_ = 0;
  uint64_t produced_ = 0, expected_ = 0;
  std::atomic<uint64_t>* documentTotal_ = nullptr;
  const fs::MappedFile* mapped_ = nullptr;  // to let go of input already inflated
  size_t released_ = 0;
};

class ZipArchive {
 public:
  static constexpr uint64_t kMaxPartBytes = 512ull << 20;
  static constexpr uint64_t kMaxDocumentBytes = 2ull << 30;
  // Parts read whole into a tree (styles, numbering, relationships, slides).
  static constexpr uint64_t kMaxTreePartBytes = 64ull << 20;

  static Result<ZipArchive> open(const std::string& path);
  // An archive held in memory (tests, fuzzing).
  static Result<ZipArchive> fromBytes(std::string bytes);

  // Entry names in archive order (a later entry of the same name replaces an
  // earlier one but keeps the earlier place).
  const std::vector<std::string>& names() const { return names_; }
  bool has(std::string_view name) const { return entries_.count(std::string(name)) != 0; }
  // A member whole; past limit bytes inflated, an error.
  Result<std::string> read(std::string_view name, uint64_t limit = kMaxPartBytes);
  // A member to inflate as it is consumed (parts too large to hold whole).
  // Streams of one archive may be read on different threads.
  Result<std::unique_ptr<ZipEntryStream>> openEntry(std::string_view name) const;

  // What the archive says about an entry beyond its bytes (Unix archivers
  // store the file type and mode in the upper half of the attributes).
  struct EntryKind {
    bool directory = false, symlink = false;
    uint32_t mode = 0;  // permission bits; 0 when the archiver stored none
  };
  EntryKind kind(std::string_view name) const;

 private:
  static Result<ZipArchive> parse(ZipArchive a, std::shared_ptr<const fs::MappedFile> mapped);
  struct Entry {
    uint16_t flags = 0, method = 0, madeBy = 0;
    uint32_t crc = 0, attributes = 0;
    uint64_t compressedSize = 0, size = 0, localOffset = 0;
  };
  std::string owned_;              // an archive read into memory
  std::shared_ptr<const fs::MappedFile> mapping_;  // or a file mapped read-only
  std::string_view data_;
  std::vector<std::string> names_;
  std::map<std::string, Entry> entries_;
  // Bytes inflated from the whole archive, shared by its streams.
  std::shared_ptr<std::atomic<uint64_t>> inflated_ = std::make_shared<std::atomic<uint64_t>>(0);
};

}  // namespace zelvo::vedudodi
