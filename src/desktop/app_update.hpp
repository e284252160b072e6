#pragma once
// Self-update, the parts without network or files: versions, the manifest,
// where an update's files go, which package entries may be unpacked, and
// the scripts that swap the executable once the old process has ended.

#include <map>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace zelvo::desktop {

// "v0.1.7" / "V0.1.7" / " 0.1.7 " → "0.1.7".
std::string normalizeAppVersion(std::string_view v);
// The normalised form of a version made of dot-separated decimal parts.
Result<std::string> requireAppVersion(std::string_view v);
// <0, 0, >0 as a is older, equal or newer than b (missing parts count 0).
int compareAppVersions(std::string_view a, std::string_view b);

// "linux_x86_64", "linux_aarch64", "win_x86_64": the key of this build.
std::string currentTargetKey();

struct AppVersionPayload {
  std::string currentVersion, latestVersion;
  std::map<std::string, std::string> sha256;  // target key → hex
  std::map<std::string, std::string> files;   // file of the package → hex (optional)
};
// The manifest from the first 4096 bytes of body.
Result<AppVersionPayload> parseAppVersionPayload(std::string_view body);

struct AppUpdatePaths {
  std::string executable, updateDir, package, partial, extractDir, newExecutable, script, versionMarker;
};
// For a valid version; exe is the running executable's absolute path.
Result<AppUpdatePaths> buildAppUpdatePaths(const std::string& exe, std::string_view version,
                                           std::string_view targetKey, bool windows);

// Where one download attempt keeps its package and unpacked files: inside
// attemptDir, the rest as in paths.
AppUpdatePaths attemptUpdatePaths(const AppUpdatePaths& paths, const std::string& attemptDir);

// A download attempt's folder name: "attempt-<unix seconds>-<id>".
std::string attemptFolderName(long long nowSeconds, std::string_view id);
// Removes attempt folders a killed process left behind: those older than
// maxAgeSeconds (no attempt lives that long) and any without a time.
void sweepStaleAttempts(const std::string& updateDir, long long nowSeconds, long long maxAgeSeconds);
// Longer than a download (30 min) and its checks may take.
inline constexpr long long kStaleAttemptSeconds = 2 * 3600;

// The version a prepared update brings ("v0.1.7"), when its marker names a
// version newer than current and its executable and script exist; else "".
std::string preparedAppUpdateVersion(const AppUpdatePaths& paths, std::string_view current);
// Removes the update directory once the version it prepared is running.
Status cleanupAppliedUpdateAt(const std::string& exe, std::string_view current, bool windows);

// Whether a package entry may be unpacked: a relative path that stays inside
// the extraction directory ("..", absolute paths and backslashes refused).
bool isSafeZipEntry(std::string_view name);

// The POSIX script: waits for pid to end, replaces every file of extractDir
// in installDir (a copy beside the target, then an atomic rename; modes kept;
// up to five tries a second apart), then starts exe detached without
// arguments. When a file cannot be replaced, the files already replaced are
// put back, the reason goes to update.log beside extractDir, and the old
// version is started.
std::string updateShellScript(int pid, const std::string& extractDir, const std::string& installDir,
                              const std::string& exe);

// The Windows batch script (CRLF lines).
std::string writeUpdateBatch(int pid, const std::string& source, const std::string& target);

}  // namespace zelvo::desktop
