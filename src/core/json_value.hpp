#pragma once
// A JSON reader that keeps every value's source span, so that raw values can
// be kept verbatim. Syntax errors read like the common Go-style decoder's
// ("invalid character 'x' looking for beginning of value").

#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"

namespace zelvo::json {

struct Value {
  enum class Type { Null, Bool, Number, String, Array, Object };
  Type type = Type::Null;
  bool boolean = false;
  std::string text;               // decoded string, or the number literal
  std::vector<std::string> keys;  // object keys, parallel to items
  std::vector<Value> items;       // array elements or object values
  size_t begin = 0, end = 0;      // span in the source text

  bool isNull() const { return type == Type::Null; }
  // Human name of the type as decoders report it ("string", "number", ...).
  std::string_view kindName() const;
  // The member named key of an object (the first of duplicates), or null.
  const Value* find(std::string_view key) const;
  // The member's text when it is a string, else empty.
  std::string stringAt(std::string_view key) const;
};

// Parses one JSON value; only white space may follow it.
Result<Value> parse(std::string_view text);

}  // namespace zelvo::json
