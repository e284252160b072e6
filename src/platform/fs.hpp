#pragma once
// File system and process-location primitives. The only OS-specific code the
// rest of the program calls for files; one implementation per platform.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <string_view>
#include <vector>

#include "core/error.hpp"

namespace zelvo::fs {

// Whole file; "open <path>: ..." (kind NotFound when missing) or "read ...".
Result<std::string> readFile(const std::string& path);

// A file mapped read-only; the bytes stay valid while the object lives.
class MappedFile {
 public:
  MappedFile(void* data, size_t size) : data_(data), size_(size) {}
  ~MappedFile();
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;
  std::string_view bytes() const { return {static_cast<const char*>(data_), size_}; }
  // The pages wholly inside range (a part of bytes()) are not needed for
  // now: they leave the process's memory and are read again if touched.
  void release(std::string_view range) const;

 private:
  void* data_;
  size_t size_;
};
Result<std::shared_ptr<const MappedFile>> mapFile(const std::string& path);

// Replaces path with data through a temporary file in the same directory and a
// rename, so a failure leaves the former file untouched. The file gets exactly
// the permission bits mode. A symbolic link at path is written through.
Status writeFileAtomic(const std::string& path, std::string_view data, unsigned mode);

// Creates path and every missing parent with mode (less the umask).
// "mkdir <path>: ..." on failure; an existing directory is fine.
Status mkdirAll(const std::string& path, unsigned mode = 0755);

bool exists(const std::string& path);
bool isDir(const std::string& path);
bool isRegularFile(const std::string& path);  // follows symbolic links
// Whether this process may create files in the directory.
bool canWriteIn(const std::string& dir);
// Names in the directory, sorted by byte order ("open <path>: ..." on failure).
Result<std::vector<std::string>> listDir(const std::string& path);
Status removeFile(const std::string& path);

// A new file in the system's temporary directory named prefix, random digits
// and suffix, holding data with the permission bits mode (created 0600).
// Nothing is left behind when a step fails.
Result<std::string> writeTempFile(std::string_view prefix, std::string_view data, unsigned mode,
                                  std::string_view suffix = {});

// A new directory (0700) in the system's temporary directory named prefix
// and random characters; removeDir removes an empty one.
Result<std::string> makeTempDir(std::string_view prefix);
Status removeDir(const std::string& path);
// Removes path and everything below it; nothing there is not an error.
Status removeAll(const std::string& path);

Result<std::string> currentDir();
// Absolute form of path against the working directory, cleaned.
Result<std::string> absPath(const std::string& path);
// path with every symbolic link resolved.
Result<std::string> evalSymlinks(const std::string& path);
// Why a path's spelling could reach another file than the one it names on
// this system (Windows: "name::$DATA" streams, names ending in a dot or a
// space, device names such as NUL), or nothing when it is plain.
std::optional<std::string> nameProblem(std::string_view path);
// The user's Documents and Desktop folders, those that exist.
std::vector<std::string> userDocumentFolders();
// The running executable as the system reports it.
Result<std::string> executablePath();

// What a name in a directory is, without following a link at it.
struct FileFacts {
  enum class Type { Missing, File, Dir, Link, Other };
  Type type = Type::Missing;
  uint64_t size = 0;    // of a regular file
  unsigned mode = 0;    // permission bits (0644 or 0444 on Windows)
  int64_t modifiedNs = 0;  // last change of the contents, nanoseconds since 1970
};
FileFacts linkFacts(const std::string& path);
// The permission bits of the file path names (links followed), or fallback.
unsigned fileMode(const std::string& path, unsigned fallback);

// Up to limit bytes from the start of a regular file that is not a link,
// and its whole size.
Result<std::string> readRegularHead(const std::string& path, size_t limit, uint64_t& size);

// Appends data in one write to path (created with mode; a link there is
// refused), so that lines written whole stay whole.
Status appendFile(const std::string& path, std::string_view data, unsigned mode);

// An exclusive advisory lock that guards read-change-write of one file among
// cooperating processes. It is held on a hidden companion file
// (".<name>.lock" beside the file), since the file itself is replaced by
// rename while the lock is held.
class FileLock {
 public:
  static Result<FileLock> acquire(const std::string& path);
  // The same without waiting: nothing when another holds it.
  static Result<std::optional<FileLock>> tryAcquire(const std::string& path);
  FileLock(FileLock&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  FileLock& operator=(FileLock&& other) noexcept;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  ~FileLock();

 private:
  explicit FileLock(int fd) : fd_(fd) {}
  int fd_ = -1;
};

}  // namespace zelvo::fs
