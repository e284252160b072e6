/*
 * Parses command-line options into typed storage owned by the set. Registration puts a default
 * into a heap-allocated Flag and returns a pointer into its variant; Parse later overwrites that
 * same alternative, so callers read results through the pointer. Options have to be registered
 * before Parse, since an unknown name is an error. Parse stops at the first error, keeps the
 * values stored so far and leaves the remaining arguments in Args().
 */
#include "core/flags.hpp"

#include <algorithm>
#include <variant>

#include "core/format.hpp"

namespace zelvo {

struct FlagSet::Flag {
  std::string name;
  std::string usage;
  std::string defText;  // default as text, for the usage listing
  // The alternative chosen at registration must not change, as callers hold pointers into it; its
  // index also selects the type name in Defaults().
  std::variant<std::string, bool, int64_t, std::vector<std::string>> value;
  bool set = false;
};

FlagSet::FlagSet(std::string name) : name_(std::move(name)) {}
// Defined here because destroying the unique_ptr elements needs the complete Flag.
FlagSet::~FlagSet() = default;

FlagSet::Flag& FlagSet::add(std::string_view name, std::string_view usage) {
  auto f = std::make_unique<Flag>();
  f->name = name;
  f->usage = usage;
  // The vector may reallocate, but each Flag stays in place on the heap, which keeps the returned
  // pointers valid.
  flags_.push_back(std::move(f));
  return *flags_.back();
}

std::string* FlagSet::String(std::string_view name, std::string_view def, std::string_view usage) {
  Flag& f = add(name, usage);
  f.value = std::string(def);
  f.defText = def;
  return &std::get<std::string>(f.value);
}

bool* FlagSet::Bool(std::string_view name, bool def, std::string_view usage) {
  Flag& f = add(name, usage);
  f.value = def;
  f.defText = def ? "true" : "false";
  return &std::get<bool>(f.value);
}

int64_t* FlagSet::Int(std::string_view name, int64_t def, std::string_view usage) {
  Flag& f = add(name, usage);
  f.value = def;
  f.defText = std::to_string(def);
  return &std::get<int64_t>(f.value);
}

std::vector<std::string>* FlagSet::StringList(std::string_view name, std::string_view usage) {
  Flag& f = add(name, usage);
  f.value = std::vector<std::string>{};
  return &std::get<std::vector<std::string>>(f.value);
}

FlagSet::Flag* FlagSet::find(std::string_view name) const {
  for (const auto& f : flags_) {
    if (f->name == name) return f.get();
  }
  return nullptr;
}

bool FlagSet::IsSet(std::string_view name) const {
  Flag* f = find(name);
  return f && f->set;
}

std::string FlagSet::Defaults() const {
  std::vector<const Flag*> sorted;
  for (const auto& f : flags_) sorted.push_back(f.get());
  std::sort(sorted.begin(), sorted.end(), [](const Flag* a, const Flag* b) { return a->name < b->name; });
  std::string out;
  for (const Flag* f : sorted) {
    std::string line = "  -" + f->name;
    std::string_view type;
    switch (f->value.index()) {
      case 0: type = "string"; break;
      case 1: type = ""; break;
      case 2: type = "int"; break;
      case 3: type = "value"; break;
    }
    if (!type.empty()) {
      line += ' ';
      line += type;
    }
    // One-letter boolean options keep their description on the same line.
    line += line.size() <= 4 ? "\t" : "\n    \t";
    std::string usage = f->usage;
    // Continuation lines get the same indent. The step of 6 passes over the newline, four blanks
    // and tab just inserted, so the search does not find that newline again.
    for (size_t p = 0; (p = usage.find('\n', p)) != std::string::npos; p += 6) usage.replace(p, 1, "\n    \t");
    line += usage;
    // A default equal to the type's empty value is not shown. This goes by the text, so a string
    // option defaulting to "0" or "false" shows none either.
    bool zero = f->value.index() == 3 || f->defText.empty() || f->defText == "false" || f->defText == "0";
    if (!zero) {
      line += f->value.index() == 0 ? " (default " + quote(f->defText) + ")" : " (default " + f->defText + ")";
    }
    out += line;
    out += '\n';
  }
  return out;
}

void FlagSet::Usage() const {
  if (usage_) {
    usage_();
    return;
  }
  std::string text = name_.empty() ? "Usage:\n" : "Usage of " + name_ + ":\n";
  text += Defaults();
  std::fputs(text.c_str(), Output());
}

Error FlagSet::fail(std::string message) const {
  std::string line = message + "\n";
  std::fputs(line.c_str(), Output());
  Usage();
  return Error(std::move(message), ErrorKind::Invalid);
}

Status FlagSet::Parse(const std::vector<std::string>& args) {
  size_t i = 0;
  auto finish = [&](size_t from) { rest_.assign(args.begin() + static_cast<std::ptrdiff_t>(from), args.end()); };
  while (i < args.size()) {
    const std::string& s = args[i];
    // A lone "-" is an ordinary argument and stays in Args() with what follows it.
    if (s.size() < 2 || s[0] != '-') break;
    size_t dashes = 1;
    if (s[1] == '-') {
      dashes = 2;
      if (s.size() == 2) {  // "--" ends the options
        ++i;
        break;
      }
    }
    std::string name = s.substr(dashes);
    if (name.empty() || name[0] == '-' || name[0] == '=') {
      finish(i);
      return fail("bad flag syntax: " + s);
    }
    // From here on the option counts as consumed: a later error leaves Args() starting behind it,
    // whereas the syntax error above keeps it.
    ++i;
    bool hasValue = false;
    std::string value;
    // Only the first "=" splits, so -a=b=c gives option a the value "b=c".
    if (auto eq = name.find('=', 1); eq != std::string::npos) {
      value = name.substr(eq + 1);
      hasValue = true;
      name.resize(eq);
    }
    Flag* f = find(name);
    if (!f) {
      finish(i);
      if (name == "help" || name == "h") {
        Usage();
        return Error("flag: help requested", ErrorKind::Help);
      }
      return fail("flag provided but not defined: -" + name);
    }
    // A boolean does not take the next argument: after "-v false", v is true and parsing stops at
    // "false".
    if (auto* b = std::get_if<bool>(&f->value)) {
      if (hasValue) {
        auto v = parseBool(value);
        if (!v) {
          finish(i);
          return fail("invalid boolean value " + quote(value) + " for -" + name + ": " + v.error().message());
        }
        *b = *v;
      } else {
        *b = true;
      }
      f->set = true;
      continue;
    }
    // The next argument is taken even when it begins with a dash, which lets "-n -5" give the
    // integer -5.
    if (!hasValue && i < args.size()) {
      value = args[i++];
      hasValue = true;
    }
    if (!hasValue) {
      finish(i);
      return fail("flag needs an argument: -" + name);
    }
    if (auto* str = std::get_if<std::string>(&f->value)) {
      *str = value;
    } else if (auto* n = std::get_if<int64_t>(&f->value)) {
      auto v = parseInteger(value);
      if (!v) {
        finish(i);
        return fail("invalid value " + quote(value) + " for flag -" + name + ": " + v.error().message());
      }
      *n = *v;
    } else if (auto* list = std::get_if<std::vector<std::string>>(&f->value)) {
      list->push_back(value);
    }
    f->set = true;
  }
  finish(i);
  return {};
}

namespace {

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

// Underscores must stand between digits (a base prefix counts as a digit).
bool underscoreOK(std::string_view s) {
  char saw = '^';
  size_t i = 0;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) s.remove_prefix(1);
  bool hex = false;
  if (s.size() >= 2 && s[0] == '0' && (lower(s[1]) == 'b' || lower(s[1]) == 'o' || lower(s[1]) == 'x')) {
    i = 2;
    saw = '0';
    hex = lower(s[1]) == 'x';
  }
  for (; i < s.size(); ++i) {
    char c = s[i];
    if ((c >= '0' && c <= '9') || (hex && lower(c) >= 'a' && lower(c) <= 'f')) {
      saw = '0';
      continue;
    }
    if (c == '_') {
      // Refuses a leading or doubled underscore, as in _1 or 1__0; the final return catches a
      // trailing one.
      if (saw != '0') return false;
      saw = '_';
      continue;
    }
    if (saw == '_') return false;
    saw = '!';
  }
  return saw != '_';
}

}  // namespace

// Accumulates the magnitude unsigned and applies the sign at the end. Syntax errors outrank
// overflow, so the scan goes on even once the value is too large.
Result<int64_t> parseInteger(std::string_view s0) {
  const Error syntax("parse error", ErrorKind::Invalid);
  const Error range("value out of range", ErrorKind::Invalid);
  std::string_view s = s0;
  if (s.empty()) return syntax;
  bool neg = false;
  if (s[0] == '+' || s[0] == '-') {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return syntax;
  int base = 10;
  if (s[0] == '0') {
    // A prefix needs something after it: a bare "0x" falls to the octal branch, where x is refused
    // as a digit.
    if (s.size() >= 3 && (lower(s[1]) == 'b' || lower(s[1]) == 'o' || lower(s[1]) == 'x')) {
      base = lower(s[1]) == 'b' ? 2 : lower(s[1]) == 'o' ? 8 : 16;
      s.remove_prefix(2);
    } else if (s.size() > 1) {
      base = 8;
      s.remove_prefix(1);
    }
  }
  bool underscores = false;
  uint64_t n = 0;
  // One more is allowed below zero, because 2^63 is the magnitude of INT64_MIN.
  const uint64_t limit = neg ? (uint64_t{1} << 63) : (uint64_t{1} << 63) - 1;
  bool overflow = false;
  for (char c : s) {
    int d;
    if (c == '_') {
      underscores = true;
      continue;
    }
    if (c >= '0' && c <= '9') {
      d = c - '0';
    } else if (lower(c) >= 'a' && lower(c) <= 'z') {
      d = lower(c) - 'a' + 10;
    } else {
      return syntax;
    }
    if (d >= base) return syntax;
    if (!overflow) {
      // Tests n * base + d against the limit without overflowing: in decimal with the positive
      // limit 9223372036854775807, n = 922337203685477580 admits d = 7 but not 8.
      if (n > (limit - static_cast<uint64_t>(d)) / static_cast<uint64_t>(base)) {
        overflow = true;
      } else {
        n = n * static_cast<uint64_t>(base) + static_cast<uint64_t>(d);
      }
    }
  }
  // Checked on the full text because the removed prefix counts as a digit: 0x_1f passes, 1_ does
  // not.
  if (underscores && !underscoreOK(s0)) return syntax;
  if (overflow) return range;
  // 2^63 does not fit a positive int64_t that could be negated, so INT64_MIN is returned directly.
  if (neg) return n == (uint64_t{1} << 63) ? INT64_MIN : -static_cast<int64_t>(n);
  return static_cast<int64_t>(n);
}

Result<bool> parseBool(std::string_view s) {
  if (s == "1" || s == "t" || s == "T" || s == "TRUE" || s == "true" || s == "True") return true;
  if (s == "0" || s == "f" || s == "F" || s == "FALSE" || s == "false" || s == "False") return false;
  return Error("parse error", ErrorKind::Invalid);
}

}  // namespace zelvo
