// Self-update end to end: a served zelvo against an HTTPS release server of
// the test's own (a self-signed certificate trusted through SSL_CERT_FILE),
// and the package unpacking on its own.

#include <dlfcn.h>
#include <signal.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>
#include <fstream>

#include "bridge_client.hpp"
#include "core/zip_writer.hpp"
#include "desktop/app_update.hpp"
#include "desktop/fetch_module.hpp"
#include "desktop/update_unpack.hpp"
#include "platform/fs.hpp"
#include "platform/process.hpp"
#include "support/cli.hpp"
#include "support/ports.hpp"
#include "support/temp_dir.hpp"
#include "support/wait.hpp"

namespace zelvo::desktop {
namespace {

using namespace std::chrono_literals;
namespace sfs = std::filesystem;
using test::eventually;

std::string zipOf(const std::vector<std::tuple<std::string, std::string, uint32_t>>& entries) {
  ZipWriter z(1700000000);
  for (const auto& [name, content, mode] : entries) EXPECT_TRUE(z.add(name, content, mode));
  return *z.finish();
}

TEST(UpdatePackage, ModesAreOursAndWhatCouldEscapeOrIsNotListedIsRefusedBeforeInflating) {
  test::TempDir d;
  const std::string pkg = d / "p.zip", out = d / "extract";
  const PackageExpectation listed{"zelvo", {"zelvo", "lib/a.so", "b.dat"}};
  // Modes come from us, not the archive: an executable without any, set-id
  // bits and world-writable entries all end as 0755 / 0644.
  test::writeText(pkg, zipOf({{"zelvo", "#!/bin/sh\n", 0}, {"lib/", "", 040755}, {"lib/a.so", "x", 0104777},
                              {"b.dat", "y", 0100666}}));
  auto files = unpackUpdatePackage(pkg, out, listed);
  ASSERT_TRUE(files) << files.error().message();
  EXPECT_EQ(*files, (std::vector<std::string>{"zelvo", "lib/a.so", "b.dat"}));
  for (const auto& [file, mode] : {std::pair{"zelvo", 0755u}, {"lib/a.so", 0644u}, {"b.dat", 0644u}}) {
    struct stat st {};
    ASSERT_EQ(::stat((out + "/" + file).c_str(), &st), 0) << file;
    EXPECT_EQ(st.st_mode & 07777, mode) << file;
  }
  EXPECT_EQ(test::readText(out + "/zelvo"), "#!/bin/sh\n");
  // No list in the manifest: the executable alone.
  test::writeText(pkg, zipOf({{"zelvo", "z", 0100755}}));
  EXPECT_TRUE(unpackUpdatePackage(pkg, out, {"zelvo", {}}));

  struct Case {
    std::string entry;
    uint32_t mode;
    std::string error;
  } cases[] = {
      {"../evil", 0100644, "unsafe zip path \"../evil\""},
      {"/abs", 0100644, "unsafe zip path \"/abs\""},
      {"a/../../b", 0100644, "unsafe zip path \"a/../../b\""},
      {"dir\\x", 0100644, "unsafe zip path \"dir\\\\x\""},
      {"x\n../extract/outside-pwned", 0100644, "unsafe zip path \"x\\n../extract/outside-pwned\""},
      {"tab\there", 0100644, "unsafe zip path \"tab\\there\""},
      {"link", 0120777, "unsafe zip path \"link\": symbolic link"},
      {"lib", 0100644, "unsafe zip path \"lib\": replaces a directory"},
      {"extra.so", 0100644, "package file not in the manifest: extra.so"},
  };
  const PackageExpectation withLib{"zelvo", {"zelvo", "lib"}};
  for (const Case& c : cases) {
    test::writeText(pkg, zipOf({{"zelvo", "z", 0100755}, {"lib/", "", 040755}, {c.entry, "/etc/passwd", c.mode}}));
    auto r = unpackUpdatePackage(pkg, out, withLib);
    ASSERT_FALSE(r) << c.entry;
    EXPECT_EQ(r.error().message(), c.error) << c.entry;
  }
  EXPECT_FALSE(sfs::exists(d / "evil"));
  EXPECT_FALSE(sfs::exists("/abs"));

  // A listed file the package lacks: mixed versions are never installed.
  test::writeText(pkg, zipOf({{"zelvo", "z", 0100755}, {"lib/a.so", "x", 0100644}}));
  auto lacking = unpackUpdatePackage(pkg, out, listed);
  ASSERT_FALSE(lacking);
  EXPECT_EQ(lacking.error().message(), "package lacks b.dat, which the manifest lists");

  // An unlisted giant is refused from the directory, before anything is
  // inflated or written; a listed one past the bound likewise.
  std::string big(64u << 20, '\0');
  test::writeText(pkg, zipOf({{"zelvo", "z", 0100755}, {"bomb.bin", big, 0100644}}));
  sfs::remove_all(out);
  auto bomb = unpackUpdatePackage(pkg, out, {"zelvo", {}});
  ASSERT_FALSE(bomb);
  EXPECT_EQ(bomb.error().message(), "package file not in the manifest: bomb.bin");
  EXPECT_FALSE(sfs::exists(out));
  auto tooLarge = unpackUpdatePackage(pkg, out, {"zelvo", {"zelvo", "bomb.bin"}, 32u << 20});
  ASSERT_FALSE(tooLarge);
  EXPECT_EQ(tooLarge.error().message(), "update package too large: its files declare more than 32 MiB");
  EXPECT_FALSE(sfs::exists(out));
}

std::string sha256(const std::string& file) {
  auto r = test::runProgram("/usr/bin/sha256sum", {file});
  return r.out.substr(0, 64);
}

// The release host: a certificate for 127.0.0.1 that only the test trusts,
// and release_server.py serving `root` over HTTPS.
class ReleaseHost {
 public:
  explicit ReleaseHost(const sfs::path& dir) : dir_(dir) {
    auto cert = test::runProgram("/usr/bin/openssl",
                                 {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1", "-subj", "/CN=127.0.0.1",
                                  "-addext", "subjectAltName=IP:127.0.0.1,DNS:127.0.0.1", "-keyout", dir / "key.pem", "-out", cert_});
    EXPECT_EQ(cert.status, 0) << cert.err;
  }
  ~ReleaseHost() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      test::waitExit(pid_, 5s);
    }
  }
  // Starts serving; the address, or "" when the server did not come up.
  std::string serve(const std::string& root) {
    pid_ = test::startProgram(ZELVO_SOURCE_DIR "/tests/desktop/release_server.py",
                              {cert_, dir_ / "key.pem", root, dir_ / "port"}, dir_ / "server.log");
    if (!eventually([&] { return sfs::exists(dir_ / "port"); }, 10s)) {
      ADD_FAILURE() << fs::readFile(dir_ / "server.log").value_or("");
      return {};
    }
    return "https://127.0.0.1:" + *fs::readFile(dir_ / "port");
  }
  const std::string& certificate() const { return cert_; }

 private:
  sfs::path dir_;
  std::string cert_ = dir_ / "cert.pem";
  pid_t pid_ = -1;
};

// The page's side of a served zelvo whose log names the login address.
struct ServedPage {
  int port = 0;
  std::string token;
  static std::optional<ServedPage> fromLog(const std::string& text) {
    const size_t at = text.find("打开 http://127.0.0.1:");
    if (at == std::string::npos) return std::nullopt;
    const size_t from = at + std::string("打开 ").size();
    const std::string url = text.substr(from, text.find(' ', from) - from);
    return ServedPage{std::stoi(url.substr(17, url.find('/', 17) - 17)), url.substr(url.find("token=") + 6)};
  }
  std::map<std::string, std::string> headers() const { return {{"Authorization", "Bearer " + token}}; }
};

// A copy of the built zelvo with its modules and a gateway port of its own.
std::string installZelvo(const sfs::path& d) {
  const std::string app = d / "app";
  sfs::create_directories(app + "/picoclaw");
  for (const char* f : {"zelvo", "libzelvo_fetch.so", "libzelvo_pdf.so"}) {
    sfs::copy_file(sfs::path(test::zelvoBinary()).parent_path() / f, app + "/" + f);
  }
  test::writeText(app + "/picoclaw/picoclaw.json",
                  R"({"version":3,"gateway":{"host":"127.0.0.1","port":)" + std::to_string(test::freeLoopbackPort()) + "}}");
  return app;
}

// Served (no display), in a runtime folder of the test's, trusting the host.
test::EnvChanges servedEnv(const sfs::path& d, const ReleaseHost& host, const std::string& release) {
  const std::string runtime = d / "run";
  sfs::create_directories(runtime);
  sfs::permissions(runtime, sfs::perms::owner_all);
  return {{"XDG_RUNTIME_DIR", runtime},
          {"DISPLAY", std::nullopt},
          {"WAYLAND_DISPLAY", std::nullopt},
          {"SSL_CERT_FILE", host.certificate()},
          {"ZELVO_RELEASE_URL", release}};
}

// The release of v0.1.7 under root/<mode>/: its manifest and package.
void publish(const std::string& root, const std::string& mode, const std::string& manifest, const std::string& pkg) {
  sfs::create_directories(root + "/" + mode + "/raw/branch/main");
  sfs::create_directories(root + "/" + mode + "/releases/download/v0.1.7");
  test::writeText(root + "/" + mode + "/raw/branch/main/version.json", manifest);
  test::writeText(root + "/" + mode + "/releases/download/v0.1.7/zelvo_" + currentTargetKey() + ".zip", pkg);
}

TEST(SelfUpdate, ChecksDownloadsVerifiesAndRestartsIntoTheNewVersion) {
  if (!sfs::exists("/usr/bin/openssl") || !sfs::exists("/usr/bin/python3")) GTEST_SKIP() << "needs openssl and python3";
  test::TempDir d;
  ReleaseHost host(d.path());
  const std::string root = d / "release";
  const std::string target = currentTargetKey();
  // The new version: a stand-in executable that records its start, and a
  // module; the package marks them world-writable, which is not taken.
  const std::string stub = "#!/bin/sh\necho started > \"$(dirname \"$0\")/new-version-started\"\n";
  const std::string stubFile = d / "stub";
  test::writeText(stubFile, stub);
  const std::vector<std::tuple<std::string, std::string, uint32_t>> files = {{"zelvo", stub, 0100777},
                                                                              {"libzelvo_pdf.so", "new module", 0100666}};
  test::writeText(d / "module", "new module");
  const std::string manifest = R"({"current_version":"v0.1.7","sha256":{")" + target + R"(":")" + sha256(stubFile) +
                               R"("},"files":{"zelvo":")" + sha256(stubFile) + R"(","libzelvo_pdf.so":")" +
                               sha256(d / "module") + R"("}})";
  std::string badsum = manifest;
  badsum.replace(badsum.find(sha256(stubFile)), 64, std::string(64, 'a'));
  auto with = [&](std::vector<std::tuple<std::string, std::string, uint32_t>> more) {
    auto all = files;
    all.insert(all.end(), more.begin(), more.end());
    return zipOf(all);
  };
  publish(root, "ok", manifest, zipOf(files));
  publish(root, "badsum", badsum, zipOf(files));
  // Without a list of files, only the executable may come in the package.
  publish(root, "nofiles", manifest.substr(0, manifest.find(R"(,"files")")) + "}", zipOf(files));
  // Crafted packages, each refused before anything is installed.
  publish(root, "lacking", manifest, zipOf({files[0]}));
  publish(root, "escape", manifest, with({{"x\n../extract/outside-pwned", "pwned", 0100644}}));
  const std::string zeros(64u << 20, '\0');
  publish(root, "bomb", manifest, with({{"bomb0.bin", zeros, 0100644}, {"bomb1.bin", zeros, 0100644}}));
  test::writeText(root + "/mode", "404");
  const std::string release = host.serve(root);
  ASSERT_NE(release, "");

  const std::string app = installZelvo(d.path());
  const test::EnvChanges env = servedEnv(d.path(), host, release);
  const std::string log = d / "zelvo.log";
  pid_t zelvo = test::startProgram(app + "/zelvo", {}, log, env);
  auto logText = [&] { return fs::readFile(log).value_or(""); };
  ASSERT_TRUE(eventually([&] { return logText().find(" 使用 Brenlow智能办公助手") != std::string::npos; }, 20s)) << logText();
  const auto served = ServedPage::fromLog(logText());
  ASSERT_TRUE(served);
  test::BridgePage page(served->port, served->headers());
  ASSERT_TRUE(page.open());
  auto check = [&] { return *page.call("CheckAppUpdate").find("result"); };
  auto prepare = [&] { return page.call("DownloadAndApplyUpdate", R"(["v0.1.7"])"); };
  auto prepared = [&] { return page.call("GetPreparedAppUpdateVersion").find("result")->text; };
  const std::string before = *fs::readFile(app + "/zelvo");

  // Failures first: each says what went wrong and prepares nothing.
  EXPECT_EQ(check().stringAt("error"), "version http status 404");
  test::writeText(root + "/mode", "big");
  EXPECT_NE(check().stringAt("error"), "");
  EXPECT_FALSE(check().find("has_update")->boolean);
  test::writeText(root + "/mode", "stall");
  const auto started = std::chrono::steady_clock::now();
  EXPECT_NE(check().stringAt("error").find("timed out"), std::string::npos);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 6s);
  test::writeText(root + "/mode", "badsum");
  EXPECT_TRUE(check().find("has_update")->boolean);
  json::Value bad = prepare();
  EXPECT_EQ(bad.stringAt("error").rfind("zelvo sha256 mismatch: got " + sha256(stubFile), 0), 0u) << bad.stringAt("error");
  EXPECT_EQ(prepared(), "");
  // A refused package leaves nothing behind.
  EXPECT_FALSE(sfs::exists(app + "/tmp")) << "leftovers after a refused package";
  for (const auto& [mode, error] : std::vector<std::pair<std::string, std::string>>{
           {"nofiles", "package file not in the manifest: libzelvo_pdf.so"},
           {"lacking", "package lacks libzelvo_pdf.so, which the manifest lists"},
           {"escape", "unsafe zip path \"x\\n../extract/outside-pwned\""},
           {"bomb", "package file not in the manifest: bomb0.bin"}}) {
    test::writeText(root + "/mode", mode);
    EXPECT_EQ(prepare().stringAt("error"), error) << mode;
    EXPECT_EQ(prepared(), "") << mode;
    EXPECT_FALSE(sfs::exists(app + "/tmp")) << mode;
  }
  EXPECT_FALSE(sfs::exists(d / "outside-pwned"));

  // The real thing: offered, downloaded, verified, announced, prepared. A
  // second request meanwhile (a double click; the host now answers
  // differently) is refused instead of unpacking over it.
  test::writeText(root + "/mode", "slow");
  json::Value info = check();
  EXPECT_TRUE(info.find("has_update")->boolean);
  EXPECT_EQ(info.stringAt("latest_version"), "v0.1.7");
  EXPECT_EQ(info.stringAt("download_url"),
            release + "/releases/download/v0.1.7/zelvo_" + target + ".zip");
  json::Value done;
  std::jthread first([&] { done = prepare(); });
  ASSERT_TRUE(test::eventually([&] { return sfs::exists(root + "/slow-started"); }, 20s));
  test::writeText(root + "/mode", "badsum");
  {
    test::BridgePage second(served->port, served->headers());
    ASSERT_TRUE(second.open());
    EXPECT_EQ(second.call("DownloadAndApplyUpdate", R"(["v0.1.7"])").stringAt("error"),
              "an update is already being downloaded");
  }
  first.join();
  ASSERT_EQ(done.stringAt("result"), "v0.1.7") << done.stringAt("error");
  // A later attempt that fails its checks leaves the prepared update as it was.
  EXPECT_NE(prepare().stringAt("error").find("sha256 mismatch"), std::string::npos);
  EXPECT_EQ(*fs::readFile(app + "/tmp/extract/zelvo"), stub);
  for (const auto& e : sfs::directory_iterator(app + "/tmp")) {
    EXPECT_FALSE(e.path().filename().string().starts_with("attempt-")) << e.path();
  }
  bool announced = false;
  for (const auto& e : page.events) announced |= e.stringAt("event") == "app:update-prepared" && e.stringAt("data") == "v0.1.7";
  for (int i = 0; i < 20 && !announced; ++i) {
    json::Value f = page.next();
    announced = f.stringAt("event") == "app:update-prepared" && f.stringAt("data") == "v0.1.7";
  }
  EXPECT_TRUE(announced);
  EXPECT_EQ(prepared(), "v0.1.7");
  EXPECT_EQ(*fs::readFile(app + "/zelvo"), before);  // nothing replaced yet

  // Restart: zelvo quits, the script swaps the files and starts the new one.
  json::Value restart = page.call("RestartForAppUpdate");
  EXPECT_TRUE(restart.find("result")) << restart.stringAt("error");
  EXPECT_EQ(test::waitExit(zelvo, 30s), 0) << logText();
  ASSERT_TRUE(eventually([&] { return sfs::exists(app + "/new-version-started"); }, 20s)) << logText();
  EXPECT_EQ(*fs::readFile(app + "/zelvo"), stub);
  EXPECT_EQ(*fs::readFile(app + "/libzelvo_pdf.so"), "new module");
  EXPECT_EQ(test::fileMode(app + "/zelvo"), 0755u);
  EXPECT_EQ(test::fileMode(app + "/libzelvo_pdf.so"), 0644u);
  // The stand-in also marks its start when the script asks for its version,
  // just before the script says it updated.
  std::string updateLog;
  EXPECT_TRUE(eventually(
      [&] {
        updateLog = fs::readFile(app + "/tmp/update.log").value_or("");
        return updateLog.find(" updated to v0.1.7\n") != std::string::npos;
      },
      20s))
      << updateLog;
}

// The module's download on a full disk names the real reason (the error of
// the write that failed, not whatever errno later calls left), whether the
// write fails at once or only when the last buffered bytes are flushed.
TEST(SelfUpdate, ADownloadOnAFullDiskSaysSo) {
  if (!sfs::exists("/usr/bin/openssl") || !sfs::exists("/usr/bin/python3") || !sfs::exists("/dev/full")) {
    GTEST_SKIP() << "needs openssl, python3 and /dev/full";
  }
  void* module = ::dlopen((sfs::path(test::zelvoBinary()).parent_path() / kFetchModuleFile).c_str(), RTLD_NOW);
  ASSERT_TRUE(module) << ::dlerror();
  auto factory = reinterpret_cast<FetcherFactory>(::dlsym(module, kFetchModuleSymbol));
  ASSERT_TRUE(factory);
  test::TempDir d;
  ReleaseHost host(d.path());
  const std::string root = d / "release";
  test::writeText(root + "/ok/small", "tiny");
  test::writeText(root + "/ok/large", std::string(1 << 20, 'x'));
  test::writeText(root + "/mode", "ok");
  const std::string release = host.serve(root);
  ASSERT_NE(release, "");
  ::setenv("SSL_CERT_FILE", host.certificate().c_str(), 1);
  struct Unset {
    ~Unset() { ::unsetenv("SSL_CERT_FILE"); }
  } unset;
  for (const char* file : {"small", "large"}) {
    auto r = factory()->download(release + "/" + file, "/dev/full", {10s, 4u << 20}, {});
    ASSERT_FALSE(r) << file;
    EXPECT_EQ(r.error().message(), "write /dev/full: No space left on device") << file;
  }
}

// A quit during a download ends it at once and leaves nothing of it; a
// start meanwhile waits for the quitting one to go, then runs, instead of
// handing over to a process that is ending.
TEST(SelfUpdate, AQuitEndsADownloadAtOnceAndALaterStartWaitsForIt) {
  if (!sfs::exists("/usr/bin/openssl") || !sfs::exists("/usr/bin/python3")) GTEST_SKIP() << "needs openssl and python3";
  test::TempDir d;
  ReleaseHost host(d.path());
  const std::string root = d / "release", stub = "#!/bin/sh\nexit 0\n";
  test::writeText(d / "stub", stub);
  publish(root, "ok", R"({"current_version":"v0.1.7","sha256":{")" + currentTargetKey() + R"(":")" + sha256(d / "stub") + R"("}})",
          zipOf({{"zelvo", stub + std::string(4096, '#'), 0100755}}));
  test::writeText(root + "/mode", "drip");
  const std::string release = host.serve(root);
  ASSERT_NE(release, "");
  const std::string app = installZelvo(d.path());
  const test::EnvChanges env = servedEnv(d.path(), host, release);
  auto serving = [](const std::string& log) {
    return fs::readFile(log).value_or("").find(" 使用 Brenlow智能办公助手") != std::string::npos;
  };
  const std::string firstLog = d / "first.log", secondLog = d / "second.log";
  pid_t first = test::startProgram(app + "/zelvo", {}, firstLog, env);
  ASSERT_TRUE(eventually([&] { return serving(firstLog); }, 20s)) << fs::readFile(firstLog).value_or("");
  const auto served = ServedPage::fromLog(*fs::readFile(firstLog));
  ASSERT_TRUE(served);
  std::jthread downloading([&] {
    test::BridgePage page(served->port, served->headers());
    if (page.open()) page.call("DownloadAndApplyUpdate", R"(["v0.1.7"])");
  });
  // Half the package has come.
  auto partial = [&] { return fs::readFile(firstLog).value_or("").find("update download ") != std::string::npos; };
  ASSERT_TRUE(eventually(partial, 20s)) << fs::readFile(firstLog).value_or("");

  ::kill(first, SIGTERM);
  pid_t second = test::startProgram(app + "/zelvo", {}, secondLog, env);
  const auto quit = std::chrono::steady_clock::now();
  EXPECT_EQ(test::waitExit(first, 60s), 0);
  // The package's second half is two minutes away.
  EXPECT_LT(std::chrono::steady_clock::now() - quit, 30s);
  EXPECT_FALSE(sfs::exists(app + "/tmp")) << "the cancelled download left its files";
  EXPECT_TRUE(eventually([&] { return serving(secondLog); }, 30s)) << fs::readFile(secondLog).value_or("");
  ::kill(second, SIGTERM);
  EXPECT_EQ(test::waitExit(second, 30s), 0);
}

}  // namespace
}  // namespace zelvo::desktop

namespace zelvo::desktop {
namespace {

// The Windows build updating itself under Wine: WinHTTP against the test's
// HTTPS host (its certificate added to the prefix's root store), SHA-256 by
// BCrypt, and the batch script swapping zelvo.exe after it quit. Run by the
// Windows tests, which name the Windows build in ZELVO_WINDOWS_BUILD.
TEST(SelfUpdate, TheWindowsBuildUnderWine) {
  const char* build = std::getenv("ZELVO_WINDOWS_BUILD");
  if (!build || !*build) GTEST_SKIP() << "ZELVO_WINDOWS_BUILD names no Windows build";
  const std::string exe = std::string(build) + "/src/zelvo.exe", helper = std::string(build) + "/tests/wine_helper.exe";
  ASSERT_TRUE(sfs::exists(exe) && sfs::exists(helper)) << build;
  auto wine = proc::lookPath("wine");
  ASSERT_TRUE(wine) << "wine is not installed";
  test::TempDir d;
  ReleaseHost host(d.path());
  auto trusted = test::runProgram(*wine, {helper, "trust", host.certificate()});
  ASSERT_EQ(trusted.status, 0) << trusted.err;

  // The new version is the helper, which records its start.
  const std::string stub = *fs::readFile(helper);
  const std::string root = d / "release";
  sfs::create_directories(root + "/ok/raw/branch/main");
  sfs::create_directories(root + "/ok/releases/download/v0.1.7");
  test::writeText(root + "/ok/raw/branch/main/version.json",
                  R"({"current_version":"v0.1.7","sha256":{"win_x86_64":")" + sha256(helper) + R"("}})");
  test::writeText(root + "/ok/releases/download/v0.1.7/zelvo_win_x86_64.zip", zipOf({{"zelvo.exe", stub, 0100755}}));
  test::writeText(root + "/mode", "ok");
  const std::string release = host.serve(root);
  ASSERT_NE(release, "");

  const std::string app = d / "app";
  sfs::create_directories(app + "/picoclaw");
  sfs::copy_file(exe, app + "/zelvo.exe");
  test::writeText(app + "/picoclaw/picoclaw.json",
                  R"({"version":3,"gateway":{"host":"127.0.0.1","port":)" + std::to_string(test::freeLoopbackPort()) + "}}");
  const std::string log = d / "zelvo.log";
  pid_t zelvo = test::startProgram(*wine, {app + "/zelvo.exe"}, log,
                                   {{"ZELVO_NO_BROWSER", "1"}, {"ZELVO_RELEASE_URL", release}});
  // A failed step must not leave zelvo.exe running (the next start would
  // hand over to it): Ctrl+C, as Wine passes SIGINT on, then the hard way.
  struct Stop {
    pid_t& pid;
    ~Stop() {
      if (pid <= 0) return;
      ::kill(pid, SIGINT);
      if (test::waitExit(pid, 10s) >= 0) return;
      ::kill(pid, SIGKILL);
      test::waitExit(pid, 5s);
    }
  } stop{zelvo};
  auto logText = [&] { return fs::readFile(log).value_or(""); };
  ASSERT_TRUE(eventually([&] { return ServedPage::fromLog(logText()).has_value(); }, 60s)) << logText();
  const auto served = ServedPage::fromLog(logText());
  test::BridgePage page(served->port, served->headers());
  ASSERT_TRUE(page.open());

  json::Value info = *page.call("CheckAppUpdate").find("result");
  ASSERT_TRUE(info.find("has_update") && info.find("has_update")->boolean)
      << info.stringAt("error") << " " << info.stringAt("latest_version") << "\n" << logText();
  EXPECT_EQ(info.stringAt("download_url"), release + "/releases/download/v0.1.7/zelvo_win_x86_64.zip");
  json::Value done = page.call("DownloadAndApplyUpdate", R"(["v0.1.7"])");
  ASSERT_EQ(done.stringAt("result"), "v0.1.7") << done.stringAt("error");
  EXPECT_EQ(page.call("GetPreparedAppUpdateVersion").stringAt("result"), "v0.1.7");
  EXPECT_FALSE(sfs::exists(app + "/tmp/update.bat"));  // written for the process that restarts

  json::Value restart = page.call("RestartForAppUpdate");
  EXPECT_TRUE(restart.find("result")) << restart.stringAt("error");
  EXPECT_EQ(test::waitExit(zelvo, 30s), 0) << logText();
  zelvo = -1;
  ASSERT_TRUE(eventually([&] { return sfs::exists(app + "/new-version-started"); }, 60s))
      << logText() << fs::readFile(app + "/tmp/update.bat").value_or("(no update.bat)");
  EXPECT_TRUE(*fs::readFile(app + "/zelvo.exe") == stub);
  const std::string updateLog = fs::readFile(app + "/tmp/update.log").value_or("");
  EXPECT_NE(updateLog.find(" updated to v0.1.7"), std::string::npos) << updateLog;
}

}  // namespace
}  // namespace zelvo::desktop

namespace zelvo::desktop {
namespace {

// The batch script as cmd runs it under Wine, in an installation folder
// whose name cmd could misread: it installs, rolls back a file it cannot
// replace or a new version that does not start, and undoes a killed run.
TEST(SelfUpdate, TheBatchScriptUnderWine) {
  const char* build = std::getenv("ZELVO_WINDOWS_BUILD");
  if (!build || !*build) GTEST_SKIP() << "ZELVO_WINDOWS_BUILD names no Windows build";
  const std::string helper = std::string(build) + "/tests/wine_helper.exe";
  auto wine = proc::lookPath("wine");
  ASSERT_TRUE(wine) << "wine is not installed";
  const std::string oldExe = *fs::readFile(helper), newExe = oldExe + "new version";  // trailing bytes still run
  struct Case {
    std::string name;
    std::function<void(const std::string& app, const std::string& work)> arrange;
    std::vector<std::string> package;  // besides zelvo.exe
    bool updated;
    std::string log;
  } cases[] = {
      {"installs", [](auto&, auto&) {}, {"lib/zelvo_pdf.dll"}, true, "updated to v0.1.7"},
      {"blocked file",
       [](const std::string& app, auto&) { test::writeText(app + "/blocked.dll/keep", "a folder in the way"); },
       {"lib/zelvo_pdf.dll", "blocked.dll"}, false,
       "update failed: cannot replace blocked.dll; the previous version is restored"},
      {"does not start", [](const std::string& app, auto&) { test::writeText(app + "/fail-version", ""); },
       {"lib/zelvo_pdf.dll"}, false, "update failed: the new zelvo.exe does not start; the previous version is restored"},
      {"killed run",
       [&oldExe](const std::string& app, const std::string& work) {
         test::writeText(app + "/zelvo.exe", "half-installed");
         test::writeText(app + "/stray.dll", "from the killed run");
         test::writeText(work + "/backup/zelvo.exe", oldExe);
         test::writeText(work + "/backup/stray.dll.update-absent", "");
         test::writeText(work + "/update.done", "zelvo.exe\r\nstray.dll\r\n");
       },
       {"lib/zelvo_pdf.dll"}, true, "an interrupted update was undone before this one"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir d;
    const std::string app = d / "app 张三 & co (x86)", work = app + "/tmp", extract = work + "/extract";
    test::writeText(app + "/zelvo.exe", oldExe);
    test::writeText(app + "/lib/zelvo_pdf.dll", "old module");
    test::writeText(extract + "/zelvo.exe", newExe);
    std::vector<std::string> files = {"zelvo.exe"};
    for (const std::string& f : c.package) {
      test::writeText(extract + "/" + f, "new " + f);
      files.push_back(f);
    }
    c.arrange(app, work);
    auto bat = updateBatchScript(999999, "zelvo.exe", files, "v0.1.7");
    ASSERT_TRUE(bat) << bat.error().message();
    ASSERT_TRUE(claimBatchUpdateLock(work, 1'800'000'000, kBatchLockSeconds));
    test::writeText(work + "/update.bat", *bat);
    // As zelvo starts it: from its own folder, whose name cmd would misread.
    auto r = test::runProgram(*wine, {"cmd", "/d", "/c", "update.bat"}, {.cwd = work, .timeoutSeconds = 120});
    EXPECT_EQ(r.status, c.updated ? 0 : 1) << r.out << r.err;
    ASSERT_TRUE(eventually([&] { return sfs::exists(app + "/new-version-started"); }, 30s)) << r.out << r.err;
    EXPECT_TRUE(*fs::readFile(app + "/zelvo.exe") == (c.updated ? newExe : oldExe));
    EXPECT_EQ(*fs::readFile(app + "/lib/zelvo_pdf.dll"), c.updated ? "new lib/zelvo_pdf.dll" : "old module");
    EXPECT_FALSE(sfs::exists(app + "/stray.dll"));
    EXPECT_FALSE(sfs::exists(app + "/lib/zelvo_pdf.dll.update-new"));
    const std::string log = fs::readFile(work + "/update.log").value_or("");
    EXPECT_NE(log.find(c.log), std::string::npos) << log;
    EXPECT_EQ(sfs::exists(work + "/update.failed"), !c.updated);
    for (const char* gone : {"/backup", "/update.done", "/update.lock"}) EXPECT_FALSE(sfs::exists(work + gone)) << gone;
  }
}

}  // namespace
}  // namespace zelvo::desktop
