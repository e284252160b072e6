/*
 * Runs the embedded gateway as a child process and reports how it ended. StartWithEnv and
 * RunWithEnv both go through run, which gets the file's path from ensureBinary, merges the
 * environment and passes the child's lines on. The lock covers only extraction and removal, so
 * several children can run at once from the one file. Cleanup belongs after the last run, because
 * the remembered path keeps the file from being written again.
 */
#include "picoclaw/launcher.hpp"

#include <algorithm>
#include <mutex>

#include "core/unicode.hpp"
#include "platform/child.hpp"
#include "platform/console.hpp"
#include "platform/fs.hpp"

// Declared as arrays because only their addresses matter: the first byte and the place just past
// the last, whose difference is the size.
extern "C" const unsigned char zelvo_gateway_begin[];
extern "C" const unsigned char zelvo_gateway_end[];

namespace zelvo::picoclaw {

std::vector<std::string> buildCommandEnv(const EnvMap& extra) {
  std::vector<std::string> env;
  for (const std::string& entry : platform::environmentEntries()) {
    // An entry without "=" counts as a name in full. With "Path" in extra, an inherited
    // "PATH=/bin" is dropped here and "Path=..." is appended below.
    std::string_view name = std::string_view(entry).substr(0, entry.find('='));
    bool replaced = std::any_of(extra.begin(), extra.end(),
                                [&](const auto& kv) { return text::equalFold(kv.first, name); });
    if (!replaced) env.emplace_back(entry);
  }
  for (const auto& [name, value] : extra) env.push_back(name + "=" + value);
  return env;
}

Result<std::string> Launcher::ensureBinary() {
  std::lock_guard lock(mu_);
  if (!extracted_) {
    if (bytes_.empty()) {
      extracted_ = Error("picoclaw binary not available on this platform", ErrorKind::NotFound);
    } else {
      extracted_ = fs::writeTempFile(
          "picoclaw-", std::string_view(reinterpret_cast<const char*>(bytes_.data()), bytes_.size()), 0755);
    }
  }
  return *extracted_;
}

Status Launcher::run(const Context& ctx, std::string_view input, const LogFunc& log, const EnvMap& env,
                     const std::vector<std::string>& args, std::string* output) {
  auto path = ensureBinary();
  if (!path) return path.error();
  proc::LineRunOptions options;
  options.env = buildCommandEnv(env);
  options.input = std::string(input);
  std::mutex outMu;
  auto onLine = [&](proc::Stream s, std::string_view line) {
    if (output && s == proc::Stream::Stdout) {
      // Held over both appends so that lines from the two reader threads cannot split a line from
      // its line feed. The log call stays outside the lock.
      std::lock_guard lock(outMu);
      output->append(line);
      output->push_back('\n');
    }
    if (log) log(proc::streamName(s), line);
  };
  auto exit = proc::runLines(ctx, *path, args, options, onLine);
  // An error here means the run itself failed; a child that ran but ended badly is reported next,
  // with its exit code kept in the error.
  if (!exit) return exit.error();
  if (!exit->success()) return Error(exit->describe(), ErrorKind::ExitStatus).withExitStatus(exit->code);
  return {};
}

Status Launcher::StartWithEnv(const Context& ctx, const LogFunc& log, const EnvMap& env,
                              const std::vector<std::string>& args) {
  return run(ctx, {}, log, env, args, nullptr);
}

Status Launcher::RunWithEnv(const Context& ctx, std::string_view input, const LogFunc& log, const EnvMap& env,
                            const std::vector<std::string>& args, std::string& output) {
  output.clear();
  return run(ctx, input, log, env, args, &output);
}

void Launcher::Cleanup() {
  std::lock_guard lock(mu_);
  // The first test asks whether extraction was tried, the second whether it gave a path. A failed
  // removal is ignored.
  if (extracted_ && *extracted_) (void)fs::removeFile(**extracted_);
}

std::span<const unsigned char> embeddedGatewayBytes() {
  return {zelvo_gateway_begin, static_cast<size_t>(zelvo_gateway_end - zelvo_gateway_begin)};
}

Launcher& embeddedLauncher() {
  static Launcher launcher(embeddedGatewayBytes());
  return launcher;
}

}  // namespace zelvo::picoclaw
