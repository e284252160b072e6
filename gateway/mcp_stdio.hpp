#pragma once
// The stdio transport: a server run as our child, speaking JSON-RPC one line
// at a time on its standard input and output.

#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/error.hpp"
#include "mcp_session.hpp"
#include "picoclaw/config_store.hpp"

namespace zelvo::gateway::mcp {

struct StdioLaunch {
  std::string program;  // found on PATH when given by name
  std::vector<std::string> args;
  std::vector<std::string> env;  // NAME=value: a few of ours, env_file, env
};

// What to run for a server; a relative env_file is read from configDir.
Result<StdioLaunch> stdioLaunch(const picoclaw::MCPServerConfig& config, const std::string& configDir);

// Runs the child on c's pipes; the thread returned reads it to its end and
// then marks c ended.
std::thread runStdio(const std::shared_ptr<Connection>& c, StdioLaunch launch);

// KEY=VALUE lines; "#" comments and blank lines skipped, "export " allowed,
// quotes around a value taken off.
Result<std::vector<std::pair<std::string, std::string>>> readEnvFile(const std::string& file);

}  // namespace zelvo::gateway::mcp
