#pragma once
// `zelvo mcp`: the skills as Model Context Protocol tools, spoken as JSON-RPC
// 2.0 over standard input and output, one message per line. The skills run
// in this process; paths stay inside the root, as the agent's do.

#include <cstdio>
#include <string>
#include <vector>

namespace zelvo::mcp {

struct Options {
  std::string root;     // relative paths start here; nothing outside it is read or written
  std::string version;  // of this build, for serverInfo
};

// Serves until `in` ends; returns the exit code.
int serve(std::FILE* in, std::FILE* out, const Options& options);
// `zelvo mcp [--root DIR]`: the root defaults to the user's home.
int runMcpCommand(const std::vector<std::string>& args, const std::string& version);

}  // namespace zelvo::mcp
