#pragma once
// Self-update, the parts without network or files: versions, the manifest,
// where an update's files go, which package entries may be unpacked, and
// the scripts that swap the executable once the old process has ended.

#include <map>
#include <string>
#include <string_view>
#include <vector>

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
// version newer than current and its executable exists; else "".
std::string preparedAppUpdateVersion(const AppUpdatePaths& paths, std::string_view current);
// Why the last try to install the prepared update was rolled back, as the
// script recorded it; "" when none failed.
std::string lastAppUpdateFailure(const AppUpdatePaths& paths);
// The regular files under dir, relative, '/'-separated, sorted; links and
// anything else refused.
Result<std::vector<std::string>> filesUnder(const std::string& dir);
// Removes the update directory once the version it prepared is running.
Status cleanupAppliedUpdateAt(const std::string& exe, std::string_view current, bool windows);

// Whether a package entry may be unpacked: a relative path that stays inside
// the extraction directory ("..", absolute paths and backslashes refused).
bool isSafeZipEntry(std::string_view name);

// The scripts that put a prepared update in place once the old process
// (pid) has ended. Each file of extractDir replaces its namesake in
// installDir (a copy beside it, then a rename; up to five tries a second
// apart), listed in update.done with its old copy in backup/ before it is
// touched, so that a run that was killed is undone by the next one. The new
// exe must answer --version, else everything is put back. update.log beside
// extractDir says what happened; a rollback also leaves its reason in
// update.failed. The exe that ends up installed is started. Written when
// the restart is asked for, for the process asking.
//
// POSIX: one run at a time (a lock folder naming the script's process);
// modes are ours, kept from the unpacked files (0755 / 0644).
std::string updateShellScript(int pid, const std::string& extractDir, const std::string& installDir,
                              const std::string& exe, std::string_view version);

// Windows (CRLF lines, for cmd), kept as tmp\update.bat beside the
// executable exeName: its paths are found from its own folder, the files
// named one by one (names a batch file cannot carry safely are refused).
// One run at a time is claimed by zelvo before it starts the script
// (claimBatchUpdateLock), as cmd has no lock of its own.
Result<std::string> updateBatchScript(int pid, const std::string& exeName, const std::vector<std::string>& files,
                                      std::string_view version);
// Takes updateDir/update.lock for one script run, unless a run that began
// less than maxAgeSeconds ago holds it.
Status claimBatchUpdateLock(const std::string& updateDir, long long nowSeconds, long long maxAgeSeconds);
// Longer than any script run: waiting for zelvo to end, copying, --version.
inline constexpr long long kBatchLockSeconds = 15 * 60;

}  // namespace zelvo::desktop
