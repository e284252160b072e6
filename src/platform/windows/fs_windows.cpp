/*
 * Implements the file operations on Win32 calls: paths come in as UTF-8, are widened for each
 * call, and results are narrowed again. Failures become errno-style errors, so GetLastError has to
 * be read before another call can overwrite it. Files that must be new are created with CREATE_NEW
 * under random names, and a collision leads to another try. Locks sit on a companion file next to
 * the data, and mappings stay valid after their file handles close. The last part checks names
 * against Windows rules and finds the user's document folders.
 */
#include <io.h>
#include <shlobj.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <random>

#include "core/path.hpp"
#include "platform/fs.hpp"
#include "platform/windows/wide.hpp"

namespace zelvo::fs {

namespace {

using platform::win::errnoOf;
using platform::win::narrowPath;
using platform::win::widePath;

// INVALID_HANDLE_VALUE is the empty state here, as CreateFileW returns it; a call that fails with
// null needs converting first.
struct Handle {
  HANDLE h = INVALID_HANDLE_VALUE;
  ~Handle() {
    if (h != INVALID_HANDLE_VALUE) ::CloseHandle(h);
  }
};

// Call this straight after the failing call, before anything else can change the thread's last
// error.
Error lastError(std::string_view op, std::string_view path) { return sysError(op, path, errnoOf(::GetLastError())); }

std::string randomSuffix() {
  // One generator per thread needs no locking. The names only have to be unlikely to collide, as
  // the callers detect a name that is taken.
  static thread_local std::mt19937_64 gen{std::random_device{}()};
  static constexpr char kChars[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::string s;
  for (int i = 0; i < 10; ++i) s += kChars[gen() % 36];
  return s;
}

bool writeAll(HANDLE h, std::string_view data) {
  while (!data.empty()) {
    // WriteFile takes a 32-bit length, so data goes out in pieces of at most 1 GiB: 2.5 GiB takes
    // at least three writes. On false, the last error is still the write's.
    DWORD chunk = static_cast<DWORD>(std::min<size_t>(data.size(), 1u << 30)), wrote = 0;
    if (!::WriteFile(h, data.data(), chunk, &wrote, nullptr)) return false;
    data.remove_prefix(wrote);
  }
  return true;
}

DWORD attributes(const std::string& path) { return ::GetFileAttributesW(widePath(path).c_str()); }

std::string tempRoot() {
  // GetTempPathW returns a path with a trailing separator. It is trimmed below, but not past three
  // characters, so that a drive root such as C:/ keeps its slash.
  wchar_t buf[MAX_PATH + 1];
  const DWORD n = ::GetTempPathW(MAX_PATH + 1, buf);
  std::string dir = n ? narrowPath(std::wstring_view(buf, n)) : std::string(".");
  while (dir.size() > 3 && dir.back() == '/') dir.pop_back();
  return dir;
}

}  // namespace

Result<std::string> readFile(const std::string& path) {
  // Full sharing lets others write, rename or delete the file meanwhile.
  // FILE_FLAG_BACKUP_SEMANTICS allows a directory to be opened, so that it can be reported as
  // EISDIR rather than as denied access.
  Handle f{::CreateFileW(widePath(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_BACKUP_SEMANTICS, nullptr)};
  if (f.h == INVALID_HANDLE_VALUE) return lastError("open", path);
  BY_HANDLE_FILE_INFORMATION info{};
  if (::GetFileInformationByHandle(f.h, &info) && (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
    return sysError("read", path, EISDIR);
  }
  std::string out;
  LARGE_INTEGER size{};
  // The size only saves reallocations; the loop reads to the real end, even if the file grows or
  // shrinks meanwhile.
  if (::GetFileSizeEx(f.h, &size) && size.QuadPart > 0) out.reserve(static_cast<size_t>(size.QuadPart));
  char buf[65536];
  while (true) {
    DWORD n = 0;
    if (!::ReadFile(f.h, buf, sizeof buf, &n, nullptr)) return lastError("read", path);
    if (n == 0) break;
    out.append(buf, n);
  }
  return out;
}

// Readers see the old content or the new, not a half-written file: the data goes to a temporary
// file, is flushed, and is then renamed over path. The mode is ignored here.
Status writeFileAtomic(const std::string& path, std::string_view data, unsigned /*mode*/) {
  const std::string dir = zelvo::path::dir(path);
  std::string tmp;
  Handle f;
  for (int attempt = 0; attempt < 16 && f.h == INVALID_HANDLE_VALUE; ++attempt) {
    // The temporary file sits in the target's own directory, because this rename cannot cross
    // volumes. For C:/d/a.txt the name is C:/d/.a.txt.tmp- and ten random characters.
    tmp = zelvo::path::join(dir, "." + zelvo::path::base(path) + ".tmp-" + randomSuffix());
    f.h = ::CreateFileW(widePath(tmp).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    // Only a name collision is worth another try; a missing directory or denied access would fail
    // the same way each time.
    if (f.h == INVALID_HANDLE_VALUE && ::GetLastError() != ERROR_FILE_EXISTS) return lastError("open", path);
  }
  if (f.h == INVALID_HANDLE_VALUE) return sysError("open", path, EEXIST);
  // The error code arrives as an argument, so it is taken before the cleanup can overwrite it. The
  // handle is closed first because the file was opened without sharing and could not be deleted
  // while open.
  auto fail = [&](int err) {
    if (f.h != INVALID_HANDLE_VALUE) ::CloseHandle(f.h), f.h = INVALID_HANDLE_VALUE;
    ::DeleteFileW(widePath(tmp).c_str());
    return sysError("write", path, err);
  };
  // Flushing before the rename keeps the new name from pointing at data that has not reached the
  // disk.
  if (!writeAll(f.h, data) || !::FlushFileBuffers(f.h)) return fail(errnoOf(::GetLastError()));
  ::CloseHandle(f.h);
  // Marks the handle as closed, so that neither fail nor the destructor closes it again; the
  // rename needs it closed as well.
  f.h = INVALID_HANDLE_VALUE;
  if (!::MoveFileExW(widePath(tmp).c_str(), widePath(path).c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return fail(errnoOf(::GetLastError()));
  }
  return {};
}

Status mkdirAll(const std::string& path, unsigned mode) {
  const DWORD a = attributes(path);
  if (a != INVALID_FILE_ATTRIBUTES) {
    if (a & FILE_ATTRIBUTE_DIRECTORY) return {};
    return sysError("mkdir", path, ENOTDIR);
  }
  const std::string parent = zelvo::path::dir(path);
  // These tests end the recursion at a root, which is its own parent, or at the start of a
  // relative path.
  if (parent != path && parent != "." && !parent.empty()) {
    if (auto s = mkdirAll(parent, mode); !s) return s;
  }
  if (!::CreateDirectoryW(widePath(path).c_str(), nullptr)) {
    const DWORD err = ::GetLastError();
    // Another process may have created the directory since the first check, which is success too.
    // The error was saved above because this lookup can replace it.
    const DWORD now = attributes(path);
    if (now != INVALID_FILE_ATTRIBUTES && (now & FILE_ATTRIBUTE_DIRECTORY)) return {};
    return sysError("mkdir", path, platform::win::errnoOf(err));
  }
  return {};
}

// A path whose attributes cannot be read, for whatever reason, counts as absent. A link is judged
// by itself, so one with a missing target still exists.
bool exists(const std::string& path) { return attributes(path) != INVALID_FILE_ATTRIBUTES; }

bool isDir(const std::string& path) {
  const DWORD a = attributes(path);
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

bool isRegularFile(const std::string& path) {
  const DWORD a = attributes(path);
  return a != INVALID_FILE_ATTRIBUTES && !(a & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE));
}

// Access rules decide, not attributes: try it.
bool canWriteIn(const std::string& dir) {
  const std::string probe = zelvo::path::join(dir, ".zelvo-write-" + randomSuffix());
  // FILE_FLAG_DELETE_ON_CLOSE removes the probe when its handle closes, so no separate delete is
  // needed.
  HANDLE h = ::CreateFileW(widePath(probe).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  ::CloseHandle(h);
  return true;
}

FileFacts linkFacts(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  FileFacts f;
  // When the path cannot be queried, the caller gets default-constructed facts, not an error.
  if (!::GetFileAttributesExW(widePath(path).c_str(), GetFileExInfoStandard, &data)) return f;
  const DWORD a = data.dwFileAttributes;
  // The link test comes first because a link to a directory carries the directory attribute as
  // well.
  f.type = (a & FILE_ATTRIBUTE_REPARSE_POINT) ? FileFacts::Type::Link
           : (a & FILE_ATTRIBUTE_DIRECTORY)   ? FileFacts::Type::Dir
           : (a & FILE_ATTRIBUTE_DEVICE)      ? FileFacts::Type::Other
                                              : FileFacts::Type::File;
  if (f.type == FileFacts::Type::File) f.size = (uint64_t{data.nFileSizeHigh} << 32) | data.nFileSizeLow;
  // Windows has no permission bits to report, so the mode reflects the read-only attribute alone.
  f.mode = (a & FILE_ATTRIBUTE_READONLY) ? 0444 : 0644;
  // 100 ns steps since 1601.
  const int64_t ticks = static_cast<int64_t>((uint64_t{data.ftLastWriteTime.dwHighDateTime} << 32) |
                                             data.ftLastWriteTime.dwLowDateTime);
  // The constant is 1970 in those steps. A tick value of 116444736010000000 leaves 10000000, and
  // times 100 that is 1000000000 ns, one second after 1970.
  f.modifiedNs = (ticks - 116444736000000000LL) * 100;
  return f;
}

unsigned fileMode(const std::string& path, unsigned fallback) {
  const DWORD a = attributes(path);
  if (a == INVALID_FILE_ATTRIBUTES) return fallback;
  return (a & FILE_ATTRIBUTE_READONLY) ? 0444 : 0644;
}

// Returns at most limit bytes from the start, while size receives the length of the whole file:
// with limit 4096, a file of 10000 bytes yields 4096 bytes and size 10000. On an error before the
// read, size is left untouched.
Result<std::string> readRegularHead(const std::string& path, size_t limit, uint64_t& size) {
  // The link itself is opened, never its target, and then refused.
  Handle f{::CreateFileW(widePath(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr)};
  if (f.h == INVALID_HANDLE_VALUE) {
    // Without backup semantics, opening a directory is refused as denied access; this turns that
    // case into the clearer message.
    if (::GetLastError() == ERROR_ACCESS_DENIED && isDir(path)) return Error(path + " is not a regular file", ErrorKind::Invalid);
    return lastError("open", path);
  }
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(f.h, &info) ||
      (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE))) {
    return Error(path + " is not a regular file", ErrorKind::Invalid);
  }
  size = (uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow;
  // The full limit is allocated up front whatever the file's size, so callers should keep it
  // modest.
  std::string out(limit, '\0');
  size_t got = 0;
  while (got < out.size()) {
    DWORD n = 0;
    const DWORD want = static_cast<DWORD>(std::min<size_t>(out.size() - got, 1u << 30));
    if (!::ReadFile(f.h, out.data() + got, want, &n, nullptr)) return lastError("read", path);
    if (n == 0) break;
    got += n;
  }
  out.resize(got);
  return out;
}

Status appendFile(const std::string& path, std::string_view data, unsigned /*mode*/) {
  // With FILE_APPEND_DATA as the only write right, each write lands at the current end of the
  // file, even when several writers have it open. The file is created if missing.
  Handle f{::CreateFileW(widePath(path).c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr)};
  if (f.h == INVALID_HANDLE_VALUE) return lastError("open", path);
  BY_HANDLE_FILE_INFORMATION info{};
  // The open did not follow a link, so a link shows up here and is refused before anything is
  // written.
  if (::GetFileInformationByHandle(f.h, &info) && (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    return sysError("open", path, ELOOP);
  }
  if (!writeAll(f.h, data)) return lastError("write", path);
  return {};
}

Result<std::vector<std::string>> listDir(const std::string& path) {
  // Checked first so that a file and a missing path give different errors, ENOTDIR and ENOENT.
  if (!isDir(path)) {
    return sysError("open", path, exists(path) ? ENOTDIR : ENOENT);
  }
  WIN32_FIND_DATAW found{};
  HANDLE h = ::FindFirstFileW((widePath(path) + L"\\*").c_str(), &found);
  std::vector<std::string> names;
  if (h == INVALID_HANDLE_VALUE) {
    // An empty drive root has no "." entry to find, so finding nothing means an empty list.
    if (::GetLastError() == ERROR_FILE_NOT_FOUND) return names;
    return lastError("open", path);
  }
  do {
    std::wstring_view n = found.cFileName;
    if (n == L"." || n == L"..") continue;
    names.push_back(platform::win::narrow(n));
  } while (::FindNextFileW(h, &found));
  ::FindClose(h);
  // The search order depends on the file system; sorting makes the result the same everywhere.
  std::sort(names.begin(), names.end());
  return names;
}

Status removeFile(const std::string& path) {
  if (!::DeleteFileW(widePath(path).c_str())) return lastError("remove", path);
  return {};
}

Result<std::string> writeTempFile(std::string_view prefix, std::string_view data, unsigned /*mode*/,
                                  std::string_view suffix) {
  const std::string dir = tempRoot();
  static thread_local std::mt19937_64 gen{std::random_device{}()};
  for (int attempt = 0; attempt < 100; ++attempt) {
    // The remainder is below 9000000000, so the number runs from 1000000000 to 9999999999 and has
    // ten digits every time.
    std::string name = std::string(prefix) + std::to_string(gen() % 9000000000ull + 1000000000ull) + std::string(suffix);
    std::string path = zelvo::path::join(dir, name);
    Handle f{::CreateFileW(widePath(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr)};
    if (f.h == INVALID_HANDLE_VALUE) {
      if (::GetLastError() == ERROR_FILE_EXISTS) continue;
      return lastError("open", path);
    }
    if (!writeAll(f.h, data)) {
      // Saved before closing and deleting, either of which could change the last error.
      const int e = errnoOf(::GetLastError());
      ::CloseHandle(f.h);
      f.h = INVALID_HANDLE_VALUE;
      ::DeleteFileW(widePath(path).c_str());
      return sysError("write", path, e);
    }
    // The file is closed on return and stays on disk; removing it is up to the caller.
    return path;
  }
  return Error("open " + dir + ": no unused temporary name", ErrorKind::Exists);
}

Result<std::string> makeTempDir(std::string_view prefix) {
  const std::string dir = tempRoot();
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string path = zelvo::path::join(dir, std::string(prefix) + randomSuffix().substr(0, 6));
    // Creating the directory is itself the test for a free name, so two processes cannot end up
    // with the same one.
    if (::CreateDirectoryW(widePath(path).c_str(), nullptr)) return path;
    if (::GetLastError() != ERROR_ALREADY_EXISTS) return lastError("mkdir", path);
  }
  return Error("mkdir " + dir + ": no unused temporary name", ErrorKind::Exists);
}

Status removeAll(const std::string& path) {
  const DWORD a = attributes(path);
  // Nothing there counts as removed, so repeating a removal succeeds.
  if (a == INVALID_FILE_ATTRIBUTES) return {};
  const std::wstring w = widePath(path);
  // Windows refuses to delete a file marked read-only, so the mark is cleared first.
  if (a & FILE_ATTRIBUTE_READONLY) ::SetFileAttributesW(w.c_str(), a & ~FILE_ATTRIBUTE_READONLY);
  // A link to a directory is removed itself, never followed.
  if ((a & FILE_ATTRIBUTE_DIRECTORY) && !(a & FILE_ATTRIBUTE_REPARSE_POINT)) {
    auto names = listDir(path);
    if (!names) return names.error();
    // The contents go first because RemoveDirectoryW takes only an empty directory. The first
    // failure stops the walk and leaves the rest in place.
    for (const auto& n : *names) {
      if (auto st = removeAll(zelvo::path::join(path, n)); !st) return st;
    }
  }
  // A link to a directory has the directory attribute, so it also goes through RemoveDirectoryW,
  // which removes the link and not its target.
  const BOOL ok = (a & FILE_ATTRIBUTE_DIRECTORY) ? ::RemoveDirectoryW(w.c_str()) : ::DeleteFileW(w.c_str());
  if (!ok) return lastError("remove", path);
  return {};
}

Status removeDir(const std::string& path) {
  if (!::RemoveDirectoryW(widePath(path).c_str())) return lastError("remove", path);
  return {};
}

Result<std::string> currentDir() {
  wchar_t buf[32768];
  const DWORD n = ::GetCurrentDirectoryW(32768, buf);
  // A result as large as the buffer or larger is a required size, not a length, so the buffer
  // holds no usable path.
  if (n == 0 || n >= 32768) return lastError("getwd", "");
  return narrowPath(std::wstring_view(buf, n));
}

Result<std::string> absPath(const std::string& path) {
  // The path is made absolute by its text alone: links are not resolved and it need not exist.
  if (zelvo::path::isAbs(path)) return zelvo::path::clean(path);
  auto cwd = currentDir();
  if (!cwd) return cwd.error();
  return zelvo::path::join(*cwd, path);
}

Result<std::string> evalSymlinks(const std::string& path) {
  // Access 0 is enough to ask for the name, and backup semantics admit directories. Links are
  // followed, so the handle belongs to the final target.
  Handle f{::CreateFileW(widePath(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr)};
  if (f.h == INVALID_HANDLE_VALUE) return lastError("lstat", path);
  wchar_t buf[32768];
  const DWORD n = ::GetFinalPathNameByHandleW(f.h, buf, 32768, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  if (n == 0 || n >= 32768) return lastError("lstat", path);
  std::wstring_view w(buf, n);
  // The longer prefix must be tested first, since the plain one matches it too. Dropping 8
  // characters turns \\?\UNC\server\share into //server/share, while \\?\C:\d loses 4 and becomes
  // a drive path.
  if (w.starts_with(L"\\\\?\\UNC\\")) return "//" + narrowPath(w.substr(8));
  if (w.starts_with(L"\\\\?\\")) w.remove_prefix(4);
  return narrowPath(w);
}

Result<std::string> executablePath() {
  wchar_t buf[32768];
  const DWORD n = ::GetModuleFileNameW(nullptr, buf, 32768);
  if (n == 0 || n >= 32768) return lastError("readlink", "executable");
  return narrowPath(std::wstring_view(buf, n));
}

// The lock's handle travels as a C runtime descriptor, the type the header keeps.
namespace {

// The locked descriptor of path's companion lock file; -1 when another
// holds it and wait is false.
Result<int> lockedCompanion(const std::string& path, bool wait) {
  // The lock for C:/d/a.db is held on C:/d/.a.db.lock, so replacing the data file by a rename does
  // not disturb it. The companion file is not deleted afterwards.
  std::string lockPath = zelvo::path::join(zelvo::path::dir(path), "." + zelvo::path::base(path) + ".lock");
  HANDLE h = ::CreateFileW(widePath(lockPath).c_str(), GENERIC_READ | GENERIC_WRITE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return lastError("lock", path);
  OVERLAPPED whole{};
  const DWORD flags = LOCKFILE_EXCLUSIVE_LOCK | (wait ? 0 : LOCKFILE_FAIL_IMMEDIATELY);
  // The range is the largest that can be given, which covers the file even though it is empty.
  if (!::LockFileEx(h, flags, 0, MAXDWORD, MAXDWORD, &whole)) {
    const DWORD code = ::GetLastError();
    ::CloseHandle(h);
    if (!wait && (code == ERROR_LOCK_VIOLATION || code == ERROR_IO_PENDING)) return -1;
    return sysError("lock", path, errnoOf(code));
  }
  // From here on the descriptor owns the handle and must be closed with _close; CloseHandle is
  // right only if this conversion fails.
  const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(h), 0);
  if (fd < 0) {
    ::CloseHandle(h);
    return sysError("lock", path, EMFILE);
  }
  return fd;
}

}  // namespace

Result<FileLock> FileLock::acquire(const std::string& path) {
  // Waits without a time limit until the present holder lets go.
  auto fd = lockedCompanion(path, true);
  if (!fd) return fd.error();
  return FileLock(*fd);
}

Result<std::optional<FileLock>> FileLock::tryAcquire(const std::string& path) {
  auto fd = lockedCompanion(path, false);
  if (!fd) return fd.error();
  // An empty optional means that someone else holds the lock; an error means that locking itself
  // failed.
  if (*fd < 0) return std::optional<FileLock>();
  return std::optional<FileLock>(FileLock(*fd));
}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
  if (this != &other) {
    // The lock held so far is released before the other one is taken over, and clearing other.fd_
    // leaves a single owner.
    if (fd_ >= 0) ::_close(fd_);
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

FileLock::~FileLock() {
  if (fd_ >= 0) ::_close(fd_);  // closing the handle releases the lock
}

MappedFile::~MappedFile() {
  if (data_ && size_) ::UnmapViewOfFile(data_);
}

void MappedFile::release(std::string_view) const {}

Result<std::shared_ptr<const MappedFile>> mapFile(const std::string& path) {
  // Writing is not shared, so the open fails while another handle has the file open for writing.
  Handle f{::CreateFileW(widePath(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)};
  if (f.h == INVALID_HANDLE_VALUE) return Error("open " + path + ": " + errnoText(errnoOf(::GetLastError())));
  LARGE_INTEGER size{};
  if (!::GetFileSizeEx(f.h, &size)) return Error("map " + path + ": not a regular file");
  // Windows cannot map an empty file, so it gets an object with no view, which the destructor then
  // skips.
  if (size.QuadPart == 0) return std::make_shared<const MappedFile>(nullptr, 0);
  Handle m{::CreateFileMappingW(f.h, nullptr, PAGE_READONLY, 0, 0, nullptr)};
  if (!m.h) {
    // A failed mapping returns null, which Handle would try to close; this sets its own empty
    // value instead.
    m.h = INVALID_HANDLE_VALUE;
    return Error("map " + path + ": " + errnoText(errnoOf(::GetLastError())));
  }
  void* p = ::MapViewOfFile(m.h, FILE_MAP_READ, 0, 0, 0);
  if (!p) return Error("map " + path + ": " + errnoText(errnoOf(::GetLastError())));
  // Both handles close on return, but the view keeps the mapping alive until the object unmaps it.
  return std::make_shared<const MappedFile>(p, static_cast<size_t>(size.QuadPart));
}

}  // namespace zelvo::fs

namespace zelvo::fs {

std::optional<std::string> nameProblem(std::string_view p) {
  size_t start = 0;
  // "C:/" opens an absolute path; any other colon ("a:b.md", "x::$DATA")
  // names a stream of a file or a drive's working folder.
  if (p.size() >= 3 && p[1] == ':' && std::isalpha(static_cast<unsigned char>(p[0])) && (p[2] == '/' || p[2] == '\\')) {
    // Skips the drive letter and its colon, so that only later colons are refused.
    start = 2;
  }
  if (p.find(':', start) != std::string_view::npos) return "a \":\" names a stream of a file";
  for (char c : p.substr(start)) {
    // The cast to unsigned keeps UTF-8 bytes of 0x80 and above from looking like control
    // characters.
    if (static_cast<unsigned char>(c) < 0x20 || std::string_view("<>\"|?*").find(c) != std::string_view::npos) {
      return "the name holds a character Windows does not allow";
    }
  }
  while (start < p.size()) {
    size_t end = p.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = p.size();
    const std::string_view part = p.substr(start, end - start);
    start = end + 1;
    // Empty parts come from doubled or leading separators; these and the dot names are exempt from
    // the trailing-dot rule below.
    if (part.empty() || part == "." || part == "..") continue;
    if (part.back() == '.' || part.back() == ' ') return "a name ending in a dot or a space is another name on Windows";
    // A device name counts whatever its extension or case: "nul.tar.gz" is cut at the first dot
    // and raised to "NUL", and "con .txt" also loses its space.
    std::string stem(part.substr(0, part.find('.')));
    for (char& c : stem) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    while (!stem.empty() && stem.back() == ' ') stem.pop_back();
    static constexpr std::string_view kDevices[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
    bool device = std::find(std::begin(kDevices), std::end(kDevices), stem) != std::end(kDevices);
    if (stem.size() == 4 && (stem.starts_with("COM") || stem.starts_with("LPT")) && stem[3] >= '0' && stem[3] <= '9') device = true;
    if (device) return "\"" + std::string(part) + "\" names a device on Windows";
  }
  return std::nullopt;
}

std::vector<std::string> userDocumentFolders() {
  std::vector<std::string> found;
  for (REFKNOWNFOLDERID id : {FOLDERID_Documents, FOLDERID_Desktop}) {
    // The shell allocates this string, and it is freed on each pass, whether or not the lookup
    // succeeded.
    PWSTR wide = nullptr;
    if (SUCCEEDED(::SHGetKnownFolderPath(id, 0, nullptr, &wide)) && wide) {
      std::string dir = path::clean(narrowPath(wide));
      if (isDir(dir)) found.push_back(std::move(dir));
    }
    ::CoTaskMemFree(wide);
  }
  return found;
}

}  // namespace zelvo::fs
