/*
 * Does the program's file work through Linux system calls. Replacing a file goes through a
 * temporary neighbour, fsync and rename, so a reader sees either the old contents or the new. A
 * lock lives on a companion file and lasts as long as the FileLock keeps its descriptor open. Read
 * and write loops carry on after short transfers and repeat calls that a signal interrupted. Some
 * functions follow a link at the path and others look at the link itself, so check which before
 * swapping one for another.
 */
#include <sys/mman.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <random>

#include "core/path.hpp"
#include "platform/fs.hpp"

namespace zelvo::fs {

namespace {

// Closes its descriptor at the end of the scope; -1 means none. It must not be copied, since both
// copies would close the same number.
struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

std::string randomSuffix() {
  // One generator per thread needs no lock. The index stays below 36, which keeps the array's
  // closing NUL out of names.
  static thread_local std::mt19937_64 gen{std::random_device{}()};
  static constexpr char kChars[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::string s;
  for (int i = 0; i < 10; ++i) s += kChars[gen() % 36];
  return s;
}

// On false, errno still holds the reason for the caller. Empty data succeeds without a write.
bool writeAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

}  // namespace

Result<std::string> readFile(const std::string& path) {
  Fd f{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
  if (f.fd < 0) return sysError("open", path, errno);
  struct stat st{};
  if (::fstat(f.fd, &st) == 0 && S_ISDIR(st.st_mode)) return sysError("read", path, EISDIR);
  std::string out;
  // The size is only a hint for the buffer: files under /proc report 0 yet have contents, so the
  // loop reads until the end whatever fstat said.
  if (st.st_size > 0) out.reserve(static_cast<size_t>(st.st_size));
  char buf[65536];
  while (true) {
    ssize_t n = ::read(f.fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return sysError("read", path, errno);
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

bool canWriteIn(const std::string& dir) { return ::access(dir.c_str(), W_OK) == 0; }

FileFacts linkFacts(const std::string& path) {
  struct stat st{};
  FileFacts f;
  // Any failure, a missing permission on a parent included, looks like Missing with zero values.
  if (::lstat(path.c_str(), &st) != 0) return f;
  f.type = S_ISDIR(st.st_mode)   ? FileFacts::Type::Dir
           : S_ISREG(st.st_mode) ? FileFacts::Type::File
           : S_ISLNK(st.st_mode) ? FileFacts::Type::Link
                                 : FileFacts::Type::Other;
  if (S_ISREG(st.st_mode)) f.size = static_cast<uint64_t>(st.st_size);
  // The mask drops the file type and keeps the permission, set-id and sticky bits: 0100644 becomes
  // 0644.
  f.mode = st.st_mode & 07777;
  f.modifiedNs = static_cast<int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
  return f;
}

unsigned fileMode(const std::string& path, unsigned fallback) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : fallback;
}

Result<std::string> readRegularHead(const std::string& path, size_t limit, uint64_t& size) {
  // O_NOFOLLOW makes the open fail on a link, and the type is checked on the open descriptor, so
  // the file that was checked is the one that is read.
  Fd f{::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW)};
  if (f.fd < 0) return sysError("open", path, errno);
  struct stat st{};
  if (::fstat(f.fd, &st) != 0 || !S_ISREG(st.st_mode)) return Error(path + " is not a regular file", ErrorKind::Invalid);
  size = static_cast<uint64_t>(st.st_size);
  // The buffer takes limit bytes at once, so keep limit modest. With limit 100 and a file of 30
  // bytes, reading stops at the end and out shrinks to 30, while size is 30 as well.
  std::string out(limit, '\0');
  size_t got = 0;
  while (got < out.size()) {
    ssize_t n = ::read(f.fd, out.data() + got, out.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return sysError("read", path, errno);
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  out.resize(got);
  return out;
}

Status appendFile(const std::string& path, std::string_view data, unsigned mode) {
  // O_APPEND places each write at the current end even with several writers. mode counts only when
  // the file is created, and the umask reduces it.
  Fd f{::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, mode)};
  if (f.fd < 0) return sysError("open", path, errno);
  size_t off = 0;
  // Usually one pass. After a short write the rest goes in a second call, and another writer's
  // data may land between the two.
  while (off < data.size()) {
    ssize_t n = ::write(f.fd, data.data() + off, data.size() - off);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return sysError("write", path, n < 0 ? errno : EIO);
    off += static_cast<size_t>(n);
  }
  return {};
}

Status writeFileAtomic(const std::string& path0, std::string_view data, unsigned mode) {
  std::string path = path0;
  struct stat lst{};
  // rename would replace a link itself, so the path is first resolved to the link's target; the
  // temporary file then lies beside that target.
  if (::lstat(path.c_str(), &lst) == 0 && S_ISLNK(lst.st_mode)) {
    if (char* real = ::realpath(path.c_str(), nullptr)) {
      path = real;
      std::free(real);
    }
  }
  const std::string dir = zelvo::path::dir(path);
  std::string tmp;
  Fd f;
  // The temporary file must share the directory because rename cannot cross file systems. O_EXCL
  // refuses a name already in use; only that case gets a new name, at most 16 times.
  for (int attempt = 0; attempt < 16 && f.fd < 0; ++attempt) {
    tmp = zelvo::path::join(dir, "." + zelvo::path::base(path) + ".tmp-" + randomSuffix());
    f.fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (f.fd < 0 && errno != EEXIST) return sysError("open", path0, errno);
  }
  if (f.fd < 0) return sysError("open", path0, EEXIST);
  // The caller's errno is taken as an argument, before unlink can change it.
  auto fail = [&](int err) {
    ::unlink(tmp.c_str());
    return sysError("write", path0, err);
  };
  if (!writeAll(f.fd, data)) return fail(errno);
  // fchmod is not subject to the umask as the mode given to open is, so the file gets exactly
  // these bits.
  if (::fchmod(f.fd, mode) != 0) return fail(errno);
  // The data has to be on disk before the rename; otherwise a crash could leave the name pointing
  // at an incomplete file.
  if (::fsync(f.fd) != 0) return fail(errno);
  if (::close(f.fd) != 0) {
    // Linux frees the descriptor even when close reports an error, so the destructor must not
    // close the number again.
    f.fd = -1;
    return fail(errno);
  }
  f.fd = -1;
  if (::rename(tmp.c_str(), path.c_str()) != 0) return fail(errno);
  // Make the rename itself durable; a failure here loses nothing written.
  Fd d{::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
  if (d.fd >= 0) ::fsync(d.fd);
  return {};
}

Status mkdirAll(const std::string& path, unsigned mode) {
  struct stat st{};
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return sysError("mkdir", path, ENOTDIR);
  }
  // For "/a/b/c/", i stops after c and j after the slash before it, so the recursion gets "/a/b".
  // For "/a" or "a", j is at most 1 and there is no parent to create.
  size_t i = path.size();
  while (i > 0 && path[i - 1] == '/') --i;
  size_t j = i;
  while (j > 0 && path[j - 1] != '/') --j;
  if (j > 1) {
    if (auto s = mkdirAll(path.substr(0, j - 1), mode); !s) return s;
  }
  if (::mkdir(path.c_str(), mode) != 0) {
    int err = errno;
    // Another process may have created the directory since the first check, which is as good as
    // having made it here.
    if (::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
    return sysError("mkdir", path, err);
  }
  return {};
}

bool exists(const std::string& path) {
  struct stat st{};
  // lstat makes a dangling link count as existing, whereas isDir and isRegularFile look at what
  // the link leads to.
  return ::lstat(path.c_str(), &st) == 0;
}

bool isDir(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool isRegularFile(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

Result<std::vector<std::string>> listDir(const std::string& path) {
  DIR* d = ::opendir(path.c_str());
  if (!d) return sysError("open", path, errno);
  std::vector<std::string> names;
  while (dirent* e = ::readdir(d)) {
    std::string_view n = e->d_name;
    if (n == "." || n == "..") continue;
    names.emplace_back(n);
  }
  ::closedir(d);
  // readdir gives names in no fixed order; sorting makes results repeatable.
  std::sort(names.begin(), names.end());
  return names;
}

Status removeFile(const std::string& path) {
  if (::unlink(path.c_str()) != 0) return sysError("remove", path, errno);
  return {};
}

Result<std::string> writeTempFile(std::string_view prefix, std::string_view data, unsigned mode,
                                  std::string_view suffix) {
  const char* t = std::getenv("TMPDIR");
  std::string dir = t && *t ? t : "/tmp";
  static thread_local std::mt19937_64 gen{std::random_device{}()};
  for (int attempt = 0; attempt < 100; ++attempt) {
    // The number lies between 1000000000 and 9999999999, so it has ten digits every time.
    std::string name = std::string(prefix) + std::to_string(gen() % 9000000000ull + 1000000000ull) + std::string(suffix);
    std::string path = zelvo::path::join(dir, name);
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return sysError("open", path, errno);
    }
    if (!writeAll(fd, data)) {
      // errno is saved first because close and unlink may overwrite it.
      int e = errno;
      ::close(fd);
      ::unlink(path.c_str());
      return sysError("write", path, e);
    }
    if (::close(fd) != 0) {
      int e = errno;
      ::unlink(path.c_str());
      return sysError("close", path, e);
    }
    // Set after writing, so the file stays private while it is being filled and a read-only mode
    // is possible.
    if (::chmod(path.c_str(), mode) != 0) {
      int e = errno;
      ::unlink(path.c_str());
      return sysError("chmod", path, e);
    }
    return path;
  }
  return Error("open " + dir + ": no unused temporary name", ErrorKind::Exists);
}

Result<std::string> makeTempDir(std::string_view prefix) {
  const char* t = std::getenv("TMPDIR");
  std::string tmpl = zelvo::path::join(t && *t ? t : "/tmp", std::string(prefix) + "XXXXXX");
  // mkdtemp writes the chosen characters over the six X in tmpl itself, which is why tmpl is the
  // result.
  if (!::mkdtemp(tmpl.data())) return sysError("mkdir", tmpl, errno);
  return tmpl;
}

Status removeAll(const std::string& path) {
  std::error_code ec;
  // remove_all deletes a link itself and does not go into its target.
  std::filesystem::remove_all(path, ec);
  if (ec) return Error("remove " + path + ": " + ec.message());
  return {};
}

Status removeDir(const std::string& path) {
  if (::rmdir(path.c_str()) != 0) return sysError("remove", path, errno);
  return {};
}

Result<std::string> currentDir() {
  char buf[PATH_MAX];
  if (!::getcwd(buf, sizeof buf)) return sysError("getwd", "", errno);
  return std::string(buf);
}

Result<std::string> absPath(const std::string& path) {
  if (zelvo::path::isAbs(path)) return zelvo::path::clean(path);
  auto cwd = currentDir();
  if (!cwd) return cwd.error();
  return zelvo::path::join(*cwd, path);
}

Result<std::string> evalSymlinks(const std::string& path) {
  // Each part of the path must exist. realpath allocates the result, which has to be freed here.
  char* real = ::realpath(path.c_str(), nullptr);
  if (!real) return sysError("lstat", path, errno);
  std::string out = real;
  std::free(real);
  return out;
}

Result<std::string> executablePath() {
  char buf[PATH_MAX];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n < 0) return sysError("readlink", "/proc/self/exe", errno);
  // readlink adds no closing NUL, so the length has to come from n.
  return std::string(buf, static_cast<size_t>(n));
}

namespace {

// The locked descriptor of path's companion lock file; -1 when another
// holds it and wait is false.
Result<int> lockedCompanion(const std::string& path, bool wait) {
  std::string lockPath = zelvo::path::join(zelvo::path::dir(path), "." + zelvo::path::base(path) + ".lock");
  // The companion file is left in place after use. Deleting it would let one process lock the
  // removed file while another locks a new one of the same name.
  int fd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return sysError("lock", path, errno);
  // flock belongs to this opening of the file, so a second acquire for the same path waits even
  // within the same process.
  while (::flock(fd, wait ? LOCK_EX : LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    int err = errno;
    ::close(fd);
    if (err == EWOULDBLOCK) return -1;
    return sysError("lock", path, err);
  }
  return fd;
}

}  // namespace

Result<FileLock> FileLock::acquire(const std::string& path) {
  auto fd = lockedCompanion(path, true);
  if (!fd) return fd.error();
  return FileLock(*fd);
}

Result<std::optional<FileLock>> FileLock::tryAcquire(const std::string& path) {
  auto fd = lockedCompanion(path, false);
  if (!fd) return fd.error();
  // Held by another is not an error: -1 becomes an empty optional.
  if (*fd < 0) return std::optional<FileLock>();
  return std::optional<FileLock>(FileLock(*fd));
}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
  if (this != &other) {
    // The lock held so far is released before the other is taken over; the self check keeps a lock
    // from being dropped by assignment to itself.
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

FileLock::~FileLock() {
  // Closing the descriptor releases the lock; a moved-from object holds -1 and releases nothing.
  if (fd_ >= 0) ::close(fd_);
}

MappedFile::~MappedFile() {
  if (data_ && size_) ::munmap(data_, size_);
}

void MappedFile::release(std::string_view range) const {
  const auto page = static_cast<uintptr_t>(::sysconf(_SC_PAGESIZE));
  const auto begin = reinterpret_cast<uintptr_t>(range.data()), end = begin + range.size();
  // The start is rounded up and the end down, so bytes outside range keep their pages. With
  // 4096-byte pages, offsets 100 to 10000 release only 4096 to 8192.
  const uintptr_t first = (begin + page - 1) / page * page, last = end / page * page;
  const auto base = reinterpret_cast<uintptr_t>(data_);
  // Ranges without a whole page, or reaching outside the mapping, are ignored.
  if (first >= last || first < base || last > base + size_) return;
  // A private read-only file mapping: dropped pages come back from the file.
  ::madvise(reinterpret_cast<void*>(first), last - first, MADV_DONTNEED);
}

Result<std::shared_ptr<const MappedFile>> mapFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Error("open " + path + ": " + std::strerror(errno));
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return Error("map " + path + ": not a regular file");
  }
  // mmap refuses a length of 0, so an empty file becomes an object without a mapping, whose
  // bytes() is empty and whose destructor unmaps nothing.
  if (st.st_size == 0) {
    ::close(fd);
    return std::make_shared<const MappedFile>(nullptr, 0);
  }
  // The mapping outlives the descriptor. Shortening the file while it is mapped makes access past
  // its new end fail with SIGBUS; replacing it by rename, as writeFileAtomic does, leaves the
  // mapped contents alone.
  void* p = ::mmap(nullptr, size_t(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
  ::close(fd);
  if (p == MAP_FAILED) return Error("map " + path + ": " + std::strerror(errno));
  return std::make_shared<const MappedFile>(p, size_t(st.st_size));
}

}  // namespace zelvo::fs

namespace zelvo::fs {

// Every byte but NUL and '/' names itself here.
std::optional<std::string> nameProblem(std::string_view) { return std::nullopt; }

std::vector<std::string> userDocumentFolders() {
  const char* home = std::getenv("HOME");
  if (!home || !*home) return {};
  // The desktop's own names (user-dirs.dirs, which a Chinese desktop fills
  // with 文档 and 桌面), else the English ones.
  std::vector<std::string> found;
  std::string dirs;
  const char* config = std::getenv("XDG_CONFIG_HOME");
  // A missing or unreadable file leaves dirs empty, and both folders then get their English names.
  if (auto text = readFile(path::join(config && *config ? config : path::join(home, ".config"), "user-dirs.dirs"))) {
    dirs = *text;
  }
  for (auto [key, fallback] : {std::pair{"XDG_DOCUMENTS_DIR=\"", "Documents"}, std::pair{"XDG_DESKTOP_DIR=\"", "Desktop"}}) {
    std::string dir;
    if (const size_t at = dirs.find(key); at != std::string::npos) {
      // The key includes the opening quote, so start is the value's first character. With HOME
      // /home/u, "$HOME/文档" becomes /home/u/文档.
      const size_t start = at + std::strlen(key), end = dirs.find('"', start);
      if (end != std::string::npos) dir = dirs.substr(start, end - start);
      if (dir.starts_with("$HOME")) dir = std::string(home) + dir.substr(5);
    }
    // An entry that names the home directory itself means the folder is not set up; taking it
    // literally would return the whole home directory.
    if (dir.empty() || path::clean(dir) == path::clean(home)) dir = path::join(home, fallback);
    // Both entries may name the same folder, which is then listed once.
    if (isDir(dir) && std::find(found.begin(), found.end(), dir) == found.end()) found.push_back(path::clean(dir));
  }
  return found;
}

}  // namespace zelvo::fs
