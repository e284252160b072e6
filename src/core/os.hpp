#pragma once
// Facts of the operating system this build runs on.

#include <string_view>

namespace zelvo::platform {

#ifdef _WIN32
// As the skills' command blocks name it.
inline constexpr std::string_view kOsName = "windows";
// Between the directories of a PATH-style list.
inline constexpr char kPathListSeparator = ';';
// Whether paths may start with a drive ("C:/...").
inline constexpr bool kDrivePaths = true;
// Whether files carry POSIX permission bits (on Windows the profile's access
// rules guard a user's files instead).
inline constexpr bool kFileModes = false;
// Whether the file system treats names that differ only in case as one.
inline constexpr bool kCaseInsensitivePaths = true;
#else
inline constexpr std::string_view kOsName = "linux";
inline constexpr char kPathListSeparator = ':';
inline constexpr bool kDrivePaths = false;
inline constexpr bool kFileModes = true;
inline constexpr bool kCaseInsensitivePaths = false;
#endif

}  // namespace zelvo::platform
