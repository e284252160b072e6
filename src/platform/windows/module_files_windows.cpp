#include <windows.h>

#include "platform/module_files.hpp"
#include "platform/windows/wide.hpp"

namespace zelvo::module_files {

using platform::win::narrow;
using platform::win::widen;

std::FILE* openForReading(const char* utf8Path) { return ::_wfopen(widen(utf8Path).c_str(), L"rb"); }

std::string dataDir(const char* name) {
  HMODULE self = nullptr;
  if (!::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            reinterpret_cast<LPCWSTR>(&dataDir), &self)) {
    return {};
  }
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = ::GetModuleFileNameW(self, path.data(), static_cast<DWORD>(path.size()));
    if (n == 0) return {};
    if (n < path.size()) {
      path.resize(n);
      break;
    }
    path.resize(path.size() * 2);
  }
  path.erase(path.find_last_of(L"\\/") + 1);
  path += widen(name);
  // Some libraries open their data through the narrow (code page) functions,
  // which cannot spell every user's folder (C:\Users\张三 on a machine whose
  // code page lacks the name): the short name is plain ASCII where the
  // volume keeps short names.
  const DWORD n = ::GetShortPathNameW(path.c_str(), nullptr, 0);
  if (n > 0) {
    std::wstring shortPath(n, L'\0');
    const DWORD m = ::GetShortPathNameW(path.c_str(), shortPath.data(), n);
    if (m > 0 && m < n) {
      shortPath.resize(m);
      bool ascii = true;
      for (wchar_t c : shortPath) ascii = ascii && c < 0x80;
      if (ascii) return narrow(shortPath);
    }
  }
  return narrow(path);
}

}  // namespace zelvo::module_files
