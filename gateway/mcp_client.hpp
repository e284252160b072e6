#pragma once
// MCP servers the agent may use: each enabled stdio server of tools.mcp runs
// as a child for the gateway's life, speaking JSON-RPC over its standard
// input and output. Its tools are offered to the model as
// "mcp_<server>_<tool>"; a server that dies is started again after a pause
// that grows while it keeps dying; one that cannot start at all is logged
// and left out. Calls come from the tool workers, any number at a time.

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "agent_tools.hpp"
#include "picoclaw/config_store.hpp"

namespace zelvo::gateway {

struct McpToolInfo {
  std::string name;         // as the server names it
  std::string offeredName;  // as the model sees it
  std::string description;
  std::string inputSchema;  // JSON text
};

struct McpServerState {
  std::string name;
  // "starting", "running", "restarting", "failed", "stopped"
  std::string state;
  std::string error;  // why it failed or last ended
  int restarts = 0;
  std::vector<McpToolInfo> tools;
};

struct McpSettings {
  picoclaw::MCPConfig config;
  std::string configDir;   // a relative env_file is read from here
  std::string statusFile;  // the servers' states, for the application; "" none
  std::chrono::milliseconds startTimeout{30000};
  std::chrono::milliseconds callTimeout{120000};
  std::chrono::milliseconds firstPause{1000}, longestPause{30000};
  std::chrono::milliseconds pingInterval{30000};  // HTTP servers only
};

// The name a server's tool is offered under: letters, digits, "_" and "-"
// only, at most 64 bytes, as model services accept.
std::string mcpOfferedName(std::string_view server, std::string_view tool);

// The text a tools/call result gives the model, cut after limit characters.
std::string mcpResultText(std::string_view resultJson, size_t limit);

class McpClients {
 public:
  explicit McpClients(McpSettings settings);
  ~McpClients();
  McpClients(const McpClients&) = delete;
  McpClients& operator=(const McpClients&) = delete;

  // Starts every enabled server; returns at once.
  void start();
  // Ends every server and waits for them.
  void stop();
  // Blocks until no server is still starting (for tests and the first turn).
  void waitStarted(std::chrono::milliseconds limit) const;

  // The chat request's tool objects for the servers' tools, joined by
  // commas; "" when there are none.
  std::string toolDefinitions() const;
  bool offers(std::string_view offeredName) const;
  ToolResult call(std::string_view offeredName, std::string_view arguments, const std::atomic<bool>* cancel);
  std::vector<McpServerState> states() const;

  struct Server;

 private:
  void publish() const;
  // The server offering this tool and the tool's own name there.
  Server* find(std::string_view offeredName, std::string* tool) const;
  McpSettings settings_;
  std::vector<std::unique_ptr<Server>> servers_;
};


}  // namespace zelvo::gateway
