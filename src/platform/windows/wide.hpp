#pragma once
// UTF-8 inside, UTF-16 at the Windows API, and Windows errors as the errno
// values the rest of the program reports.

#include <windows.h>

#include <string>
#include <string_view>

namespace zelvo::platform::win {

std::wstring widen(std::string_view utf8);
std::string narrow(std::wstring_view utf16);
// A path for the wide API: UTF-16 with backslashes.
std::wstring widePath(std::string_view utf8);
// A path from the wide API: UTF-8 with forward slashes.
std::string narrowPath(std::wstring_view utf16);
// The errno value closest to a GetLastError() code.
int errnoOf(DWORD error);
// The system's text for an error code (of module, e.g. winhttp.dll, when
// given), with the number: "The operation timed out (12002)".
std::string errorText(DWORD code, const wchar_t* module = nullptr);

}  // namespace zelvo::platform::win
