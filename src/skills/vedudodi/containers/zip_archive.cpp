/*
 * Works from the back of the file: parse finds the end record, follows it to the central directory
 * and fills a name-to-entry table without touching member data. openEntry then looks up a name,
 * checks the member's local header and hands out a stream over its packed bytes. The stream's read
 * copies or inflates a piece at a time, adding to its own count and to a total shared by the
 * archive's streams. ZipArchive::read is a loop over such a stream.
 */
#include "skills/vedudodi/containers/bytes.hpp"
#include "skills/vedudodi/containers/zip_archive.hpp"

#include <zlib.h>

#include <cstring>

#include "platform/fs.hpp"

namespace zelvo::vedudodi {

namespace {


Error bad(std::string msg) { return Error(std::move(msg), ErrorKind::Invalid); }

}  // namespace

// Cuts the folder and one ".xml", then walks back over digits. Leading zeros stay, and another
// extension such as ".rels" yields an empty string because its last letter stops the walk at once.
std::string trailingPartDigits(std::string_view name) {
  size_t slash = name.rfind('/');
  std::string_view base = slash == std::string_view::npos ? name : name.substr(slash + 1);
  if (base.ends_with(".xml")) base.remove_suffix(4);
  size_t i = base.size();
  while (i > 0 && base[i - 1] >= '0' && base[i - 1] <= '9') --i;
  return std::string(base.substr(i));
}

// A failed mapping is not an error yet: the file is then read into memory, and only a failure of
// that read is reported.
Result<ZipArchive> ZipArchive::open(const std::string& path) {
  // Mapped, not read: an update package may be hundreds of megabytes.
  if (auto mapped = fs::mapFile(path)) return parse(ZipArchive(), std::move(*mapped));
  auto bytes = fs::readFile(path);
  if (!bytes) return bytes.error();
  return fromBytes(std::move(*bytes));
}

Result<ZipArchive> ZipArchive::fromBytes(std::string bytes) {
  ZipArchive a;
  a.owned_ = std::move(bytes);
  a.data_ = a.owned_;
  return parse(std::move(a), nullptr);
}

// With a mapping, data_ is set here; with null, the caller must already have pointed data_ at the
// bytes it owns.
Result<ZipArchive> ZipArchive::parse(ZipArchive a, std::shared_ptr<const fs::MappedFile> mapped) {
  if (mapped) {
    a.data_ = mapped->bytes();
    a.mapping_ = std::move(mapped);
  }
  const std::string_view d = a.data_;
  if (d.size() < 22) return bad("not a valid zip file");
  // The end-of-central-directory record is within the last 64 KiB + 22 bytes.
  size_t eocd = std::string_view::npos;
  // The record is 22 bytes plus a comment of at most 65535, hence 65557. The scan runs backwards
  // from size - 22, so the signature nearest the end wins; a 100-byte file is tried from offset 78
  // down to 0.
  const size_t lowest = d.size() > 65557 ? d.size() - 65557 : 0;
  for (size_t i = d.size() - 22 + 1; i-- > lowest;) {
    if (le32(d, i) == 0x06054b50) {
      eocd = i;
      break;
    }
  }
  if (eocd == std::string_view::npos) return bad("not a valid zip file");
  uint64_t count = le16(d, eocd + 10), cdSize = le32(d, eocd + 12), cdOffset = le32(d, eocd + 16);
  // ZIP64: the locator stands right before the end record.
  if (eocd >= 20 && le32(d, eocd - 20) == 0x07064b50) {
    uint64_t z64 = le64(d, eocd - 20 + 8);
    // The size is compared before subtracting, since unsigned subtraction would wrap for an offset
    // past the end. 56 bytes is the fixed part of the zip64 record, which covers the three fields
    // read below.
    if (z64 > d.size() || d.size() - z64 < 56 || le32(d, z64) != 0x06064b50) return bad("invalid zip64 directory");
    count = le64(d, z64 + 32);
    cdSize = le64(d, z64 + 40);
    cdOffset = le64(d, z64 + 48);
  }
  if (cdOffset > d.size() || cdSize > d.size() - cdOffset) return bad("zip central directory outside the file");
  // A directory record takes at least 46 bytes, so a directory of 100 bytes can hold two at most.
  // This bounds the loop before it starts, whatever count the file claims.
  if (count > cdSize / 46) return bad("zip central directory is truncated");
  size_t p = cdOffset;
  const size_t end = cdOffset + cdSize;
  for (uint64_t k = 0; k < count; ++k) {
    if (end - p < 46 || le32(d, p) != 0x02014b50) return bad("zip central directory is damaged");
    Entry e;
    e.madeBy = le16(d, p + 4);
    e.attributes = le32(d, p + 38);
    e.flags = le16(d, p + 8);
    e.method = le16(d, p + 10);
    e.crc = le32(d, p + 16);
    e.compressedSize = le32(d, p + 20);
    e.size = le32(d, p + 24);
    const size_t nameLen = le16(d, p + 28), extraLen = le16(d, p + 30), commentLen = le16(d, p + 32);
    e.localOffset = le32(d, p + 42);
    // Keeps p from passing end, which the unsigned end - p at the top of the loop relies on.
    if (end - p - 46 < nameLen + extraLen + commentLen) return bad("zip central directory is damaged");
    std::string name(d.substr(p + 46, nameLen));
    // ZIP64 extra field: the 64-bit values of the fields that were full.
    std::string_view extra = d.substr(p + 46 + nameLen, extraLen);
    for (size_t x = 0; x + 4 <= extra.size();) {
      uint16_t id = le16(extra, x), len = le16(extra, x + 2);
      // An extra field that overruns its area ends the scan without failing the archive; the
      // 32-bit values read so far stand.
      if (x + 4 + len > extra.size()) break;
      if (id == 0x0001) {
        size_t q = x + 4;
        // Values are present only for fields whose 32-bit form is all ones, packed in the order of
        // the calls below. If only localOffset is full, the first two calls leave q alone and the
        // offset comes from the first eight bytes.
        auto take = [&](uint64_t& field) {
          if (field == 0xFFFFFFFFu && q + 8 <= x + 4 + len) {
            field = le64(extra, q);
            q += 8;
          }
        };
        take(e.size);
        take(e.compressedSize);
        take(e.localOffset);
      }
      x += 4 + len;
    }
    p += 46 + nameLen + extraLen + commentLen;
    auto [it, inserted] = a.entries_.insert_or_assign(name, e);
    if (inserted) a.names_.push_back(std::move(name));
  }
  return a;
}

// An unknown name is no error: it gets mode 0 and counts as a directory only if it ends in a
// slash.
ZipArchive::EntryKind ZipArchive::kind(std::string_view name) const {
  EntryKind k;
  auto it = entries_.find(std::string(name));
  k.directory = name.ends_with('/');
  if (it == entries_.end()) return k;
  const Entry& e = it->second;
  if ((e.madeBy >> 8) == 3) {  // made on Unix: st_mode in the upper half
    // For attributes 0xA1FF0000 the upper half is octal 120777: a symlink with mode 0777.
    const uint32_t mode = e.attributes >> 16;
    const uint32_t type = mode & 0170000;
    k.symlink = type == 0120000;
    k.directory = k.directory || type == 0040000;
    k.mode = mode & 07777;
  }
  if (e.attributes & 0x10) k.directory = true;  // MS-DOS directory bit
  return k;
}

Result<std::unique_ptr<ZipEntryStream>> ZipArchive::openEntry(std::string_view name) const {
  auto it = entries_.find(std::string(name));
  if (it == entries_.end()) return Error("file does not exist", ErrorKind::NotFound);
  const Entry& e = it->second;
  const std::string_view d = data_;
  if (e.flags & 1) return bad("encrypted zip entries are not supported");
  if (e.localOffset > d.size() || d.size() - e.localOffset < 30 || le32(d, e.localOffset) != 0x04034b50) {
    return bad("zip entry header is damaged");
  }
  // The local header's own name and extra lengths are used, as they may differ from the
  // directory's. With an 8-byte name and no extra, data starts 38 bytes after localOffset. Sizes
  // and checksum still come from the directory.
  const uint64_t start = e.localOffset + 30 + le16(d, e.localOffset + 26) + le16(d, e.localOffset + 28);
  if (start > d.size() || e.compressedSize > d.size() - start) return bad("zip entry data outside the file");
  if (e.method != 0 && e.method != 8) return bad("unsupported zip compression method " + std::to_string(e.method));
  std::unique_ptr<ZipEntryStream> s(new ZipEntryStream());
  s->packed_ = d.substr(start, e.compressedSize);
  s->stored_ = e.method == 0;
  s->wantCrc_ = e.crc;
  s->expected_ = e.size;
  // The counter lives behind a shared pointer, so its address stays the same when the archive
  // object is moved.
  s->documentTotal_ = inflated_.get();
  s->mapped_ = mapping_.get();
  return s;
}

ZipEntryStream::~ZipEntryStream() {
  if (z_) {
    inflateEnd(static_cast<z_stream*>(z_));
    delete static_cast<z_stream*>(z_);
  }
}

// Inflating state is created on the first call and carried between calls, so pieces must be read
// in order and by one thread at a time. An error can come after buf was written; its contents then
// don't count.
Result<size_t> ZipEntryStream::read(char* buf, size_t cap) {
  if (done_ || cap == 0) return size_t{0};
  size_t n = 0;
  bool end = false;
  if (stored_) {
    n = static_cast<size_t>(std::min<uint64_t>(cap, packed_.size() - produced_));
    std::memcpy(buf, packed_.data() + produced_, n);
    end = produced_ + n == packed_.size();
  } else {
    auto* z = static_cast<z_stream*>(z_);
    if (!started_) {
      z = new z_stream{};
      // Negative window bits select raw deflate, since ZIP members have no zlib header. z_ is set
      // only after success, so the destructor never ends a stream that failed to start.
      if (inflateInit2(z, -15) != Z_OK) {
        delete z;
        return bad("inflate: cannot start");
      }
      z_ = z;
      z->next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packed_.data()));
      z->avail_in = static_cast<uInt>(std::min<uint64_t>(packed_.size(), 0xFFFFFFFFu));
    }
    z->next_out = reinterpret_cast<Bytef*>(buf);
    z->avail_out = static_cast<uInt>(std::min<size_t>(cap, 1u << 30));
    // A call may only consume input (a block header) without output yet.
    int rc = Z_OK;
    // Returning 0 here would look like the end to the caller, so inflating goes on until a byte
    // comes out or the stream ends. Z_BUF_ERROR means no progress was possible: the input ran out
    // early.
    while (rc == Z_OK && z->next_out == reinterpret_cast<Bytef*>(buf)) {
      rc = inflate(z, Z_NO_FLUSH);
      if (rc != Z_OK && rc != Z_STREAM_END) {
        return bad(rc == Z_BUF_ERROR ? "zip entry data is truncated" : "zip entry data is damaged");
      }
    }
    n = static_cast<size_t>(reinterpret_cast<char*>(z->next_out) - buf);
    end = rc == Z_STREAM_END;
    // Compressed input already inflated is not needed again: a large part
    // should not stay in memory twice (packed and as the text made of it).
    const size_t consumed = static_cast<size_t>(reinterpret_cast<const char*>(z->next_in) - packed_.data());
    // Released in steps of at least 1 MiB to avoid a call for each small piece. Archives held in
    // memory have no mapping and skip this.
    if (mapped_ && consumed - released_ >= (1u << 20)) {
      mapped_->release(packed_.substr(released_, consumed - released_));
      released_ = consumed;
    }
  }
  started_ = true;
  produced_ += n;
  crc_ = static_cast<uint32_t>(crc32(crc_, reinterpret_cast<const Bytef*>(buf), static_cast<uInt>(n)));
  if (produced_ > ZipArchive::kMaxPartBytes) {
    return bad("part inflates beyond " + std::to_string(ZipArchive::kMaxPartBytes >> 20) + " MiB");
  }
  // fetch_add returns the old total, so n is added again to test the new one. Reading the same
  // member twice counts twice.
  if (documentTotal_->fetch_add(n) + n > ZipArchive::kMaxDocumentBytes) {
    return bad("document inflates beyond " + std::to_string(ZipArchive::kMaxDocumentBytes >> 20) + " MiB");
  }
  if (end) {
    // On a mismatch the last piece is withheld, but earlier pieces have already been handed out.
    if (crc_ != wantCrc_) return bad("zip entry checksum mismatch");
    done_ = true;  // the next call reports the end
  }
  return n;
}

Result<std::string> ZipArchive::read(std::string_view name, uint64_t limit) {
  auto s = openEntry(name);
  if (!s) return s.error();
  auto tooLarge = [&] {
    return Error("zip entry " + std::string(name) + " is larger than " + std::to_string(limit >> 20) + " MiB",
                 ErrorKind::Invalid);
  };
  // The declared size gives an early refusal before anything is inflated. It may be wrong, so the
  // loop below also checks the real length before each append.
  if ((*s)->size() > limit) return tooLarge();
  std::string out;
  out.reserve(static_cast<size_t>(std::min<uint64_t>((*s)->size(), limit)));
  char buf[1 << 16];
  while (true) {
    auto n = (*s)->read(buf, sizeof buf);
    if (!n) return n.error();
    if (*n == 0) break;
    if (out.size() + *n > limit) return tooLarge();
    out.append(buf, *n);
  }
  return out;
}

}  // namespace zelvo::vedudodi
