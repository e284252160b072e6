#pragma once
// The one way this platform layer starts a program.

#include <windows.h>

#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"

namespace zelvo::proc {

struct ChildProcess {
  HANDLE process;
  DWORD id;
};

// One argument as CommandLineToArgvW (and the C runtime) reads it back.
std::wstring quoteArgument(std::wstring_view arg);

// "NAME=value" entries as the environment block startChild takes.
std::wstring environmentBlock(const std::vector<std::string>& entries);

// Starts program with args (no shell) and in, out, err as its standard
// handles, the only handles it inherits. environment: a block of
// "NAME=value\0" entries ending in "\0", or null for ours; flags: creation
// flags (CREATE_NO_WINDOW, ...).
Result<ChildProcess> startChild(const std::string& program, const std::vector<std::string>& args, HANDLE in,
                                HANDLE out, HANDLE err, const std::wstring* environment, const std::string& cwd,
                                DWORD flags);

}  // namespace zelvo::proc
