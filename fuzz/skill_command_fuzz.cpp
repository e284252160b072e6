// A skill command line as a model may write it, vetted against a sandbox: any
// input either is refused or runs the known program with every path argument
// inside the roots, outside the gateway's own files, and no control character.

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "file_sandbox.hpp"
#include "skill_policy.hpp"

namespace {

// A throwaway sandbox on disk, removed with the object. Its workspace holds links that lead to the
// file system root, to a protected file and to a target that does not exist, so path vetting meets
// each kind.
struct Roots {
  std::string top, ws, data, exe = "/opt/zelvo/zelvo";
  ~Roots() {
    std::error_code ec;
    std::filesystem::remove_all(top, ec);
  }
  Roots() {
    char tmpl[] = "/tmp/skill-fuzz-XXXXXX";
    const char* dir = ::mkdtemp(tmpl);
    if (!dir) std::abort();
    top = dir;
    namespace sfs = std::filesystem;
    ws = std::string(dir) + "/ws";
    data = std::string(dir) + "/data";
    sfs::create_directories(ws + "/sessions");
    sfs::create_directories(data);
    std::error_code ec;
    sfs::create_directory_symlink("/", ws + "/root-link", ec);
    sfs::create_symlink(ws + "/.security.yml", ws + "/secret-link", ec);
    sfs::create_symlink(std::string(dir) + "/nowhere", ws + "/dangling", ec);
  }
};

// The character after the root must be a slash, so "/t/ws2" is not inside "/t/ws" although it
// shares the prefix.
bool inside(const std::string& p, const std::string& root) {
  return p == root || (p.size() > root.size() && p.compare(0, root.size(), root) == 0 && p[root.size()] == '/');
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Built once and shared by every input. files takes its paths from roots, so roots has to come
  // first.
  static const Roots roots;
  static const zelvo::gateway::FileSandbox files({roots.ws, roots.data}, {}, {roots.ws + "/.security.yml", roots.ws + "/sessions"});
  std::string_view line(reinterpret_cast<const char*>(data), size);
  auto vetted = zelvo::gateway::vetSkillCommand(line, roots.exe, files);
  if (!vetted) return 0;
  if (vetted->program != roots.exe || vetted->args.size() < 2 || vetted->args[0] != "skill") __builtin_trap();
  for (const std::string& a : vetted->args) {
    // Read as unsigned so that UTF-8 bytes from 0x80 up do not turn negative and count as control
    // characters.
    for (unsigned char c : a) {
      if (c < 0x20 || c == 0x7F) __builtin_trap();
    }
    for (const char* opt : {"--path=", "--input=", "--output=", "--file="}) {
      // Only arguments spelled as option=value are checked as paths here.
      if (!a.starts_with(opt)) continue;
      const std::string p = a.substr(std::string(opt).size());
      if (!inside(p, roots.ws) && !inside(p, roots.data)) __builtin_trap();
      if (inside(p, roots.ws + "/.security.yml") || inside(p, roots.ws + "/sessions")) __builtin_trap();
      // inside() compares text alone, so a path with ".." could pass it and still lead out of the
      // root.
      if (p.find("/../") != std::string::npos || p.ends_with("/..")) __builtin_trap();
    }
  }
  return 0;
}
