/*
 * Converts text and paths between UTF-8 and UTF-16, and Windows error codes to errno values or
 * readable text. The path functions build on widen and narrow and then swap the separators.
 */
#include <cerrno>

#include "platform/windows/wide.hpp"

namespace zelvo::platform::win {

std::wstring widen(std::string_view utf8) {
  if (utf8.empty()) return {};
  // Measures first, then converts into a string of that size. The explicit length means no final
  // null is counted, and with flags 0 malformed input does not fail the call.
  const int n = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
  return out;
}

std::string narrow(std::wstring_view utf16) {
  if (utf16.empty()) return {};
  const int n = ::WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()), nullptr, 0, nullptr,
                                      nullptr);
  std::string out(static_cast<size_t>(n), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()), out.data(), n, nullptr, nullptr);
  return out;
}

std::wstring widePath(std::string_view utf8) {
  std::wstring w = widen(utf8);
  for (auto& c : w) {
    if (c == L'/') c = L'\\';
  }
  return w;
}

std::string narrowPath(std::wstring_view utf16) {
  std::string s = narrow(utf16);
  // Working on bytes is sound in UTF-8: each byte of a multi-byte character is 0x80 or above, so
  // none can equal a backslash.
  for (auto& c : s) {
    if (c == '\\') c = '/';
  }
  return s;
}

// Several codes share one value, so the original cannot be recovered from the result; a code
// without a case becomes EIO.
int errnoOf(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_PATHNAME:
      return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      return EACCES;
    case ERROR_ALREADY_EXISTS:
    case ERROR_FILE_EXISTS:
      return EEXIST;
    case ERROR_DIR_NOT_EMPTY:
      return ENOTEMPTY;
    case ERROR_DIRECTORY:
      return ENOTDIR;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return ENOSPC;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      return ENOMEM;
    case ERROR_INVALID_NAME:
    case ERROR_INVALID_PARAMETER:
      return EINVAL;
    case ERROR_FILENAME_EXCED_RANGE:
      return ENAMETOOLONG;
    case ERROR_TOO_MANY_OPEN_FILES:
      return EMFILE;
    default:
      return EIO;
  }
}

std::string errorText(DWORD code, const wchar_t* module) {
  wchar_t* buf = nullptr;
  // IGNORE_INSERTS leaves placeholders such as %1 in the text, as no arguments are passed for
  // them. With a module, its message table is searched as well as the system's.
  const DWORD flags = FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS |
                      (module ? FORMAT_MESSAGE_FROM_HMODULE : 0);
  const DWORD n = ::FormatMessageW(flags, module ? ::GetModuleHandleW(module) : nullptr, code, 0,
                                   reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
  std::string text = n ? narrow(std::wstring_view(buf, n)) : "";
  // FormatMessageW allocated this buffer with LocalAlloc, so LocalFree must release it, after the
  // text is copied.
  if (buf) ::LocalFree(buf);
  // System messages end in a full stop and line break: "Access is denied.\r\n" with code 5 becomes
  // "Access is denied (5)". With no text the result is "error (5)".
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' || text.back() == '.')) {
    text.pop_back();
  }
  return (text.empty() ? "error" : text) + " (" + std::to_string(code) + ")";
}

}  // namespace zelvo::platform::win
