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
