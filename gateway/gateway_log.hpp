#pragma once
// Log lines on standard output: "HH:MM:SS LVL component > message k=v ...".
// Never pass a token or key as a field.

#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

namespace zelvo::gateway::glog {

enum class Level { Debug, Info, Warn, Error };

// "debug", "info", "warn"/"warning", "error"; anything else keeps the level.
void setLevel(std::string_view name);

using Fields = std::initializer_list<std::pair<std::string_view, std::string>>;
// "HH:MM:SS LVL component > message k=v"; values with blanks, quotes or
// control characters are quoted and escaped.
std::string formatLine(Level level, std::string_view clock, std::string_view component, std::string_view message,
                       Fields fields);
void write(Level level, std::string_view component, std::string_view message, Fields fields = {});
inline void info(std::string_view c, std::string_view m, Fields f = {}) { write(Level::Info, c, m, f); }
inline void warn(std::string_view c, std::string_view m, Fields f = {}) { write(Level::Warn, c, m, f); }
inline void error(std::string_view c, std::string_view m, Fields f = {}) { write(Level::Error, c, m, f); }

// A plain line, always shown.
void plain(std::string_view text);

}  // namespace zelvo::gateway::glog
