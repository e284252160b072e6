#include "core/line_reader.hpp"

#include "core/libc.hpp"

#include <cerrno>
#include <cstring>

namespace zelvo {

Result<LineReader> LineReader::open(const std::string& path, size_t maxLine) {
  std::FILE* f = platform::openFile(path, "rb");
  if (!f) return sysError("open", path, errno);
  return LineReader(std::unique_ptr<std::FILE, Closer>(f), path, maxLine);
}

Result<bool> LineReader::next(std::string_view& line) {
  size_t scanned = start_;
  while (true) {
    if (const void* nl = std::memchr(buf_.data() + scanned, '\n', end_ - scanned)) {
      size_t pos = static_cast<size_t>(static_cast<const char*>(nl) - buf_.data());
      size_t len = pos - start_;
      if (len > maxLine_) break;
      if (len > 0 && buf_[pos - 1] == '\r') --len;
      line = std::string_view(buf_.data() + start_, len);
      start_ = pos + 1;
      return true;
    }
    scanned = end_;
    if (end_ - start_ > maxLine_) break;
    if (eof_) {
      if (start_ == end_) return false;
      size_t len = end_ - start_;
      if (buf_[end_ - 1] == '\r') --len;
      line = std::string_view(buf_.data() + start_, len);
      start_ = end_;
      return true;
    }
    // Make room: move the partial line to the front, grow when it fills the buffer.
    if (start_ > 0) {
      std::memmove(buf_.data(), buf_.data() + start_, end_ - start_);
      scanned -= start_;
      end_ -= start_;
      start_ = 0;
    }
    if (end_ == buf_.size()) buf_.resize(std::min(buf_.size() * 2, maxLine_ + 2));
    size_t n = std::fread(buf_.data() + end_, 1, buf_.size() - end_, file_.get());
    if (n == 0) {
      if (std::ferror(file_.get())) return sysError("read", path_, errno ? errno : EIO);
      eof_ = true;
    }
    end_ += n;
  }
  return Error("read " + path_ + ": line longer than " + std::to_string(maxLine_ >> 20) + " MiB", ErrorKind::Invalid);
}

std::vector<std::string_view> splitLines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return lines;
}

}  // namespace zelvo
