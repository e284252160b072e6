#include "skills/vedudodi/zip_archive.hpp"

#include <zip.h>

namespace zelvo::vedudodi {

Result<ZipArchive> ZipArchive::open(const std::string& path) {
  int code = 0;
  zip* z = zip_open(path.c_str(), ZIP_RDONLY, &code);
  if (!z) {
    zip_error_t err;
    zip_error_init_with_code(&err, code);
    std::string msg = zip_error_strerror(&err);
    zip_error_fini(&err);
    return Error(msg, ErrorKind::Invalid);
  }
  ZipArchive a(z);
  zip_int64_t count = zip_get_num_entries(z, 0);
  std::map<std::string, size_t> position;
  for (zip_int64_t i = 0; i < count; ++i) {
    const char* name = zip_get_name(z, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_GUESS);
    if (!name) continue;
    std::string n = name;
    auto [it, inserted] = position.emplace(n, a.names_.size());
    if (inserted) a.names_.push_back(n);
    a.index_[n] = static_cast<uint64_t>(i);
  }
  return a;
}

ZipArchive::ZipArchive(ZipArchive&& o) noexcept
    : zip_(o.zip_), names_(std::move(o.names_)), index_(std::move(o.index_)), inflated_(o.inflated_) {
  o.zip_ = nullptr;
}

ZipArchive& ZipArchive::operator=(ZipArchive&& o) noexcept {
  if (this != &o) {
    if (zip_) zip_discard(zip_);
    zip_ = o.zip_;
    names_ = std::move(o.names_);
    index_ = std::move(o.index_);
    inflated_ = o.inflated_;
    o.zip_ = nullptr;
  }
  return *this;
}

ZipArchive::~ZipArchive() {
  if (zip_) zip_discard(zip_);
}

Result<std::string> ZipArchive::read(std::string_view name) {
  auto it = index_.find(std::string(name));
  if (it == index_.end()) return Error("file does not exist", ErrorKind::NotFound);
  zip_file_t* f = zip_fopen_index(zip_, it->second, 0);
  if (!f) return Error(zip_strerror(zip_), ErrorKind::Invalid);
  std::string out;
  zip_stat_t st;
  if (zip_stat_index(zip_, it->second, 0, &st) == 0 && (st.valid & ZIP_STAT_SIZE) && st.size < kMaxPartBytes) {
    out.reserve(st.size);
  }
  char buf[1 << 16];
  while (true) {
    zip_int64_t got = zip_fread(f, buf, sizeof buf);
    if (got < 0) {
      std::string msg = zip_error_strerror(zip_file_get_error(f));
      zip_fclose(f);
      return Error(msg, ErrorKind::Invalid);
    }
    if (got == 0) break;
    out.append(buf, static_cast<size_t>(got));
    inflated_ += static_cast<uint64_t>(got);
    if (out.size() > kMaxPartBytes) {
      zip_fclose(f);
      return Error("part inflates beyond " + std::to_string(kMaxPartBytes >> 20) + " MiB", ErrorKind::Invalid);
    }
    if (inflated_ > kMaxDocumentBytes) {
      zip_fclose(f);
      return Error("document inflates beyond " + std::to_string(kMaxDocumentBytes >> 20) + " MiB", ErrorKind::Invalid);
    }
  }
  zip_fclose(f);
  return out;
}

}  // namespace zelvo::vedudodi
