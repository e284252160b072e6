#pragma once
// Errors are values. An Error carries its message and an optional kind so that
// callers can ask "does not exist" or "was cancelled" without parsing text.

#include <cassert>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace zelvo {

enum class ErrorKind {
  Other,
  NotFound,          // a file, record or program that does not exist
  Exists,            // something that must be new already exists
  Cancelled,         // the context was cancelled
  DeadlineExceeded,  // the context's deadline passed
  ExitStatus,        // a child process ended with a non-zero status
  Invalid,           // bad input (syntax, values, options)
  Help,              // -h/-help was given to an option set
  Unsupported,       // not possible here (no desktop session, ...)
};

class Error {
 public:
  Error() = default;
  explicit Error(std::string message, ErrorKind kind = ErrorKind::Other)
      : message_(std::move(message)), kind_(kind) {}

  const std::string& message() const { return message_; }
  ErrorKind kind() const { return kind_; }
  bool is(ErrorKind k) const { return kind_ == k; }

  // Errno of the failing system call, when there was one.
  int sysErrno() const { return errno_; }
  Error& withErrno(int e) {
    errno_ = e;
    return *this;
  }
  // Exit status of a child process (kind ExitStatus).
  int exitStatus() const { return exitStatus_; }
  Error& withExitStatus(int s) {
    exitStatus_ = s;
    return *this;
  }

 private:
  std::string message_;
  ErrorKind kind_ = ErrorKind::Other;
  int errno_ = 0;
  int exitStatus_ = 0;
};

// "context: cause", keeping the cause's kind, errno and exit status.
Error wrap(const Error& cause, std::string_view context);

// An error from a failed system call: "op path: reason", Go style
// ("open /x: no such file or directory"). ENOENT becomes kind NotFound.
Error sysError(std::string_view op, std::string_view path, int err);
// The lower-case reason text of an errno value.
std::string errnoText(int err);

// Result<T>: a value or an Error. A small stand-in for std::expected that also
// compiles under the clang used for the fuzz targets.
template <class T>
class [[nodiscard]] Result {
 public:
  Result(const T& v) : v_(std::in_place_index<0>, v) {}
  Result(T&& v) : v_(std::in_place_index<0>, std::move(v)) {}
  template <class U>
    requires(std::is_constructible_v<T, U &&> && !std::is_same_v<std::decay_t<U>, Error> &&
             !std::is_same_v<std::decay_t<U>, Result>)
  Result(U&& v) : v_(std::in_place_index<0>, std::forward<U>(v)) {}
  Result(Error e) : v_(std::in_place_index<1>, std::move(e)) {}

  bool has_value() const { return v_.index() == 0; }
  explicit operator bool() const { return has_value(); }

  T& value() & {
    assert(has_value());
    return std::get<0>(v_);
  }
  const T& value() const& {
    assert(has_value());
    return std::get<0>(v_);
  }
  T&& value() && {
    assert(has_value());
    return std::get<0>(std::move(v_));
  }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  const Error& error() const {
    assert(!has_value());
    return std::get<1>(v_);
  }
  template <class U>
  T value_or(U&& other) const& {
    return has_value() ? value() : static_cast<T>(std::forward<U>(other));
  }

 private:
  std::variant<T, Error> v_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error e) : e_(std::move(e)) {}

  bool has_value() const { return !e_.has_value(); }
  explicit operator bool() const { return has_value(); }
  void value() const { assert(has_value()); }
  const Error& error() const {
    assert(!has_value());
    return *e_;
  }

 private:
  std::optional<Error> e_;
};

using Status = Result<void>;

}  // namespace zelvo
