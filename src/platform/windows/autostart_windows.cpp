/*
 * Keeps one value under the current user's Run key, which Windows reads at sign-in to start
 * programs. Registering writes the command built by autostartEntryText, replacing an earlier one;
 * unregistering deletes the value. Both open the key first and turn registry status codes into
 * errors the same way.
 */
#include <windows.h>

#include "platform/autostart.hpp"
#include "platform/windows/wide.hpp"

namespace zelvo::platform {

namespace {

constexpr const wchar_t* kRunKey = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr const wchar_t* kValue = L"zelvo";

// Registry calls return their error code instead of setting GetLastError, so the code is passed
// in.
Error registryError(std::string_view what, LSTATUS code) {
  return Error(std::string(what) + ": " + errnoText(win::errnoOf(static_cast<DWORD>(code))));
}

struct Key {
  HKEY h = nullptr;
  ~Key() {
    if (h) ::RegCloseKey(h);
  }
};

}  // namespace

std::string autostartEntryPath() { return "HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Run\\zelvo"; }

// The start command: the path in quotes (its own quotes dropped) and the flag.
std::string autostartEntryText(const std::string& exe) {
  std::string path;
  // C:/Apps/zelvo.exe becomes "C:\Apps\zelvo.exe" --background; the quotes keep a path with spaces
  // in one piece.
  for (char c : exe) {
    if (c != '"') path += c == '/' ? '\\' : c;
  }
  return "\"" + path + "\" --background";
}

Status registerAutostart(const std::string& exe) {
  Key key;
  if (LSTATUS r = ::RegCreateKeyExW(HKEY_CURRENT_USER, kRunKey, 0, nullptr, 0, KEY_QUERY_VALUE | KEY_SET_VALUE, nullptr,
                                    &key.h, nullptr);
      r != ERROR_SUCCESS) {
    return registryError("打开自启动注册表失败", r);
  }
  const std::wstring data = win::widen(autostartEntryText(exe));
  // The size is in bytes and counts the terminating null, as REG_SZ data requires.
  if (LSTATUS r = ::RegSetValueExW(key.h, kValue, 0, REG_SZ, reinterpret_cast<const BYTE*>(data.c_str()),
                                   static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t)));
      r != ERROR_SUCCESS) {
    return registryError("写入自启动配置失败", r);
  }
  return {};
}

Status unregisterAutostart() {
  Key key;
  if (LSTATUS r = ::RegCreateKeyExW(HKEY_CURRENT_USER, kRunKey, 0, nullptr, 0, KEY_QUERY_VALUE | KEY_SET_VALUE, nullptr,
                                    &key.h, nullptr);
      r != ERROR_SUCCESS) {
    return registryError("打开自启动注册表失败", r);
  }
  LSTATUS r = ::RegDeleteValueW(key.h, kValue);
  // A value that is already gone counts as success, so unregistering twice is harmless.
  if (r != ERROR_SUCCESS && r != ERROR_FILE_NOT_FOUND) return registryError("移除自启动配置失败", r);
  return {};
}

}  // namespace zelvo::platform
