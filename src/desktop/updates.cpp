#include "desktop/update_cleanup.hpp"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "core/json_writer.hpp"
#include "core/log.hpp"
#include "core/path.hpp"
#include "core/unicode.hpp"
#include "desktop/app.hpp"
#include "desktop/app_update.hpp"
#include "desktop/fetch_module.hpp"
#include "desktop/update_unpack.hpp"
#include "platform/child.hpp"
#include "platform/fs.hpp"
#include "platform/module.hpp"
#include "core/os.hpp"
#include "platform/process.hpp"
#include "platform/random.hpp"
#include "skills/kit/skill_commands.hpp"

namespace zelvo::desktop {

namespace {

constexpr std::chrono::milliseconds kManifestLimit{3000};
constexpr std::chrono::milliseconds kDownloadLimit{30 * 60 * 1000};
constexpr uint64_t kMaxPackageBytes = 512ull << 20;

bool windowsBuild() { return platform::kOsName == "windows"; }

std::string currentVersion() { return "v" + normalizeAppVersion(ZELVO_VERSION); }

// The build's release repository; ZELVO_RELEASE_URL in the environment
// names another (a mirror, or a test's server). HTTPS only.
Result<std::string> releaseBase() {
  const char* env = std::getenv("ZELVO_RELEASE_URL");
  std::string base(text::trimSpace(env && *env ? std::string_view(env) : std::string_view(ZELVO_RELEASE_URL)));
  while (base.ends_with('/')) base.pop_back();
  if (base.empty()) return Error("release repository not configured");
  if (!base.starts_with("https://")) return Error("release repository must be an https:// address");
  return base;
}

std::string packageName(std::string_view target) { return "zelvo_" + std::string(target) + ".zip"; }

Result<Fetcher*> fetcher() { return loadFetcher(); }

struct Manifest {
  AppUpdateInfo info;
  AppVersionPayload payload;
};

// fetchAppUpdateInfo: the manifest, and what it offers this build.
Result<Manifest> fetchManifest() {
  auto base = releaseBase();
  if (!base) return base.error();
  auto f = fetcher();
  if (!f) return f.error();
  auto r = (*f)->get(*base + "/raw/branch/main/version.json", {kManifestLimit, 4096});
  if (!r) return r.error();
  if (r->status < 200 || r->status > 299) return Error("version http status " + std::to_string(r->status));
  auto payload = parseAppVersionPayload(r->body);
  if (!payload) return payload.error();
  Manifest m{{currentVersion(), currentVersion(), false, "", "", ""}, *payload};
  const std::string offered = text::isBlank(payload->currentVersion) ? payload->latestVersion : payload->currentVersion;
  auto v = requireAppVersion(offered);
  if (!v) return v.error();
  if (compareAppVersions(*v, ZELVO_VERSION) > 0) {
    const std::string target = currentTargetKey();
    m.info.latestVersion = "v" + *v;
    m.info.hasUpdate = true;
    m.info.downloadUrl = *base + "/releases/download/v" + *v + "/" + packageName(target);
    auto it = payload->sha256.find(target);
    m.info.sha256 = it == payload->sha256.end() ? "" : std::string(text::trimSpace(it->second));
  }
  return m;
}

bool sameHex(std::string_view a, std::string_view b) { return text::toLower(a) == text::toLower(b); }

// The update files of the running executable for version.
Result<AppUpdatePaths> updatePaths(const std::string& exe, std::string_view version) {
  return buildAppUpdatePaths(exe, version, currentTargetKey(), windowsBuild());
}

// Downloads the package into paths.partial, unpacks it into paths.extractDir
// and checks every file: the executable against the build's SHA-256, every
// other file against the manifest's list (a file it does not list is refused).
Result<std::vector<std::string>> downloadAndVerify(Fetcher& f, const AppUpdateInfo& info,
                                                   const AppVersionPayload& payload, const AppUpdatePaths& paths,
                                                   const std::atomic<bool>& quitting) {
  int lastTenth = -1;
  auto progress = [&](uint64_t done, uint64_t total) {
    if (!total) return;
    const int tenth = int(done * 10 / total);
    if (tenth == lastTenth) return;
    lastTenth = tenth;
    log::line("update download " + std::to_string(tenth * 10) + "% (" + std::to_string(done >> 20) + " of " +
              std::to_string(total >> 20) + " MiB)");
  };
  auto status = f.download(info.downloadUrl, paths.partial, {kDownloadLimit, kMaxPackageBytes, &quitting}, progress);
  if (!status) return status.error();
  if (quitting) return Error(kCancelledDownload);
  if (*status < 200 || *status > 299) return Error("download http status " + std::to_string(*status));
  if (::rename(paths.partial.c_str(), paths.package.c_str()) != 0) {
    return Error("rename " + paths.partial + ": " + std::string(std::strerror(errno)));
  }
  PackageExpectation expected;
  expected.executable = path::base(paths.newExecutable);
  for (const auto& [name, sum] : payload.files) expected.listed.insert(name);
  auto files = unpackUpdatePackage(paths.package, paths.extractDir, expected);
  if (!files) return files.error();
  if (!fs::isRegularFile(paths.newExecutable)) {
    return Error("missing extracted " + path::base(paths.newExecutable) + ": file does not exist");
  }
  auto sum = f.sha256File(paths.newExecutable);
  if (!sum) return sum.error();
  if (!sameHex(*sum, info.sha256)) return Error(path::base(paths.newExecutable) + " sha256 mismatch: got " + *sum);
  const std::string exeName = path::base(paths.newExecutable);
  for (const std::string& rel : *files) {
    auto it = payload.files.find(rel);
    if (it == payload.files.end()) {
      if (payload.files.empty() && rel == exeName) continue;  // checked above
      return Error("package file not in the manifest: " + rel);
    }
    auto s = f.sha256File(path::join(paths.extractDir, rel));
    if (!s) return s.error();
    if (!sameHex(*s, text::trimSpace(it->second))) return Error(rel + " sha256 mismatch: got " + *s);
  }
  return files;
}

// Updates replace files where zelvo was installed for one user; a system-wide
// installation belongs to its package manager.
Status installFolderWritable(const std::string& exe) {
  if (fs::canWriteIn(path::dir(exe))) return {};
  return Error("the installation folder " + path::dir(exe) +
               " is not writable: zelvo updates itself only where it was installed for one user (a system-wide "
               "installation is updated by its package manager)");
}

// Written now, for this process: a script left from an earlier run would
// wait for a process that is gone (or for another that took its number).
Status startUpdateScript(const AppUpdatePaths& paths, const std::string& exe, const std::string& version) {
  std::string script;
  if (windowsBuild()) {
    auto files = filesUnder(paths.extractDir);
    if (!files) return files.error();
    auto bat = updateBatchScript(proc::currentPid(), path::base(exe), *files, version);
    if (!bat) return bat.error();
    script = std::move(*bat);
  } else {
    script = updateShellScript(proc::currentPid(), paths.extractDir, path::dir(exe), exe, version);
  }
  if (windowsBuild()) {
    // cmd has no lock of its own: the run is claimed here, the script lets go.
    const long long now = std::chrono::duration_cast<std::chrono::seconds>(
                              std::chrono::system_clock::now().time_since_epoch()).count();
    if (auto st = claimBatchUpdateLock(paths.updateDir, now, kBatchLockSeconds); !st) return st;
  }
  if (auto st = fs::writeFileAtomic(paths.script, script, windowsBuild() ? 0644 : 0755); !st) return st;
  // The script outlives us: a session of its own, nothing inherited.
  auto st = proc::startScriptDetached(paths.script);
  if (!st && windowsBuild()) (void)fs::removeAll(path::join(paths.updateDir, "update.lock"));
  return st;
}
}  // namespace

Status cleanupAppliedUpdate() {
  auto exe = kit::ResolveExecutablePath();
  if (!exe) return exe.error();
  return cleanupAppliedUpdateAt(*exe, ZELVO_VERSION, windowsBuild());
}

bool App::ShouldAutoCheckAppUpdate() const {
  for (const char* name : {"devserver", "frontenddevserverurl"}) {
    const char* v = std::getenv(name);
    if (v && !text::isBlank(v)) return false;
  }
  return true;
}

AppUpdateInfo App::CheckAppUpdate() {
  auto m = fetchManifest();
  if (!m) return AppUpdateInfo{currentVersion(), currentVersion(), false, "", "", m.error().message()};
  return m->info;
}

Result<std::string> App::DownloadAndApplyUpdate(const std::string& version) {
  if (!shell_.load()) return Error("application context not initialized");
  auto wanted = requireAppVersion(version);
  if (!wanted) return wanted.error();
  // One update at a time: a second request (a double click) is refused
  // instead of working on the same files.
  std::unique_lock busy(updateMu_, std::try_to_lock);
  if (!busy.owns_lock()) return Error("an update is already being downloaded");
  auto m = fetchManifest();
  if (!m) return Error("load version info: " + m.error().message());
  if (normalizeAppVersion(m->info.latestVersion) != *wanted) return Error("remote version changed, please check again");
  if (!m->info.hasUpdate) return Error("already up to date");
  const std::string target = currentTargetKey();
  if (text::isBlank(m->info.sha256)) return Error("missing " + target + " sha256");
  auto exe = kit::ResolveExecutablePath();
  if (!exe) return exe.error();
  auto paths = updatePaths(*exe, *wanted);
  if (!paths) return paths.error();
  if (auto st = installFolderWritable(*exe); !st) return st.error();
  auto f = fetcher();
  if (!f) return f.error();
  // One download per installation, also across processes (two users, two
  // sessions): the second is refused instead of sharing the files.
  // The lock lives beside the executable, never removed (tmp/ goes).
  auto held = fs::FileLock::tryAcquire(path::join(path::dir(*exe), "zelvo-update"));
  if (!held) return held.error();
  if (!*held) return Error("an update is already being downloaded");
  const bool hadUpdateDir = fs::isDir(paths->updateDir);
  if (auto st = fs::mkdirAll(paths->updateDir, 0755); !st) return st.error();
  // This attempt downloads, unpacks and checks in a folder of its own, gone
  // whatever happens; only a package that passed every check replaces what
  // an earlier attempt prepared.
  // A link in place of the update folder would send the files elsewhere.
  if (fs::linkFacts(paths->updateDir).type != fs::FileFacts::Type::Dir) {
    return Error("the update folder " + paths->updateDir + " is not a folder");
  }
  auto id = platform::randomHex(16);
  if (!id) return id.error();
  const long long now = std::chrono::duration_cast<std::chrono::seconds>(
                            std::chrono::system_clock::now().time_since_epoch()).count();
  sweepStaleAttempts(paths->updateDir, now, kStaleAttemptSeconds);
  const std::string attemptDir = path::join(paths->updateDir, attemptFolderName(now, *id));
  if (auto st = fs::mkdirAll(attemptDir, 0700); !st) return st.error();
  struct Cleanup {
    std::string attempt, updateDir;
    bool removeUpdateDir;
    ~Cleanup() {
      (void)fs::removeAll(attempt);
      if (removeUpdateDir) (void)fs::removeDir(updateDir);  // only when empty
    }
  } cleanup{attemptDir, paths->updateDir, !hadUpdateDir};
  const AppUpdatePaths attempt = attemptUpdatePaths(*paths, attemptDir);
  auto files = downloadAndVerify(**f, m->info, m->payload, attempt, quitting_);
  if (!files) return files.error();
  if (quitting_) return Error(kCancelledDownload);
  // The verified files take the place of whatever was prepared before.
  (void)fs::removeFile(paths->versionMarker);
  (void)fs::removeFile(paths->script);
  if (auto st = fs::removeAll(paths->extractDir); !st) return st.error();
  if (::rename(attempt.extractDir.c_str(), paths->extractDir.c_str()) != 0) {
    return Error("rename " + attempt.extractDir + ": " + std::string(std::strerror(errno)));
  }
  cleanup.removeUpdateDir = false;
  (void)fs::removeFile(path::join(paths->updateDir, "update.failed"));  // said of another package
  const std::string prepared = "v" + *wanted;
  if (auto st = fs::writeFileAtomic(paths->versionMarker, prepared, 0644); !st) return st.error();
  log::line("update " + prepared + " prepared");
  json::Writer w("", false);
  w.string(prepared);
  emit("app:update-prepared", w.take());
  return prepared;
}

std::string App::GetPreparedAppUpdateVersion() const {
  auto exe = kit::ResolveExecutablePath();
  if (!exe) return {};
  auto paths = updatePaths(*exe, ZELVO_VERSION);
  return paths ? preparedAppUpdateVersion(*paths, ZELVO_VERSION) : std::string();
}

Status App::RestartForAppUpdate() {
  DesktopShell* shell = shell_.load();
  if (!shell) return Error("application context not initialized");
  auto exe = kit::ResolveExecutablePath();
  if (!exe) return exe.error();
  auto paths = updatePaths(*exe, ZELVO_VERSION);
  if (!paths) return paths.error();
  const std::string version = preparedAppUpdateVersion(*paths, ZELVO_VERSION);
  if (version.empty()) return Error("no update is prepared: " + paths->updateDir + " holds no checked newer version");
  if (fs::linkFacts(paths->updateDir).type != fs::FileFacts::Type::Dir) {
    return Error("the update folder " + paths->updateDir + " is not a folder");
  }
  // Never elevated: a script in a folder the user can write, run as root,
  // would be the user's to change after it was checked.
  if (auto st = installFolderWritable(*exe); !st) return st;
  // A second call (a double click, a second page) would run a second script
  // over the same files.
  if (restarting_.exchange(true)) return Error("a restart into the update is already under way");
  auto st = startUpdateScript(*paths, *exe, version);
  if (!st) {
    restarting_ = false;
    return st;
  }
  threads_.spawn([this] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    if (DesktopShell* s = shell_.load()) s->quit();
  });
  return {};
}

std::string App::GetLastAppUpdateFailure() const {
  auto exe = kit::ResolveExecutablePath();
  if (!exe) return {};
  auto paths = updatePaths(*exe, ZELVO_VERSION);
  if (!paths || preparedAppUpdateVersion(*paths, ZELVO_VERSION).empty()) return {};
  return lastAppUpdateFailure(*paths);
}
}  // namespace zelvo::desktop
