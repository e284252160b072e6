/*
 * Builds error values from a cause or an errno, putting the context in front of the reason while
 * keeping the kind and codes that callers test.
 */
#include "core/error.hpp"

#include "core/libc.hpp"

#include <cerrno>
#include <cstring>

namespace zelvo {

Error wrap(const Error& cause, std::string_view context) {
  Error e(std::string(context) + ": " + cause.message(), cause.kind());
  e.withErrno(cause.sysErrno()).withExitStatus(cause.exitStatus());
  return e;
}

std::string errnoText(int err) {
  std::string text = platform::errnoString(err);
  // A capital followed by another stays, so a leading acronym is kept whole, while "No such file"
  // becomes "no such file".
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z' &&
      !(text.size() > 1 && text[1] >= 'A' && text[1] <= 'Z')) {
    text[0] = static_cast<char>(text[0] - 'A' + 'a');
  }
  return text;
}

Error sysError(std::string_view op, std::string_view path, int err) {
  std::string msg(op);
  msg += ' ';
  msg += path;
  msg += ": ";
  msg += errnoText(err);
  ErrorKind kind = ErrorKind::Other;
  if (err == ENOENT) kind = ErrorKind::NotFound;
  if (err == EEXIST) kind = ErrorKind::Exists;
  Error e(std::move(msg), kind);
  e.withErrno(err);
  return e;
}

}  // namespace zelvo
