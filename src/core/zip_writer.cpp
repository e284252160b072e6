/*
 * Builds a ZIP archive in one growing string. Each add compresses its content, appends a local
 * header, the name, the extra field and the data to out_, and remembers the checksum, sizes and
 * offset in entries_. finish replays those records as the central directory and closes with the
 * end record. Flags, method and times are written in both headers, so a change to one has to be
 * made in the other. finish moves the buffer out, so it comes last.
 */
#include "core/zip_writer.hpp"

#include "core/libc.hpp"

#include <zlib.h>

namespace zelvo {

namespace {

void put16(std::string& o, uint32_t v) {
  o += static_cast<char>(v & 0xFF);
  o += static_cast<char>((v >> 8) & 0xFF);
}
// Low half first, so the value is little-endian: 0x04034b50 comes out as the bytes 50 4B 03 04.
void put32(std::string& o, uint32_t v) {
  put16(o, v & 0xFFFF);
  put16(o, v >> 16);
}

struct DosTime {
  uint16_t time, date;
};

// Seconds are stored halved, so an odd second is lost: 13:45:31 packs to 26624 + 1440 + 15 =
// 28079.
DosTime dosTime(std::time_t t) {
  const std::tm tm = platform::utcTime(t);
  if (tm.tm_year < 80) return {0, (1 << 5) | 1};  // before 1980: the DOS epoch
  return {static_cast<uint16_t>((tm.tm_hour << 11) | (tm.tm_min << 5) | (tm.tm_sec / 2)),
          static_cast<uint16_t>(((tm.tm_year - 80) << 9) | ((tm.tm_mon + 1) << 5) | tm.tm_mday)};
}

// Extended timestamp: modification time only.
std::string timeExtra(std::time_t t) {
  std::string e;
  put16(e, 0x5455);
  // The payload length: one flag byte plus the four bytes of the time.
  put16(e, 5);
  e += '\x01';
  put32(e, static_cast<uint32_t>(t));
  return e;
}

Result<std::string> deflateRaw(std::string_view in) {
  z_stream z{};
  // Negative window bits ask zlib for a bare Deflate stream; ZIP has no place for the zlib header
  // and trailer.
  if (deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    return Error("deflate: cannot start");
  }
  std::string out;
  // Sized for the worst case, so a single deflate call with Z_FINISH can reach the end of the
  // stream.
  out.resize(deflateBound(&z, static_cast<uLong>(in.size())));
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  z.avail_in = static_cast<uInt>(in.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  int rc = deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  // Checked after deflateEnd, so the zlib state is released on failure too.
  if (rc != Z_STREAM_END) return Error("deflate: stream error");
  return out;
}

}  // namespace

Status ZipWriter::add(std::string_view name, std::string_view content, uint32_t unixMode) {
  // Sizes stay below 4 GiB: no ZIP64.
  if (content.size() >= 0xFFFFFFFFu || out_.size() >= 0xFFFFFFFFu) return Error("entry too large for a ZIP archive");
  // Compression runs before anything is appended, so a failure here leaves the archive as it was.
  // It also makes the sizes known in time for the local header.
  auto packed = deflateRaw(content);
  if (!packed) return packed.error();
  // The offset is taken before the header is appended, so it points at the header's signature; the
  // first entry gets 0.
  Entry e{std::string(name),
          static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(content.data()), static_cast<uInt>(content.size()))),
          static_cast<uint32_t>(packed->size()), static_cast<uint32_t>(content.size()),
          static_cast<uint32_t>(out_.size()), unixMode};
  const DosTime dt = dosTime(mtime_);
  const std::string extra = timeExtra(mtime_);
  put32(out_, 0x04034b50);
  put16(out_, 20);      // version needed
  put16(out_, 0x0800);  // names are UTF-8
  put16(out_, 8);       // Deflate
  put16(out_, dt.time);
  put16(out_, dt.date);
  put32(out_, e.crc);
  put32(out_, e.compressedSize);
  put32(out_, e.size);
  put16(out_, static_cast<uint32_t>(e.name.size()));
  put16(out_, static_cast<uint32_t>(extra.size()));
  out_ += e.name;
  out_ += extra;
  out_ += *packed;
  entries_.push_back(std::move(e));
  return {};
}

Result<std::string> ZipWriter::finish() {
  const DosTime dt = dosTime(mtime_);
  const std::string extra = timeExtra(mtime_);
  const uint32_t dirStart = static_cast<uint32_t>(out_.size());
  for (const Entry& e : entries_) {
    put32(out_, 0x02014b50);
    // The host number 3 in the high byte tells readers that the upper half of the external
    // attributes is a Unix mode.
    put16(out_, (3 << 8) | 20);  // made by Unix, spec 2.0
    put16(out_, 20);
    put16(out_, 0x0800);
    put16(out_, 8);
    put16(out_, dt.time);
    put16(out_, dt.date);
    put32(out_, e.crc);
    put32(out_, e.compressedSize);
    put32(out_, e.size);
    put16(out_, static_cast<uint32_t>(e.name.size()));
    put16(out_, static_cast<uint32_t>(extra.size()));
    put16(out_, 0);                  // comment
    put16(out_, 0);                  // disk
    put16(out_, 0);                  // internal attributes
    // For example, 0100644 is 0x81A4 and is stored as 0x81A40000.
    put32(out_, e.mode << 16);       // st_mode, as Unix archivers keep it
    put32(out_, e.offset);
    out_ += e.name;
    out_ += extra;
  }
  // Measured before the end record is appended, which doesn't count as part of the directory.
  const uint32_t dirSize = static_cast<uint32_t>(out_.size()) - dirStart;
  put32(out_, 0x06054b50);
  put16(out_, 0);
  put16(out_, 0);
  // Entries on this disk, then entries in total; they are equal because the archive is a single
  // volume.
  put16(out_, static_cast<uint32_t>(entries_.size()));
  put16(out_, static_cast<uint32_t>(entries_.size()));
  put32(out_, dirSize);
  put32(out_, dirStart);
  put16(out_, 0);
  return std::move(out_);
}

}  // namespace zelvo
