#pragma once
// The tools the agent offers the model: running a skill's working command,
// and the file tools of the sandbox. Each call is run to the
// end and answers with text for the model; failures are answers too.

#include <atomic>
#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "file_sandbox.hpp"

namespace zelvo::gateway {

struct ToolEnvironment {
  std::string workspace;  // skill commands run here
  const FileSandbox* files = nullptr;
  // The skill program, as the launcher named it; "" and no skill runs.
  std::string skillExecutable;
  std::chrono::milliseconds commandTimeout{120000};
  size_t commandOutput = 1u << 20;  // bytes kept of each output stream
  // A hostile document may fail its command, never the machine.
  size_t commandMemory = 1u << 30;
  const std::atomic<bool>* cancel = nullptr;
};

struct ToolResult {
  std::string content;  // what the model is told
  bool ok = true;
  std::vector<std::string> files = {};  // files the call wrote (real paths inside the sandbox)
  std::vector<std::pair<std::string, std::string>> sources = {};  // web pages read: title, URL
};

// The "tools" array of a chat completion request.
const std::string& toolDefinitionsJson();
// The message tool (a JSON object for that array): text to the user's chat
// from a scheduled or background turn.
std::string messageToolDefinition();

ToolResult runTool(const ToolEnvironment& env, std::string_view name, std::string_view arguments);

// A tool call's arguments longer than this are refused before they are read.
inline constexpr size_t kMaxToolArguments = 16u << 20;
ToolResult argumentsTooLarge(size_t size);

// A one-line Chinese summary of a call for the page ("运行 worklog add").
std::string toolCallExplanation(std::string_view name, std::string_view arguments);

}  // namespace zelvo::gateway
