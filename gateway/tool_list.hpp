#pragma once
// The tools a chat request offers, each definition kept as a JSON value and
// checked once: what every service we speak to accepts.

#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/json_value.hpp"
#include "core/json_writer.hpp"

namespace zelvo::gateway {

// A name every service takes: a letter or "_" first, then letters, digits,
// "_" or "-", 3 to 64 characters in all (the strictest service's rule).
bool validToolName(std::string_view name);

class ToolList {
 public:
  static constexpr size_t kMaxTools = 128;  // the services' limit
  // name ("" when it has none) and why a definition was left out.
  using Warn = std::function<void(const std::string& name, const std::string& why)>;

  // Adds the definitions in text: one {"type":"function",...} object, a JSON
  // array of them, or objects separated by commas. A definition that is not
  // of that shape, has a name another service refuses, repeats a name or
  // comes after the 128th is left out and warned about.
  void add(std::string_view definitions, const Warn& warn = {});
  bool empty() const { return tools_.empty(); }
  size_t size() const { return tools_.size(); }
  bool offers(std::string_view name) const { return names_.count(std::string(name)) > 0; }
  // The "tools" array.
  void write(json::Writer& w) const;

 private:
  std::vector<json::Value> tools_;
  std::set<std::string> names_;
};

}  // namespace zelvo::gateway
