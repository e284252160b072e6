/*
 * Turns the bytes of a compound file into streams that can be fetched by name. Opening parses the
 * header, gathers the FAT, reads the directory through it, and last loads the mini stream and its
 * mini FAT; each step relies on the ones before. After that the reader does not change: a lookup
 * finds the directory entry, and its size decides whether the bytes come from ordinary sectors or
 * from the mini stream held in memory.
 */
#include "skills/vedudodi/containers/bytes.hpp"
#include "skills/vedudodi/containers/cfb_reader.hpp"

#include <cstring>
#include <unordered_set>

#include "core/format.hpp"
#include "core/unicode.hpp"
#include "platform/memory.hpp"

namespace zelvo::vedudodi {

namespace {

constexpr uint32_t kEndOfChain = 0xFFFFFFFE;
// Values from here up are markers rather than sector numbers and are passed over when the FAT
// sector list is gathered.
constexpr uint32_t kMarkers = 0xFFFFFFFC;


Error invalid(std::string msg) { return Error(std::move(msg), ErrorKind::Invalid); }

}  // namespace

// The header takes the place of one sector, hence the n + 1: with 512-byte sectors, sector 0
// starts at byte 512 and sector 2 at 1536. The room left is found by subtraction, so no sum can
// wrap.
Result<std::string_view> CFBReader::sector(uint32_t n) const {
  const uint64_t off = sectorSize_ * (static_cast<uint64_t>(n) + 1);
  if (off > data_.size() || data_.size() - off < sectorSize_) return invalid("sector " + std::to_string(n) + " outside file");
  return data_.substr(off, sectorSize_);
}

Result<CFBReader> CFBReader::open(std::string_view data) {
  if (data.size() < 8 || data.substr(0, 8) != kCFBSignature) {
    return invalid("not an OLE compound document");
  }
  // The fixed offsets below need all 512 bytes: the last of the 109 FAT sector numbers ends at
  // byte 511.
  if (data.size() < 512) return invalid("truncated OLE compound header");
  const std::string_view d = data;
  if (le16(d, 28) != 0xFFFE) return invalid("unsupported OLE byte order");
  CFBReader r;
  const uint16_t shift = le16(d, 30), miniShift = le16(d, 32);
  // A shift of 63 or more gives size 0, which the range check then refuses; 9 gives 512 bytes and
  // 12 gives 4096.
  r.sectorSize_ = shift < 63 ? (uint64_t{1} << shift) : 0;
  r.miniSectorSize_ = miniShift < 63 ? (uint64_t{1} << miniShift) : 0;
  // Sectors beyond 1 MiB do not occur in real files and would only cost memory.
  if (r.sectorSize_ < 512 || r.sectorSize_ > (1u << 20) || r.miniSectorSize_ == 0 || r.miniSectorSize_ > r.sectorSize_) {
    return invalid("invalid OLE sector size");
  }
  const uint32_t fatCount = le32(d, 44), firstDir = le32(d, 48);
  r.miniStreamCutoff_ = le32(d, 56);
  const uint32_t firstMiniFat = le32(d, 60), miniFatCount = le32(d, 64);
  const uint32_t firstDifat = le32(d, 68), difatCount = le32(d, 72);
  r.data_ = data;

  // DIFAT: the FAT sector numbers.
  std::vector<uint32_t> fatSectors;
  for (size_t k = 0; k < 109 && fatSectors.size() < fatCount; ++k) {
    uint32_t v = le32(r.data_, 76 + 4 * k);
    if (v < kMarkers) fatSectors.push_back(v);
  }
  uint32_t difat = firstDifat;
  std::unordered_set<uint32_t> seenDifat;
  for (uint32_t read = 0; fatSectors.size() < fatCount && read < difatCount && difat < kEndOfChain; ++read) {
    // A repeated DIFAT sector only ends the gathering; the count check after the loop turns a
    // shortage into an error.
    if (!seenDifat.insert(difat).second) break;
    auto s = r.sector(difat);
    if (!s) return wrap(s.error(), "read DIFAT sector " + std::to_string(difat));
    // The last four bytes of a DIFAT sector link to the next one, so a 512-byte sector holds 127
    // FAT sector numbers.
    const size_t per = r.sectorSize_ / 4 - 1;
    for (size_t k = 0; k < per && fatSectors.size() < fatCount; ++k) {
      uint32_t v = le32(*s, 4 * k);
      if (v < kMarkers) fatSectors.push_back(v);
    }
    difat = le32(*s, r.sectorSize_ - 4);
  }
  if (fatCount != 0 && fatSectors.size() < fatCount) return invalid("incomplete FAT sector list");
  r.fat_.reserve(fatSectors.size() * (r.sectorSize_ / 4));
  for (uint32_t fs : fatSectors) {
    auto s = r.sector(fs);
    if (!s) return wrap(s.error(), "read FAT sector " + std::to_string(fs));
    // The FAT becomes one flat table in which the entry at a sector's number names the sector that
    // follows it, so FAT sectors must be added in list order.
    for (size_t k = 0; k + 4 <= s->size(); k += 4) r.fat_.push_back(le32(*s, k));
  }

  auto dir = r.readRegularStream(firstDir, 0);
  if (!dir) return wrap(dir.error(), "read directory stream");
  bool haveRoot = false;
  for (size_t off = 0; off + 128 <= dir->size(); off += 128) {
    std::string_view e = std::string_view(*dir).substr(off, 128);
    uint16_t len = le16(e, 64);
    if (len < 2 || len > 64) continue;  // an empty slot has no name at all
    // The length is in bytes and counts a two-byte terminator: 10 means four UTF-16 units. A
    // length of 2 gives an empty name, which is let through for the root.
    std::string name = text::decodeUTF16LE(e.substr(0, len - 2));
    while (!name.empty() && name.back() == '\0') name.pop_back();
    name = std::string(text::trimSpace(name));
    uint8_t type = static_cast<uint8_t>(e[66]);
    if (type == 0) continue;
    // Version 3 files (512-byte sectors) hold 32-bit sizes; old writers left
    // garbage in the high half.
    CFBEntry entry{name, type, le32(e, 116), r.sectorSize_ == 512 ? le32(e, 120) : le64(e, 120)};
    // Some writers leave the root entry unnamed; it is still the root.
    if (type == 5) {
      r.root_ = entry;
      haveRoot = true;
    }
    if (name.empty()) continue;
    // Of entries whose names differ only in case, the last one read wins.
    r.entries_[text::toLower(name)] = std::move(entry);
  }
  if (!haveRoot) return invalid("OLE root entry not found");
  if (r.root_.streamSize != 0) {
    auto mini = r.readRegularStream(r.root_.startSector, r.root_.streamSize);
    if (!mini) return wrap(mini.error(), "read root mini stream");
    r.rootMiniStream_ = std::move(*mini);
    r.haveMiniStream_ = true;
  }
  if (miniFatCount == 0 || firstMiniFat >= kEndOfChain) return r;
  auto mf = r.readRegularStream(firstMiniFat, static_cast<uint64_t>(miniFatCount) * r.sectorSize_);
  if (!mf) return wrap(mf.error(), "read mini FAT");
  for (size_t k = 0; k + 4 <= mf->size(); k += 4) r.miniFat_.push_back(le32(*mf, k));
  return r;
}

// Follows the FAT from start and joins the sectors. Once there is a chain to follow, a nonzero
// size is exact: the result has that length or the call fails. Size 0 reads until the chain ends,
// as the directory needs.
Result<std::string> CFBReader::readRegularStream(uint32_t start, uint64_t size) const {
  std::string out;
  if (start >= kEndOfChain) return out;
  // A stream cannot be longer than the file it is stored in.
  if (size > data_.size()) return invalid("truncated regular stream");
  if (size) out.reserve(size);
  // A large stream is gathered into memory backed by large pages where the
  // system offers them: far fewer page faults than in 4 KiB pieces.
  if (size >= (4u << 20)) platform::preferLargePages(out.data(), out.capacity());
  std::unordered_set<uint32_t> seen;
  uint32_t cur = start;
  while (cur < kEndOfChain) {
    if (!seen.insert(cur).second) return invalid("cycle detected in sector chain at " + std::to_string(cur));
    // With size 1300 and 512-byte sectors, two whole sectors give 1024 bytes and the third owes
    // 276.
    if (size && size - out.size() < sectorSize_) {
      // The end of a stream in a file whose last sector was cut short (as
      // some writers leave it) is still read when its bytes are there.
      const uint64_t off = sectorSize_ * (static_cast<uint64_t>(cur) + 1), need = size - out.size();
      if (off <= data_.size() && data_.size() - off >= need) {
        out.append(data_.substr(off, need));
        return out;
      }
    }
    auto s = sector(cur);
    if (!s) return s.error();
    if (size && size - out.size() < sectorSize_) {
      out.append(s->substr(0, size - out.size()));
      return out;
    }
    // Sectors that follow one another in the file are copied in one piece.
    const char* runStart = s->data();
    size_t runLength = s->size();
    while (true) {
      const uint64_t taken = out.size() + runLength;
      // A stream that ends exactly on a sector boundary is finished here, before its last sector's
      // FAT entry is looked at.
      if (size && taken == size) {
        out.append(runStart, runLength);
        return out;
      }
      if (cur >= fat_.size()) return invalid("sector " + std::to_string(cur) + " outside FAT");
      const uint32_t next = fat_[cur];
      // The run grows only by a whole sector that is still needed, so taken never passes size and
      // the subtraction cannot wrap. A short last piece, a repeated sector or one outside the file
      // goes back to the outer loop, which handles or reports it.
      if (next == cur + 1 && !(size && size - taken < sectorSize_) && !seen.count(next)) {
        if (auto ns = sector(next)) {
          seen.insert(next);
          runLength += ns->size();
          cur = next;
          continue;
        }
      }
      out.append(runStart, runLength);
      cur = next;
      break;
    }
    if (size && out.size() == size) return out;
  }
  if (size && out.size() < size) return invalid("truncated regular stream");
  return out;
}

// Works like readRegularStream on the mini stream, where no header comes first: with 64-byte mini
// sectors, number 3 starts at byte 192. Here size 0 means empty, not the whole chain.
Result<std::string> CFBReader::readMiniStream(uint32_t start, uint64_t size) const {
  std::string out;
  if (size == 0 || start >= kEndOfChain) return out;
  if (!haveMiniStream_) return invalid("mini stream is unavailable");
  if (size > rootMiniStream_.size()) return invalid("truncated mini stream");
  std::unordered_set<uint32_t> seen;
  uint32_t cur = start;
  while (cur < kEndOfChain) {
    if (!seen.insert(cur).second) return invalid("cycle detected in mini sector chain at " + std::to_string(cur));
    const uint64_t off = static_cast<uint64_t>(cur) * miniSectorSize_;
    if (off > rootMiniStream_.size() || rootMiniStream_.size() - off < miniSectorSize_) {
      return invalid("mini sector " + std::to_string(cur) + " outside mini stream");
    }
    std::string_view s = std::string_view(rootMiniStream_).substr(off, miniSectorSize_);
    if (size - out.size() < miniSectorSize_) {
      out.append(s.substr(0, size - out.size()));
      return out;
    }
    out.append(s);
    if (cur >= miniFat_.size()) return invalid("mini sector " + std::to_string(cur) + " outside mini FAT");
    cur = miniFat_[cur];
  }
  if (out.size() < size) return invalid("truncated mini stream");
  return out;
}

bool CFBReader::hasStream(std::string_view name) const { return entries_.count(text::toLower(name)) != 0; }

Result<const CFBEntry*> CFBReader::find(std::string_view name) const {
  auto it = entries_.find(text::toLower(name));
  if (it == entries_.end()) return Error("stream " + quote(name) + " not found", ErrorKind::NotFound);
  return &it->second;
}

Result<std::string> CFBReader::read(const CFBEntry& e) const {
  // Size 0 has to be settled here, since readRegularStream would take it as a request for the
  // whole chain.
  if (e.streamSize == 0) return std::string();
  if (inMiniStream(e)) return readMiniStream(e.startSector, e.streamSize);
  return readRegularStream(e.startSector, e.streamSize);
}

Result<std::string> CFBReader::readStream(std::string_view name) const {
  auto e = find(name);
  if (!e) return e.error();
  return read(**e);
}

// The view points into the file's data or into storage, so both must stay alive and unchanged
// while it is used. storage is written only when the stream had to be gathered.
Result<std::string_view> CFBReader::readStreamView(std::string_view name, std::string& storage) const {
  auto found = find(name);
  if (!found) return found.error();
  const CFBEntry& e = **found;
  if (!inMiniStream(e) && e.streamSize > 0 && e.streamSize <= data_.size() && e.startSector < kEndOfChain) {
    // Rounded up: 1300 bytes in 512-byte sectors make 3, and the loop below then checks the 2
    // links between them.
    const uint64_t count = (e.streamSize + sectorSize_ - 1) / sectorSize_;
    const uint64_t off = sectorSize_ * (static_cast<uint64_t>(e.startSector) + 1);
    bool contiguous =
        off <= data_.size() && data_.size() - off >= e.streamSize && e.startSector + count <= fat_.size();
    for (uint64_t k = 0; contiguous && k + 1 < count; ++k) contiguous = fat_[e.startSector + k] == e.startSector + k + 1;
    if (contiguous) return data_.substr(off, e.streamSize);
  }
  auto bytes = read(e);
  if (!bytes) return bytes.error();
  storage = std::move(*bytes);
  return std::string_view(storage);
}

}  // namespace zelvo::vedudodi
