/*
 * Lets one process per id run as the first instance and receive messages from later ones. acquire
 * tries to lock a file in the user's runtime directory: the winner binds a Unix socket and serves
 * it on a thread, while a later process sends its message there through handOver. The lock, not
 * the socket file, decides who is first.
 */
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "core/path.hpp"
#include "platform/single_instance.hpp"

namespace zelvo::platform {

// Destroying this joins the thread, which closing relies on.
struct InstanceThread {
  std::jthread thread;
};

namespace {

bool privateDir(const std::string& dir) {
  struct stat st{};
  // lstat does not follow links, so a symlink fails the directory test. Mode 0700 passes; 0750
  // leaves 050 under the mask and fails.
  return ::lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid() && (st.st_mode & 077) == 0;
}

sockaddr_un socketAddress(const std::string& p, bool& fits) {
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  // The strict comparison leaves room for the terminator: with the 108 bytes Linux gives sun_path,
  // the longest path is 107.
  fits = p.size() < sizeof a.sun_path;
  if (fits) std::memcpy(a.sun_path, p.c_str(), p.size() + 1);
  return a;
}

// Hands message to the first instance; false when nobody listens (it is
// coming up or closing) or nobody answers.
bool handOver(const std::string& sock, const std::string& message) {
  bool fits = false;
  sockaddr_un a = socketAddress(sock, fits);
  if (!fits) return false;
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return false;
  }
  size_t off = 0;
  while (off < message.size()) {
    ssize_t n = ::write(fd, message.data() + off, message.size() - off);
    if (n <= 0) break;
    off += static_cast<size_t>(n);
  }
  ::shutdown(fd, SHUT_WR);
  char ack[8];
  pollfd p{fd, POLLIN, 0};
  // The shutdown above marks the end of the message, because serve reads until end of file before
  // it answers. Any reply within 3 seconds counts as delivered.
  bool ok = ::poll(&p, 1, 3000) > 0 && ::read(fd, ack, sizeof ack) > 0;
  ::close(fd);
  return ok;
}

}  // namespace

Result<std::string> userRuntimeDir() {
  const char* xdg = std::getenv("XDG_RUNTIME_DIR");
  if (xdg && *xdg == '/' && privateDir(xdg)) return std::string(xdg);
  std::string dir = "/tmp/zelvo-" + std::to_string(::getuid());
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return sysError("mkdir", dir, errno);
  // Other users can create names in /tmp too, so a directory that already existed is accepted only
  // if it passes the same test.
  if (!privateDir(dir)) return Error(dir + " is not a private directory of this user");
  return dir;
}

Result<InstanceLock::Outcome> InstanceLock::acquire(const std::string& id, const std::string& message,
                                                    std::function<void(std::string)> onMessage,
                                                    std::chrono::milliseconds wait) {
  auto dir = userRuntimeDir();
  if (!dir) return dir.error();
  // Owned from here on, so each early return runs the destructor, which closes what was opened.
  std::unique_ptr<InstanceLock> lock(new InstanceLock());
  lock->lockPath_ = path::join(*dir, id + ".lock");
  lock->socketPath_ = path::join(*dir, id + ".sock");
  // The lock belongs to the open descriptor, so the kernel drops it when the process dies and the
  // file itself can stay. Close-on-exec keeps programs started later from holding it.
  lock->lockFd_ = ::open(lock->lockPath_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (lock->lockFd_ < 0) return sysError("open", lock->lockPath_, errno);
  // The first one answers, or is coming up or closing: asked again until it
  // answers or lets go of the lock.
  const auto deadline = std::chrono::steady_clock::now() + wait;
  while (::flock(lock->lockFd_, LOCK_EX | LOCK_NB) != 0) {
    if (errno != EWOULDBLOCK) return sysError("lock", lock->lockPath_, errno);
    if (handOver(lock->socketPath_, message)) return Outcome{nullptr, true};
    // Checked after an attempt, so even a zero wait tries the handover once.
    if (std::chrono::steady_clock::now() > deadline) {
      return Error("another instance holds " + lock->lockPath_ + " but does not answer");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  // Ours now: a socket file left by a crashed run is replaced.
  ::unlink(lock->socketPath_.c_str());
  bool fits = false;
  sockaddr_un a = socketAddress(lock->socketPath_, fits);
  if (!fits) return Error("socket path too long: " + lock->socketPath_);
  lock->listenFd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (lock->listenFd_ < 0) return sysError("socket", lock->socketPath_, errno);
  if (::bind(lock->listenFd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(lock->listenFd_, 8) != 0) {
    return sysError("listen", lock->socketPath_, errno);
  }
  ::chmod(lock->socketPath_.c_str(), 0600);
  if (::pipe2(lock->stopPipe_, O_CLOEXEC) != 0) return sysError("pipe", lock->socketPath_, errno);
  // Callback and stop pipe must be in place before the thread starts, since serve uses both
  // without a lock.
  lock->onMessage_ = std::move(onMessage);
  // The raw pointer stays good when the unique_ptr is moved into the outcome, as the object itself
  // does not move.
  InstanceLock* self = lock.get();
  lock->thread_ = std::make_unique<InstanceThread>();
  lock->thread_->thread = std::jthread([self] { self->serve(); });
  return Outcome{std::move(lock), false};
}

void InstanceLock::serve() {
  while (true) {
    pollfd p[2] = {{listenFd_, POLLIN, 0}, {stopPipe_[0], POLLIN, 0}};
    if (::poll(p, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (p[1].revents) return;
    int c = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0) continue;
    ucred cred{};
    socklen_t len = sizeof cred;
    // Only processes of the same user are heard.
    if (::getsockopt(c, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != ::getuid()) {
      ::close(c);
      continue;
    }
    std::string message;
    char buf[4096];
    // The size is tested before each read, so a message can end up to 4095 bytes over 65536.
    while (message.size() < 65536) {
      pollfd q{c, POLLIN, 0};
      if (::poll(&q, 1, 2000) <= 0) break;
      ssize_t n = ::read(c, buf, sizeof buf);
      if (n <= 0) break;
      message.append(buf, static_cast<size_t>(n));
    }
    // Answered before the callback runs, so a slow callback does not use up the sender's 3
    // seconds.
    ssize_t ignored = ::write(c, "ok", 2);
    (void)ignored;
    ::close(c);
    // Runs on the serving thread, so the callback must not destroy the lock: closing would then
    // wait for its own thread.
    if (onMessage_) onMessage_(message);
  }
}

// May run more than once, as the destructor calls it again. The byte must be written before the
// join, because serve polls without a timeout.
void InstanceLock::closing() {
  if (stopPipe_[1] >= 0) {
    ssize_t ignored = ::write(stopPipe_[1], "x", 1);
    (void)ignored;
  }
  thread_.reset();  // joins
  if (listenFd_ >= 0) {
    ::close(listenFd_);
    ::unlink(socketPath_.c_str());
    listenFd_ = -1;
  }
}

InstanceLock::~InstanceLock() {
  closing();
  for (int fd : stopPipe_) {
    if (fd >= 0) ::close(fd);
  }
  // Released last, after closing has removed the socket file; otherwise a new holder could bind
  // its socket and have it deleted.
  if (lockFd_ >= 0) ::close(lockFd_);  // releases the lock
}

}  // namespace zelvo::platform
