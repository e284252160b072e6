/*
 * Works out where an update is unpacked, writes the script that swaps it in once the running
 * process has ended, and clears up after the restart. The state lives on disk in tmp beside the
 * executable: update.version names the prepared version, update.done lists what a run must undo,
 * update.failed keeps a rollback's reason and update.lock keeps two runs apart.
 * buildAppUpdatePaths fixes these places and the other functions work from them. The shell script
 * takes the lock itself, while the batch script only removes it, so claimBatchUpdateLock has to
 * come before that one. Once the new version runs, cleanupAppliedUpdateAt removes the folder.
 */
#include "desktop/app_update.hpp"

#include <algorithm>
#include <chrono>
#include <vector>

#include "core/format.hpp"
#include "core/json_value.hpp"
#include "core/path.hpp"
#include "core/unicode.hpp"
#include "platform/fs.hpp"

namespace zelvo::desktop {

namespace {

// Empty parts are kept: "1..2" gives "1", "", "2", and an empty string gives one empty part.
// requireAppVersion relies on this to reject stray dots. The views point into the caller's text,
// which must outlive them.
std::vector<std::string_view> splitDots(std::string_view s) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  while (true) {
    size_t dot = s.find('.', start);
    parts.push_back(s.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return parts;
}

// A part holding anything but digits counts as 0 rather than failing, so a comparison always has
// an answer: "2-beta" gives 0, and so does an empty part.
unsigned long long partValue(std::string_view p) {
  unsigned long long v = 0;
  for (char c : p) {
    if (c < '0' || c > '9') return 0;
    v = v * 10 + static_cast<unsigned>(c - '0');
    if (v > 1'000'000'000'000ull) return v;  // large enough to compare, never overflows
  }
  return v;
}

}  // namespace

// Trims first, so a marker file's trailing line break does no harm: " v1.4.0\n" becomes "1.4.0".
// Nothing is validated here; requireAppVersion does that.
std::string normalizeAppVersion(std::string_view v) {
  std::string_view t = text::trimSpace(v);
  if (t.starts_with("v")) t.remove_prefix(1);
  if (t.starts_with("V")) t.remove_prefix(1);
  return std::string(t);
}

// Stricter than compareAppVersions because the result becomes part of a file name: what passes
// holds digits and single inner dots, so no slash or ".." can get into a path. "v1.4.0" returns
// "1.4.0", while "1.4." and "1.4-rc" are errors.
Result<std::string> requireAppVersion(std::string_view v) {
  std::string n = normalizeAppVersion(v);
  if (n.empty()) return Error("version is required", ErrorKind::Invalid);
  for (std::string_view p : splitDots(n)) {
    if (p.empty() || p.find_first_not_of("0123456789") != std::string_view::npos) {
      return Error("invalid version " + quote(n), ErrorKind::Invalid);
    }
  }
  return n;
}

int compareAppVersions(std::string_view a, std::string_view b) {
  // Named copies, not temporaries, because the parts in pa and pb are views into them.
  const std::string na = normalizeAppVersion(a), nb = normalizeAppVersion(b);
  auto pa = splitDots(na), pb = splitDots(nb);
  for (size_t i = 0; i < std::max(pa.size(), pb.size()); ++i) {
    // Parts compare as numbers and a missing one is 0: "1.10" is above "1.9" since 10 > 9, and
    // "1.4" equals "1.4.0".
    const unsigned long long x = i < pa.size() ? partValue(pa[i]) : 0, y = i < pb.size() ? partValue(pb[i]) : 0;
    if (x != y) return x < y ? -1 : 1;
  }
  return 0;
}

// Chosen when compiling, with Windows tested first, so a Windows build has the same key on any
// processor. Everything else that is not aarch64 takes the last branch. buildAppUpdatePaths puts
// the key it is given into the package name.
std::string currentTargetKey() {
#if defined(_WIN32)
  return "win_x86_64";
#elif defined(__aarch64__)
  return "linux_aarch64";
#else
  return "linux_x86_64";
#endif
}

Result<AppVersionPayload> parseAppVersionPayload(std::string_view body) {
  // At most 4096 bytes reach the parser. A longer manifest is cut there, which normally leaves its
  // object unclosed and makes the parse fail.
  auto doc = json::parse(body.substr(0, 4096));
  if (!doc) return doc.error();
  if (doc->type != json::Value::Type::Object) return Error("version manifest is not a JSON object", ErrorKind::Invalid);
  AppVersionPayload p{doc->stringAt("current_version"), doc->stringAt("latest_version"), {}, {}};
  // Both maps are optional and filled in the same way: a missing or non-object member leaves its
  // map empty, and an entry whose value is not a string is passed over without failing the
  // manifest. keys and items run in parallel, so one index serves both.
  for (auto [key, out] : {std::pair{"sha256", &p.sha256}, std::pair{"files", &p.files}}) {
    const json::Value* m = doc->find(key);
    if (!m || m->type != json::Value::Type::Object) continue;
    for (size_t i = 0; i < m->keys.size(); ++i) {
      if (m->items[i].type == json::Value::Type::String) (*out)[m->keys[i]] = m->items[i].text;
    }
  }
  return p;
}

// With /opt/z/zelvo, "v1.4.0" and linux_x86_64 the package is
// /opt/z/tmp/zelvo_v1.4.0_linux_x86_64.zip. Only names are built; nothing is created or checked on
// disk. The batch script finds its files relative to its own folder, so tmp, extract and
// update.bat must keep these names and stay together.
Result<AppUpdatePaths> buildAppUpdatePaths(const std::string& exe, std::string_view version, std::string_view targetKey,
                                           bool windows) {
  auto v = requireAppVersion(version);
  if (!v) return v.error();
  AppUpdatePaths p;
  p.executable = exe;
  p.updateDir = path::join(path::dir(exe), "tmp");
  p.package = path::join(p.updateDir, "zelvo_v" + *v + "_" + std::string(targetKey) + ".zip");
  p.partial = p.package + ".partial";
  p.extractDir = path::join(p.updateDir, "extract");
  p.newExecutable = path::join(p.extractDir, windows ? "zelvo.exe" : "zelvo");
  p.script = path::join(p.updateDir, windows ? "update.bat" : "update.sh");
  p.versionMarker = path::join(p.updateDir, "update.version");
  return p;
}

// Gives one download its own package and extract folder, so two attempts cannot write over each
// other's files. The update folder, the script and the version marker keep their shared places, as
// there is one of each per installation.
AppUpdatePaths attemptUpdatePaths(const AppUpdatePaths& paths, const std::string& attemptDir) {
  AppUpdatePaths a = paths;
  a.package = path::join(attemptDir, path::base(paths.package));
  a.partial = a.package + ".partial";
  a.extractDir = path::join(attemptDir, "extract");
  a.newExecutable = path::join(a.extractDir, path::base(paths.newExecutable));
  return a;
}

bool isSafeZipEntry(std::string_view name) {
  if (name.empty() || name.find('\\') != std::string_view::npos) return false;
  // A line break would split the name in any list of files made from it.
  for (unsigned char c : name) {
    if (c < 0x20 || c == 0x7f) return false;
  }
  // An absolute path or a drive prefix such as "C:" would ignore the folder it is joined to.
  if (name.front() == '/' || (name.size() > 1 && name[1] == ':')) return false;
  // The check is on the cleaned name because ".." may hide in the middle: "a/../../b" cleans to
  // "../b" and is refused, while "a/../b" cleans to "b" and stays inside.
  const std::string cleaned = path::clean(name);
  return cleaned != "." && cleaned != ".." && !cleaned.starts_with("../") && !cleaned.starts_with("/");
}

namespace {

// Between single quotes the shell expands nothing, so a quote in the text is the one character to
// handle: the string is closed, an escaped quote added and the string reopened. it's becomes
// 'it'\''s'.
std::string shellQuote(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

}  // namespace

// The work folder, with its lock, log and backup, is the parent of extractDir. The script exits
// with 0 only when the new version is in place, but after a rollback it still starts the program,
// so the user is not left without one.
std::string updateShellScript(int pid, const std::string& extractDir, const std::string& installDir,
                              const std::string& exe, std::string_view version) {
  // The order within the loop matters: back up, list in update.done, then replace. Killed before
  // the listing, a run has not touched that file; killed after it, restore finds the old copy. The
  // backup may be a hard link to the installed file, so the new copy is written as .update-new and
  // renamed over it; writing into the file itself would change the backup too. A file gets five
  // tries with a second between them. The backup is deleted only after the new program has
  // answered --version.
  return "#!/bin/sh\n"
         "# Puts the prepared update in place once the old process has ended. A file\n"
         "# that cannot be replaced, or a new version that does not start, puts the\n"
         "# old files back and starts the old version.\n"
         "pid=" + std::to_string(pid) + "\n"
         "src=" + shellQuote(extractDir) + "\n"
         "dst=" + shellQuote(installDir) + "\n"
         "launch=" + shellQuote(exe) + "\n"
         "version=" + shellQuote(std::string(version)) + "\n"
         "work=" + shellQuote(path::dir(extractDir)) + "\n"
         "bak=\"$work/backup\"\n"
         "say() { printf '%s %s\\n' \"$(date '+%Y/%m/%d %H:%M:%S')\" \"$*\" >>\"$work/update.log\"; }\n"
         "# A rollback's reason stays for the page until the next run.\n"
         "fail() { say \"update failed: $*\"; printf '%s\\n' \"$*\" >\"$work/update.failed\"; }\n"
         "start() { cd / && setsid \"$launch\" </dev/null >/dev/null 2>&1 & }\n"
         "# Every file is listed in update.done before it is replaced, with its old\n"
         "# copy (or a note that there was none) in the backup: a run that was\n"
         "# killed is undone by the next one, never thrown away.\n"
         "restore() {\n"
         "  [ -f \"$work/update.done\" ] || return 0\n"
         "  while IFS= read -r f; do\n"
         "    if [ -e \"$bak/$f\" ] || [ -L \"$bak/$f\" ]; then\n"
         "      mv -fT \"$bak/$f\" \"$dst/$f\" || say \"restore failed: $dst/$f\"\n"
         "    elif [ -e \"$bak/$f.update-absent\" ]; then\n"
         "      rm -f \"$dst/$f\" \"$bak/$f.update-absent\"\n"
         "    fi\n"
         "    rm -f \"$dst/$f.update-new\"\n"
         "  done <\"$work/update.done\"\n"
         "}\n"
         "# One run at a time for this installation.\n"
         "if ! mkdir \"$work/update.lock\" 2>/dev/null; then\n"
         "  other=$(cat \"$work/update.lock/pid\" 2>/dev/null)\n"
         "  if [ -n \"$other\" ] && kill -0 \"$other\" 2>/dev/null; then\n"
         "    say \"update not started: another update (process $other) is running\"\n"
         "    exit 1\n"
         "  fi\n"
         "  rm -rf \"$work/update.lock\"\n"
         "  mkdir \"$work/update.lock\" || exit 1\n"
         "fi\n"
         "echo $$ >\"$work/update.lock/pid\"\n"
         "trap 'rm -rf \"$work/update.lock\"' EXIT\n"
         "while kill -0 \"$pid\" 2>/dev/null; do sleep 1; done\n"
         "rm -f \"$work/update.failed\"\n"
         "if [ -f \"$work/update.done\" ]; then\n"
         "  restore\n"
         "  say \"an interrupted update was undone before this one\"\n"
         "fi\n"
         "if ! cd \"$src\" || ! rm -rf \"$bak\" \"$work/update.done\" || ! mkdir -p \"$bak\"; then\n"
         "  fail \"cannot prepare $src; the previous version keeps running\"\n"
         "  start\n"
         "  exit 1\n"
         "fi\n"
         "find . -type f | LC_ALL=C sort >\"$work/update.files\"\n"
         ": >\"$work/update.done\"\n"
         "failed=\n"
         "while IFS= read -r f; do\n"
         "  f=${f#./}\n"
         "  mkdir -p \"$bak/$(dirname \"$f\")\" || { failed=$f; break; }\n"
         "  if [ -e \"$dst/$f\" ] || [ -L \"$dst/$f\" ]; then\n"
         "    { ln \"$dst/$f\" \"$bak/$f\" 2>/dev/null || cp -p \"$dst/$f\" \"$bak/$f\"; } || { failed=$f; break; }\n"
         "  else\n"
         "    : >\"$bak/$f.update-absent\" || { failed=$f; break; }\n"
         "  fi\n"
         "  printf '%s\\n' \"$f\" >>\"$work/update.done\"\n"
         "  tries=0\n"
         "  until mkdir -p \"$dst/$(dirname \"$f\")\" && cp -p \"$src/$f\" \"$dst/$f.update-new\" &&\n"
         "      mv -fT \"$dst/$f.update-new\" \"$dst/$f\"; do\n"
         "    tries=$((tries + 1))\n"
         "    if [ \"$tries\" -ge 5 ]; then failed=$f; break; fi\n"
         "    sleep 1\n"
         "  done\n"
         "  [ -n \"$failed\" ] && break\n"
         "done <\"$work/update.files\"\n"
         "if [ -n \"$failed\" ]; then\n"
         "  fail \"cannot replace $dst/$failed; the previous version is restored\"\n"
         "  restore\n"
         "else\n"
         "  # The new version must start before the old one is let go.\n"
         "  limit=; command -v timeout >/dev/null 2>&1 && limit='timeout 60'\n"
         "  if ! $limit \"$launch\" --version </dev/null >/dev/null 2>&1; then\n"
         "    failed=$launch\n"
         "    fail \"the new $launch does not start; the previous version is restored\"\n"
         "    restore\n"
         "  else\n"
         "    say \"updated to $version\"\n"
         "  fi\n"
         "fi\n"
         "rm -rf \"$bak\" \"$work/update.files\" \"$work/update.done\"\n"
         "start\n"
         "[ -z \"$failed\" ]\n";
}

// The time comes first because sweepStaleAttempts reads the age from the name: 1700000000 and "ab"
// give "attempt-1700000000-ab".
std::string attemptFolderName(long long nowSeconds, std::string_view id) {
  return "attempt-" + std::to_string(nowSeconds) + "-" + std::string(id);
}

void sweepStaleAttempts(const std::string& updateDir, long long nowSeconds, long long maxAgeSeconds) {
  // Goes on only for a real directory, so nothing is deleted through something else that bears the
  // name.
  if (fs::linkFacts(updateDir).type != fs::FileFacts::Type::Dir) return;
  auto names = fs::listDir(updateDir);
  if (!names) return;
  for (const std::string& n : *names) {
    if (!n.starts_with("attempt-")) continue;
    // 8 is the length of "attempt-"; what follows is the start time, a dash and the id.
    const std::string_view rest = std::string_view(n).substr(8);
    const size_t dash = rest.find('-');
    long long started = -1;
    if (dash != std::string_view::npos && dash > 0 && rest.substr(0, dash).find_first_not_of("0123456789") == std::string_view::npos) {
      started = std::stoll(std::string(rest.substr(0, dash)));
    }
    // Exactly the maximum age is still kept: with a limit of 3600 and now at 10000, a start at
    // 6400 stays and one at 6399 goes. A start in the future gives a negative age and stays. A
    // name without a readable time has -1 and is removed.
    if (started >= 0 && nowSeconds - started <= maxAgeSeconds) continue;
    (void)fs::removeAll(path::join(updateDir, n));
  }
}

// Empty unless the marker is readable, names a version above the running one and the unpacked
// executable is there. The marker alone is not enough: after a successful update it still names
// the version now running, until cleanupAppliedUpdateAt removes it.
std::string preparedAppUpdateVersion(const AppUpdatePaths& paths, std::string_view current) {
  auto marker = fs::readFile(paths.versionMarker);
  if (!marker) return {};
  const std::string v = normalizeAppVersion(*marker);
  if (v.empty() || compareAppVersions(v, current) <= 0) return {};
  if (!fs::isRegularFile(paths.newExecutable)) return {};
  return "v" + v;
}

std::string lastAppUpdateFailure(const AppUpdatePaths& paths) {
  uint64_t size = 0;
  // The scripts write this file, so its length and bytes are not taken for granted: the read stops
  // at 4096 bytes, and as that may split a character the text is made valid UTF-8 before the page
  // gets it.
  auto text = fs::readRegularHead(path::join(paths.updateDir, "update.failed"), 4096, size);
  if (!text) return {};
  return std::string(text::trimSpace(text::toValidUTF8(*text)));
}

// Walks with a list of pending folders instead of recursion. Names are relative with forward
// slashes, the form updateBatchScript takes, and sorted so the result does not depend on the
// listing order. Empty folders leave no trace, and a link or other special file fails the whole
// call rather than being skipped.
Result<std::vector<std::string>> filesUnder(const std::string& dir) {
  std::vector<std::string> out, pending = {""};
  while (!pending.empty()) {
    const std::string rel = pending.back();
    pending.pop_back();
    auto names = fs::listDir(rel.empty() ? dir : path::join(dir, rel));
    if (!names) return names.error();
    for (const std::string& n : *names) {
      const std::string r = rel.empty() ? n : rel + "/" + n;
      switch (fs::linkFacts(path::join(dir, r)).type) {
        case fs::FileFacts::Type::File: out.push_back(r); break;
        case fs::FileFacts::Type::Dir: pending.push_back(r); break;
        default: return Error("not a regular file: " + path::join(dir, r));
      }
    }
  }
  std::sort(out.begin(), out.end());
  return out;
}

// Meant for the start of a version: current is the running one. Old attempts are swept first,
// whatever the marker says. No marker is the usual case and counts as success.
Status cleanupAppliedUpdateAt(const std::string& exe, std::string_view current, bool windows) {
  auto paths = buildAppUpdatePaths(exe, current, currentTargetKey(), windows);
  if (!paths) return paths.error();
  // A download or unpack that was killed left its folder behind.
  const long long now = std::chrono::duration_cast<std::chrono::seconds>(
                            std::chrono::system_clock::now().time_since_epoch()).count();
  sweepStaleAttempts(paths->updateDir, now, kStaleAttemptSeconds);
  auto marker = fs::readFile(paths->versionMarker);
  if (!marker) return marker.error().is(ErrorKind::NotFound) ? Status{} : Status(marker.error());
  // Another version in the marker means the update is still waiting or was rolled back. The folder
  // then has to stay, as it holds the prepared files and the update.failed that
  // lastAppUpdateFailure reads.
  if (normalizeAppVersion(*marker) != normalizeAppVersion(current)) return {};
  return fs::removeAll(paths->updateDir);
}

namespace {

// A relative name in the system's own form: copy reads a slash as a switch.
std::string batchPath(std::string_view v) {
  std::string out(v);
  std::replace(out.begin(), out.end(), '/', '\\');
  return out;
}

}  // namespace

// Fails without returning a script if any name is unusable, so no partial installation can start
// from it. The caller must hold the lock from claimBatchUpdateLock, which the script removes under
// :finish.
Result<std::string> updateBatchScript(int pid, const std::string& exeName, const std::vector<std::string>& files,
                                      std::string_view version) {
  // cmd reads a batch file in a code page that may not hold the user's
  // folder names, so the file is ASCII: every path is found from the
  // script's own (tmp\ beside the executable), which cmd knows whole.
  const auto usable = [](std::string_view name) {
    for (unsigned char c : name) {
      // These characters mean something to cmd even inside a quoted argument or cannot stand in a
      // Windows file name; a percent sign, for one, would be expanded as a variable.
      if (c < 0x20 || c > 0x7e || std::string_view("%\"^!&|<>*?:").find(char(c)) != std::string_view::npos) return false;
    }
    return isSafeZipEntry(name);
  };
  // The executable must lie directly in the installation folder, since LAUNCH is built as DST plus
  // this name.
  if (!usable(exeName) || exeName.find('/') != std::string::npos) {
    return Error("update file name not usable on Windows: " + exeName);
  }
  std::vector<std::string> lines = {
      "@echo off",
      "setlocal",
      "set \"PID=" + std::to_string(pid) + "\"",
      "set \"WORK=%~dp0\"",
      "set \"WORK=%WORK:~0,-1%\"",
      "set \"SRC=%WORK%\\extract\"",
      "set \"DST=%WORK%\\..\"",
      "set \"LAUNCH=%DST%\\" + exeName + "\"",
      "set \"BAK=%WORK%\\backup\"",
      "set \"VERSION=" + std::string(usable(version) ? version : "") + "\"",
      "set \"FAILED=\"",
      // Detached, without a console, `timeout` refuses to wait; ping waits
      // about a second anywhere. find, not findstr, whose exit status some
      // systems get wrong.
      ":wait_loop",
      "tasklist /FI \"PID eq %PID%\" /NH | find \"%PID%\" >nul",
      "if %ERRORLEVEL%==0 (",
      "  ping -n 2 127.0.0.1 >nul",
      "  goto wait_loop",
      ")",
      "del /f /q \"%WORK%\\update.failed\" 2>nul",
      "if exist \"%WORK%\\update.done\" (",
      "  call :restore",
      "  call :say \"an interrupted update was undone before this one\"",
      ")",
      "if exist \"%BAK%\" rmdir /s /q \"%BAK%\"",
      "mkdir \"%BAK%\"",
      "if not exist \"%BAK%\\\" (",
      "  set \"FAILED=backup\"",
      "  call :say \"update failed: cannot make the backup folder; the previous version keeps running\"",
      "  goto finish",
      ")",
      "type nul >\"%WORK%\\update.done\"",
  };
  for (const std::string& f : files) {
    if (!usable(f)) return Error("update file name not usable on Windows: " + f);
    // "lib/x/a.dll" gives the name lib\x\a.dll and the folder lib\x. For a file at the top
    // path::dir is ".", turned into "" so that :replace skips making folders.
    const std::string name = batchPath(f), dir = batchPath(path::dir(f) == "." ? "" : path::dir(f));
    lines.push_back("call :replace \"" + name + "\" \"" + dir + "\"");
    // Stops at the first failure; the files already replaced are in update.done, and :rollback
    // puts them back through :fail.
    lines.push_back("if defined FAILED goto rollback");
  }
  // When every file is replaced, control falls from the last call into the --version test. Both
  // failure paths call :fail, which restores before :finish deletes the backup; the other way
  // round there would be nothing left to restore. The subroutines stand after the final exit, so
  // they run only when called.
  const std::vector<std::string> tail = {
      // The new version must start before the old one is let go.
      "\"%LAUNCH%\" --version >nul 2>&1",
      "if errorlevel 1 (",
      "  set \"FAILED=" + exeName + "\"",
      "  call :fail \"the new " + exeName + " does not start; the previous version is restored\"",
      "  goto finish",
      ")",
      "call :say \"updated to %VERSION%\"",
      "goto finish",
      ":rollback",
      "call :fail \"cannot replace %FAILED%; the previous version is restored\"",
      ":finish",
      "if exist \"%BAK%\" rmdir /s /q \"%BAK%\"",
      "del /f /q \"%WORK%\\update.done\" 2>nul",
      "rmdir /s /q \"%WORK%\\update.lock\" 2>nul",
      "start \"\" \"%LAUNCH%\"",
      "if defined FAILED exit /b 1",
      "exit /b 0",
      "",
      // A file's old copy (or a note that there was none) and its name in
      // update.done come before the new copy: a killed run is undone next time.
      // Plain `if errorlevel` and goto: some interpreters read `||` inside
      // a block wrongly.
      ":replace",
      "if not \"%~2\"==\"\" if not exist \"%BAK%\\%~2\\\" mkdir \"%BAK%\\%~2\"",
      "if not \"%~2\"==\"\" if not exist \"%DST%\\%~2\\\" mkdir \"%DST%\\%~2\"",
      // A folder in the way (a trailing backslash alone is not a folder test everywhere).
      "if exist \"%DST%\\%~1\\*\" goto replace_failed",
      "if not exist \"%DST%\\%~1\" goto replace_absent",
      "copy /Y \"%DST%\\%~1\" \"%BAK%\\%~1\" >nul",
      "if errorlevel 1 goto replace_failed",
      "goto replace_listed",
      ":replace_absent",
      "type nul >\"%BAK%\\%~1.update-absent\"",
      "if not exist \"%BAK%\\%~1.update-absent\" goto replace_failed",
      ":replace_listed",
      ">>\"%WORK%\\update.done\" echo %~1",
      "set \"TRIES=0\"",
      ":replace_try",
      "copy /Y \"%SRC%\\%~1\" \"%DST%\\%~1.update-new\" >nul",
      "if errorlevel 1 goto replace_retry",
      "move /Y \"%DST%\\%~1.update-new\" \"%DST%\\%~1\" >nul",
      "if not errorlevel 1 exit /b 0",
      ":replace_retry",
      "set /a TRIES+=1",
      "if %TRIES% GEQ 5 goto replace_failed",
      "ping -n 2 127.0.0.1 >nul",
      "goto replace_try",
      ":replace_failed",
      "set \"FAILED=%~1\"",
      "exit /b 1",
      "",
      ":restore",
      "if not exist \"%WORK%\\update.done\" exit /b 0",
      "for /f \"usebackq delims=\" %%f in (\"%WORK%\\update.done\") do call :restore_one \"%%f\"",
      "exit /b 0",
      "",
      ":restore_one",
      "if not exist \"%BAK%\\%~1\" goto restore_absent",
      "move /Y \"%BAK%\\%~1\" \"%DST%\\%~1\" >nul",
      "if errorlevel 1 call :say \"restore failed: %~1\"",
      "goto restore_done",
      ":restore_absent",
      "if not exist \"%BAK%\\%~1.update-absent\" goto restore_done",
      "del /f /q \"%DST%\\%~1\" 2>nul",
      "del /f /q \"%BAK%\\%~1.update-absent\"",
      ":restore_done",
      "del /f /q \"%DST%\\%~1.update-new\" 2>nul",
      "exit /b 0",
      "",
      // A rollback's reason stays for the page until the next run.
      ":fail",
      "call :say \"update failed: %~1\"",
      "call :restore",
      ">\"%WORK%\\update.failed\" echo %~1",
      "exit /b 0",
      "",
      ":say",
      ">>\"%WORK%\\update.log\" echo %DATE% %TIME% %~1",
      "exit /b 0",
  };
  lines.insert(lines.end(), tail.begin(), tail.end());
  std::string out;
  // Batch files need carriage return and line feed: with bare line feeds cmd may miss a label that
  // goto or call looks for.
  for (const auto& l : lines) out += l + "\r\n";
  return out;
}

// Here the lock is judged by age, not by a process number as in the shell script. A claim of
// exactly the maximum age still holds: with a limit of 600 and now at 1000, a start at 400 blocks
// and one at 399 is cleared.
Status claimBatchUpdateLock(const std::string& updateDir, long long nowSeconds, long long maxAgeSeconds) {
  const std::string lock = path::join(updateDir, "update.lock"), started = path::join(lock, "started");
  // Two rounds: the first may find and clear an old lock, the second then takes it. If the old one
  // cannot be removed, the loop ends in the error below.
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (fs::linkFacts(lock).type == fs::FileFacts::Type::Missing) {
      if (!fs::mkdirAll(updateDir, 0755) || !fs::mkdirAll(lock, 0700)) break;
      return fs::writeFileAtomic(started, std::to_string(nowSeconds), 0644);
    }
    uint64_t size = 0;
    auto when = fs::readRegularHead(started, 32, size);
    long long at = -1;
    // Fewer than 19 digits always fit a long long, so stoll cannot overflow. An empty, missing or
    // unreadable time leaves -1 and the lock counts as abandoned, which also covers a claim that
    // made the folder but failed to write the time.
    if (when && !when->empty() && when->find_first_not_of("0123456789") == std::string::npos && when->size() < 19) {
      at = std::stoll(*when);
    }
    if (at >= 0 && nowSeconds - at <= maxAgeSeconds) {
      return Error("an update is being installed (since " + std::to_string(nowSeconds - at) + " s)");
    }
    (void)fs::removeAll(lock);  // its run ended without removing it
  }
  return Error("cannot lock " + lock);
}

}  // namespace zelvo::desktop
