/*
 * Prepares and runs an MCP server as a child process. stdioLaunch turns the configuration into a
 * program, arguments and an environment built from nothing but a short inherited list, the
 * env_file and the configured variables. runStdio then starts a thread that feeds the child from
 * the connection's input and passes each line it writes to onServerLine. When the child ends, that
 * thread closes the input and marks the connection ended, which releases whoever still waits on
 * it.
 */
#include "mcp_stdio.hpp"

#include <map>

#include "core/path.hpp"
#include "core/unicode.hpp"
#include "platform/console.hpp"
#include "platform/fs.hpp"
#include "platform/process.hpp"

namespace zelvo::gateway::mcp {

namespace {

// Only what a program needs to find its way: our tokens and keys stay with us.
#ifdef _WIN32
constexpr const char* kInherited[] = {"APPDATA", "HOMEDRIVE", "HOMEPATH", "LOCALAPPDATA", "PATH", "PATHEXT",
                                      "PROCESSOR_ARCHITECTURE", "PROGRAMFILES", "SYSTEMDRIVE", "SYSTEMROOT",
                                      "TEMP", "TMP", "USERNAME", "USERPROFILE", "COMSPEC", "WINDIR"};
#else
constexpr const char* kInherited[] = {"HOME", "LOGNAME", "PATH", "SHELL", "TERM", "USER", "LANG", "LC_ALL",
                                      "LC_CTYPE", "TMPDIR", "TZ", "XDG_RUNTIME_DIR"};
#endif

}  // namespace

// Returns the pairs in file order with duplicates kept. A line such as export A="x y" gives the
// name A and the value x y.
Result<std::vector<std::pair<std::string, std::string>>> readEnvFile(const std::string& file) {
  auto text = fs::readFile(file);
  if (!text) return text.error();
  std::vector<std::pair<std::string, std::string>> out;
  size_t start = 0, number = 0;
  while (start < text->size()) {
    size_t nl = text->find('\n', start);
    if (nl == std::string::npos) nl = text->size();
    std::string_view line = text::trimSpace(std::string_view(*text).substr(start, nl - start));
    start = nl + 1;
    ++number;
    if (line.empty() || line.front() == '#') continue;
    if (line.starts_with("export ")) line = text::trimSpace(line.substr(7));
    const size_t eq = line.find('=');
    // One malformed line rejects the whole file, and the message names the file and the line,
    // counting blank and comment lines too.
    if (eq == std::string_view::npos || eq == 0) {
      return Error(file + ":" + std::to_string(number) + ": expected NAME=value");
    }
    std::string_view value = text::trimSpace(line.substr(eq + 1));
    // Only a matching pair is taken off, and only one layer. The length check keeps a value that
    // is a single quote character from counting as both ends.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
      value = value.substr(1, value.size() - 2);
    }
    out.emplace_back(std::string(text::trimSpace(line.substr(0, eq))), std::string(value));
  }
  return out;
}


Result<StdioLaunch> stdioLaunch(const picoclaw::MCPServerConfig& config, const std::string& configDir) {
  StdioLaunch out;
  out.program = config.command;
  if (out.program.empty()) return Error("no command");
  // A bare name is searched for on PATH, while anything with a slash or backslash is used as
  // written and not checked here.
  if (out.program.find('/') == std::string::npos && out.program.find('\\') == std::string::npos) {
    auto found = proc::lookPath(out.program);
    if (!found) return Error("command not found: " + out.program, ErrorKind::NotFound);
    out.program = *found;
  }
  out.args = config.args;
  // Later writes replace earlier ones: inherited values first, then env_file, then the configured
  // env. A PATH set in env therefore wins over both others, and each name reaches the child once.
  std::map<std::string, std::string> vars;
  for (const char* n : kInherited) {
    std::string v = platform::environmentValue(n);
    if (!v.empty()) vars[n] = std::move(v);
  }
  if (!config.envFile.empty()) {
    std::string file = config.envFile;
    if (!path::isAbs(file)) file = path::join(configDir, file);
    auto entries = readEnvFile(file);
    if (!entries) return Error("env_file: " + entries.error().message());
    for (auto& [k, v] : *entries) vars[k] = std::move(v);
  }
  for (const auto& [k, v] : config.env) vars[k] = v;
  for (const auto& [k, v] : vars) out.env.push_back(k + "=" + v);
  return out;
}

// The thread shares ownership of c, so the connection outlives the child even if others let go of
// it. Cancelling c->life is what stops the run early.
std::thread runStdio(const std::shared_ptr<Connection>& c, StdioLaunch launch) {
  return std::thread([c, launch = std::move(launch)] {
    proc::LineRunOptions options;
    options.env = launch.env;
    options.feed = c->input;
    // 64 MiB. A whole answer, however large the tool's output, arrives as a single line.
    options.maxLine = 64u << 20;
    // The application stops us by killing our group: the servers go with it.
    options.ownGroup = false;
    auto exit = proc::runLines(c->life, launch.program, launch.args, options,
                               [&](proc::Stream st, std::string_view line) { onServerLine(*c, c->server, st, line); });
    c->input->close();  // a writer waiting for a start that failed
    // markEnded keeps the first reason it is given, so this text is used only if nothing ended the
    // connection before.
    c->markEnded(exit ? exit->describe() : exit.error().message());
  });
}

}  // namespace zelvo::gateway::mcp
