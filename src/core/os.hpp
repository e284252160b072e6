#pragma once
// The operating system this build runs on, as the skills' command blocks
// name it.

#include <string_view>

namespace zelvo::platform {

#ifdef _WIN32
inline constexpr std::string_view kOsName = "windows";
#else
inline constexpr std::string_view kOsName = "linux";
#endif

}  // namespace zelvo::platform

namespace zelvo::platform {

// Between the directories of a PATH-style list.
#ifdef _WIN32
inline constexpr char kPathListSeparator = ';';
#else
inline constexpr char kPathListSeparator = ':';
#endif

}  // namespace zelvo::platform

namespace zelvo::platform {

// Whether paths may start with a drive ("C:/...").
#ifdef _WIN32
inline constexpr bool kDrivePaths = true;
#else
inline constexpr bool kDrivePaths = false;
#endif

}  // namespace zelvo::platform

namespace zelvo::platform {

// Whether files carry POSIX permission bits (on Windows the profile's access
// rules guard a user's files instead).
#ifdef _WIN32
inline constexpr bool kFileModes = false;
#else
inline constexpr bool kFileModes = true;
#endif

}  // namespace zelvo::platform

namespace zelvo::platform {

// Whether the file system treats names that differ only in case as one.
#ifdef _WIN32
inline constexpr bool kCaseInsensitivePaths = true;
#else
inline constexpr bool kCaseInsensitivePaths = false;
#endif

}  // namespace zelvo::platform
