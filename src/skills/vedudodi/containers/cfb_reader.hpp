#pragma once
// A read-only, in-memory reader of compound files (the container of legacy
// Word, Excel and PowerPoint files). Every sector number, length and chain is
// checked before use; chains that loop end with an error.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"

namespace zelvo::vedudodi {

inline constexpr std::string_view kCFBSignature = "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1";

struct CFBEntry {
  std::string name;
  uint8_t objectType = 0;  // 5: root storage
  uint32_t startSector = 0;
  uint64_t streamSize = 0;
};

class CFBReader {
 public:
  // The reader refers to data, which must outlive it.
  static Result<CFBReader> open(std::string_view data);
  // A stream by name, compared without regard to case.
  Result<std::string> readStream(std::string_view name) const;
  // The same without a copy where the stream's sectors follow one another in
  // the file (as writers mostly leave them); otherwise read into storage.
  Result<std::string_view> readStreamView(std::string_view name, std::string& storage) const;
  bool hasStream(std::string_view name) const;

 private:
  CFBReader() = default;
  Result<std::string_view> sector(uint32_t n) const;
  Result<std::string> readRegularStream(uint32_t start, uint64_t size) const;
  Result<std::string> readMiniStream(uint32_t start, uint64_t size) const;
  Result<const CFBEntry*> find(std::string_view name) const;
  // A stream's bytes from wherever they live: small ones in the mini stream.
  bool inMiniStream(const CFBEntry& e) const { return e.objectType != 5 && e.streamSize < miniStreamCutoff_; }
  Result<std::string> read(const CFBEntry& e) const;

  std::string_view data_;
  uint64_t sectorSize_ = 0, miniSectorSize_ = 0;
  uint32_t miniStreamCutoff_ = 0;
  std::vector<uint32_t> fat_, miniFat_;
  std::map<std::string, CFBEntry> entries_;  // by lower-cased name
  CFBEntry root_;
  std::string rootMiniStream_;
  bool haveMiniStream_ = false;
};

}  // namespace zelvo::vedudodi
