#pragma once
// `zelvo mcp`: the skills as Model Context Protocol tools, spoken as JSON-RPC
// 2.0 over standard input and output, one message per line. The skills run
// in this process; paths stay inside the root, as the agent's do.

#include <cstdio>
#include <string>
#include <vector>

namespace zelvo::mcp {

struct Options {
  // The folders served: relative paths start in the first; nothing outside
  // them is read or written, nor any name starting with "." below them.
  std::vector<std::string> roots;
  std::string version;  // of this build, for serverInfo
  // Inside the roots but never served (zelvo's own folder, the gateway's).
  std::vector<std::string> guarded = {};
  // The document index searched by search_documents ("" for none), and the
  // folders it covers, served for reading only.
  std::string indexDir = {};
  std::vector<std::string> readOnlyRoots = {};
};

// Serves until `in` ends; returns the exit code.
int serve(std::FILE* in, std::FILE* out, const Options& options);
// `zelvo mcp [--root DIR]`: the root defaults to the user's home.
int runMcpCommand(const std::vector<std::string>& args, const std::string& version);

}  // namespace zelvo::mcp
