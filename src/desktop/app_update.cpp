#include "desktop/app_update.hpp"

#include <chrono>
#include <vector>

#include "core/format.hpp"
#include "core/json_value.hpp"
#include "core/path.hpp"
#include "core/unicode.hpp"
#include "platform/fs.hpp"

namespace zelvo::desktop {

namespace {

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

std::string normalizeAppVersion(std::string_view v) {
  std::string_view t = text::trimSpace(v);
  if (t.starts_with("v")) t.remove_prefix(1);
  if (t.starts_with("V")) t.remove_prefix(1);
  return std::string(t);
}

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
  const std::string na = normalizeAppVersion(a), nb = normalizeAppVersion(b);
  auto pa = splitDots(na), pb = splitDots(nb);
  for (size_t i = 0; i < std::max(pa.size(), pb.size()); ++i) {
    const unsigned long long x = i < pa.size() ? partValue(pa[i]) : 0, y = i < pb.size() ? partValue(pb[i]) : 0;
    if (x != y) return x < y ? -1 : 1;
  }
  return 0;
}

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
  auto doc = json::parse(body.substr(0, 4096));
  if (!doc) return doc.error();
  if (doc->type != json::Value::Type::Object) return Error("version manifest is not a JSON object", ErrorKind::Invalid);
  AppVersionPayload p{doc->stringAt("current_version"), doc->stringAt("latest_version"), {}, {}};
  for (auto [key, out] : {std::pair{"sha256", &p.sha256}, std::pair{"files", &p.files}}) {
    const json::Value* m = doc->find(key);
    if (!m || m->type != json::Value::Type::Object) continue;
    for (size_t i = 0; i < m->keys.size(); ++i) {
      if (m->items[i].type == json::Value::Type::String) (*out)[m->keys[i]] = m->items[i].text;
    }
  }
  return p;
}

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
  if (name.front() == '/' || (name.size() > 1 && name[1] == ':')) return false;
  const std::string cleaned = path::clean(name);
  return cleaned != "." && cleaned != ".." && !cleaned.starts_with("../") && !cleaned.starts_with("/");
}

namespace {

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

std::string updateShellScript(int pid, const std::string& extractDir, const std::string& installDir,
                              const std::string& exe) {
  return "#!/bin/sh\n"
         "# Puts the prepared update in place once the old process has ended. A file\n"
         "# that cannot be replaced, or a new version that does not start, puts the\n"
         "# old files back and starts the old version.\n"
         "pid=" + std::to_string(pid) + "\n"
         "src=" + shellQuote(extractDir) + "\n"
         "dst=" + shellQuote(installDir) + "\n"
         "launch=" + shellQuote(exe) + "\n"
         "work=" + shellQuote(path::dir(extractDir)) + "\n"
         "bak=\"$work/backup\"\n"
         "say() { printf '%s %s\\n' \"$(date '+%Y/%m/%d %H:%M:%S')\" \"$*\" >>\"$work/update.log\"; }\n"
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
         "if [ -f \"$work/update.done\" ]; then\n"
         "  restore\n"
         "  say \"an interrupted update was undone before this one\"\n"
         "fi\n"
         "if ! cd \"$src\" || ! rm -rf \"$bak\" \"$work/update.done\" || ! mkdir -p \"$bak\"; then\n"
         "  say \"update failed: cannot prepare $src; the previous version keeps running\"\n"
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
         "  say \"update failed: cannot replace $dst/$failed; the previous version is restored\"\n"
         "  restore\n"
         "else\n"
         "  # The new version must start before the old one is let go.\n"
         "  limit=; command -v timeout >/dev/null 2>&1 && limit='timeout 60'\n"
         "  if ! $limit \"$launch\" --version </dev/null >/dev/null 2>&1; then\n"
         "    failed=$launch\n"
         "    say \"update failed: the new $launch does not start; the previous version is restored\"\n"
         "    restore\n"
         "  fi\n"
         "fi\n"
         "rm -rf \"$bak\" \"$work/update.files\" \"$work/update.done\"\n"
         "start\n"
         "[ -z \"$failed\" ]\n";
}

std::string attemptFolderName(long long nowSeconds, std::string_view id) {
  return "attempt-" + std::to_string(nowSeconds) + "-" + std::string(id);
}

void sweepStaleAttempts(const std::string& updateDir, long long nowSeconds, long long maxAgeSeconds) {
  if (fs::linkFacts(updateDir).type != fs::FileFacts::Type::Dir) return;
  auto names = fs::listDir(updateDir);
  if (!names) return;
  for (const std::string& n : *names) {
    if (!n.starts_with("attempt-")) continue;
    const std::string_view rest = std::string_view(n).substr(8);
    const size_t dash = rest.find('-');
    long long started = -1;
    if (dash != std::string_view::npos && dash > 0 && rest.substr(0, dash).find_first_not_of("0123456789") == std::string_view::npos) {
      started = std::stoll(std::string(rest.substr(0, dash)));
    }
    if (started >= 0 && nowSeconds - started <= maxAgeSeconds) continue;
    (void)fs::removeAll(path::join(updateDir, n));
  }
}

std::string preparedAppUpdateVersion(const AppUpdatePaths& paths, std::string_view current) {
  auto marker = fs::readFile(paths.versionMarker);
  if (!marker) return {};
  const std::string v = normalizeAppVersion(*marker);
  if (v.empty() || compareAppVersions(v, current) <= 0) return {};
  if (!fs::isRegularFile(paths.newExecutable) || !fs::isRegularFile(paths.script)) return {};
  return "v" + v;
}

Status cleanupAppliedUpdateAt(const std::string& exe, std::string_view current, bool windows) {
  auto paths = buildAppUpdatePaths(exe, current, currentTargetKey(), windows);
  if (!paths) return paths.error();
  // A download or unpack that was killed left its folder behind.
  const long long now = std::chrono::duration_cast<std::chrono::seconds>(
                            std::chrono::system_clock::now().time_since_epoch()).count();
  sweepStaleAttempts(paths->updateDir, now, kStaleAttemptSeconds);
  auto marker = fs::readFile(paths->versionMarker);
  if (!marker) return marker.error().is(ErrorKind::NotFound) ? Status{} : Status(marker.error());
  if (normalizeAppVersion(*marker) != normalizeAppVersion(current)) return {};
  return fs::removeAll(paths->updateDir);
}

std::string writeUpdateBatch(int pid, const std::string& source, const std::string& target) {
  // Paths in the system's own form (copy reads a slash as a switch), and a
  // path's own % doubled, since a batch file expands it.
  auto quoted = [](const std::string& v) {
    std::string out;
    for (char c : v) out += c == '%' ? std::string("%%") : std::string(1, c == '/' ? '\\' : c);
    return out;
  };
  // The script runs detached, without a console, where `timeout` refuses to
  // wait; ping waits about a second anywhere. find, not findstr, whose exit
  // status some systems get wrong. A copy that keeps failing ends
  // after a minute and starts what is installed, instead of looping forever.
  const std::vector<std::string> lines = {
      "@echo off",
      "setlocal",
      "set \"PID=" + std::to_string(pid) + "\"",
      "set \"SOURCE=" + quoted(source) + "\"",
      "set \"TARGET=" + quoted(target) + "\"",
      "set \"LAUNCH=" + quoted(target) + "\"",
      "set \"TRIES=0\"",
      ":wait_loop",
      "tasklist /FI \"PID eq %PID%\" /NH | find \"%PID%\" >nul",
      "if %ERRORLEVEL%==0 (",
      "  ping -n 2 127.0.0.1 >nul",
      "  goto wait_loop",
      ")",
      ":copy_loop",
      "copy /Y \"%SOURCE%\" \"%TARGET%\" >nul",
      "if %ERRORLEVEL%==0 goto launch",
      "set /a TRIES+=1",
      "if %TRIES% GEQ 60 goto launch",
      "ping -n 2 127.0.0.1 >nul",
      "goto copy_loop",
      ":launch",
      "start \"\" \"%LAUNCH%\"",
      "endlocal",
  };
  std::string out;
  for (const auto& l : lines) out += l + "\r\n";
  return out;
}

}  // namespace zelvo::desktop
