#pragma once
// Runs the gateway executable that travels inside the application: written
// once per process to a temporary file, started as a hidden child with extra
// environment, its output handed out line by line.

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/context.hpp"
#include "core/error.hpp"

namespace zelvo::picoclaw {

// stream is "stdout" or "stderr"; called from the reader threads.
using LogFunc = std::function<void(std::string_view stream, std::string_view line)>;
using EnvMap = std::map<std::string, std::string>;

// Our environment with extra appended; an appended name replaces an inherited
// one that differs only in letter case.
std::vector<std::string> buildCommandEnv(const EnvMap& extra);

class Launcher {
 public:
  // bytes must outlive the launcher; empty means "no gateway in this build".
  explicit Launcher(std::span<const unsigned char> bytes) : bytes_(bytes) {}
  Launcher(const Launcher&) = delete;
  Launcher& operator=(const Launcher&) = delete;

  // The extracted file, written on first use; the outcome, a failure
  // included, is kept for the life of the launcher.
  Result<std::string> ensureBinary();

  // Runs until the process ends; no error for exit status 0.
  Status StartWithEnv(const Context& ctx, const LogFunc& log, const EnvMap& env, const std::vector<std::string>& args);
  // As above with input, also collecting standard output (each line plus a
  // line feed), returned also when the process failed.
  Status RunWithEnv(const Context& ctx, std::string_view input, const LogFunc& log, const EnvMap& env,
                    const std::vector<std::string>& args, std::string& output);

  // Deletes the extracted file; the kept outcome stays.
  void Cleanup();

 private:
  Status run(const Context& ctx, std::string_view input, const LogFunc& log, const EnvMap& env,
             const std::vector<std::string>& args, std::string* output);

  std::span<const unsigned char> bytes_;
  std::mutex mu_;
  std::optional<Result<std::string>> extracted_;
};

// The gateway built into this executable.
std::span<const unsigned char> embeddedGatewayBytes();
Launcher& embeddedLauncher();

}  // namespace zelvo::picoclaw
