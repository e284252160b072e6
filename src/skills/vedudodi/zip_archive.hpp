#pragma once
// Reading members of a ZIP package (DOCX, XLSX, PPTX) with bounds: a member or
// a whole document that inflates beyond its cap fails with a clear error
// instead of filling memory.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"

struct zip;

namespace zelvo::vedudodi {

class ZipArchive {
 public:
  static constexpr uint64_t kMaxPartBytes = 512ull << 20;
  static constexpr uint64_t kMaxDocumentBytes = 2ull << 30;

  static Result<ZipArchive> open(const std::string& path);
  ZipArchive(ZipArchive&&) noexcept;
  ZipArchive& operator=(ZipArchive&&) noexcept;
  ~ZipArchive();

  // Entry names in archive order (duplicates resolved to the later entry).
  const std::vector<std::string>& names() const { return names_; }
  bool has(std::string_view name) const { return index_.count(std::string(name)) != 0; }
  Result<std::string> read(std::string_view name);

 private:
  explicit ZipArchive(zip* z) : zip_(z) {}
  zip* zip_ = nullptr;
  std::vector<std::string> names_;
  std::map<std::string, uint64_t> index_;
  uint64_t inflated_ = 0;
};

}  // namespace zelvo::vedudodi
