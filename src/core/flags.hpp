#pragma once
// Option sets for the skill commands.
//
// An option is written with one or two leading dashes; its value follows after
// "=" or as the next argument; a boolean option is switched on by its bare name
// (or takes "=true"/"=false"); parsing stops at the first argument that is not
// an option, or after "--". A repeatable option collects every occurrence in
// order. Integers read decimal, 0x/0o/0b and leading-zero (octal) forms.
// Errors are returned, never fatal; messages and the usage text go to the
// set's output (standard error by default). -h/-help, when not defined,
// prints the usage and returns an error of kind Help.

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"

namespace zelvo {

class FlagSet {
 public:
  explicit FlagSet(std::string name);
  ~FlagSet();
  FlagSet(const FlagSet&) = delete;
  FlagSet& operator=(const FlagSet&) = delete;

  // Each returns a pointer that stays valid for the set's lifetime.
  std::string* String(std::string_view name, std::string_view def, std::string_view usage);
  bool* Bool(std::string_view name, bool def, std::string_view usage);
  int64_t* Int(std::string_view name, int64_t def, std::string_view usage);
  std::vector<std::string>* StringList(std::string_view name, std::string_view usage);

  Status Parse(const std::vector<std::string>& args);
  // Arguments left after parsing stopped.
  const std::vector<std::string>& Args() const { return rest_; }
  // True when the option was given on the command line.
  bool IsSet(std::string_view name) const;

  const std::string& Name() const { return name_; }
  void SetOutput(std::FILE* out) { out_ = out; }
  std::FILE* Output() const { return out_ ? out_ : stderr; }
  // Replaces the default "Usage of <name>:" header plus option list.
  void SetUsage(std::function<void()> usage) { usage_ = std::move(usage); }
  void Usage() const;
  // The option list: one entry per option in name order, "  -name type",
  // the description on the next line after a tab, and a non-zero default.
  std::string Defaults() const;

 private:
  struct Flag;
  Flag* find(std::string_view name) const;
  Flag& add(std::string_view name, std::string_view usage);
  Error fail(std::string message) const;

  std::string name_;
  std::vector<std::unique_ptr<Flag>> flags_;
  std::vector<std::string> rest_;
  std::FILE* out_ = nullptr;
  std::function<void()> usage_;
};

// Whole-number parsing with sign and base prefixes (0x, 0o, 0b, leading 0),
// underscores allowed between digits. Errors: "parse error",
// "value out of range".
Result<int64_t> parseInteger(std::string_view s);
// 1, t, T, TRUE, true, True and their false counterparts.
Result<bool> parseBool(std::string_view s);

}  // namespace zelvo
