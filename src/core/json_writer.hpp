#pragma once
// The one JSON writer. Output is byte-compatible with the widespread Go-style
// encoder: keys in the order written, two-space indentation (or compact),
// <, >, & and U+2028/U+2029 escaped as \u003c..., invalid UTF-8 as \ufffd,
// shortest round-trip numbers, [] and {} for empty containers.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zelvo::json {

struct Value;

class Writer {
 public:
  // indent "" writes compact JSON.
  explicit Writer(std::string indent = "  ", bool escapeHTML = true)
      : indent_(std::move(indent)), escapeHTML_(escapeHTML) {}

  Writer& beginObject();
  Writer& endObject();
  Writer& beginArray();
  Writer& endArray();
  Writer& key(std::string_view k);
  Writer& string(std::string_view s);
  Writer& boolean(bool b);
  Writer& integer(int64_t v);
  Writer& uinteger(uint64_t v);
  Writer& number(double v);
  Writer& null();
  // A value given as JSON text (must be valid): re-indented, with string and
  // number literals kept exactly as written (HTML characters still escaped).
  Writer& raw(std::string_view jsonText);
  // A parsed value, numbers as written.
  Writer& value(const Value& v);

  const std::string& str() const { return out_; }
  std::string take() { return std::move(out_); }

 private:
  struct Frame {
    bool object;
    bool any;
  };
  void beforeValue();
  void newline(size_t depth);
  void open(char c, bool object);
  void close(char c);
  void literalString(std::string_view token);  // an already quoted token

  std::string out_;
  std::string indent_;
  bool escapeHTML_;
  std::vector<Frame> stack_;
  bool afterKey_ = false;
};

// Appends s as a quoted JSON string.
void appendString(std::string& out, std::string_view s, bool escapeHTML = true);
// Shortest round-trip form: fixed notation for 1e-6 <= |v| < 1e21, else
// exponent form without a leading zero in the exponent ("1e-7", "1e+21").
std::string formatNumber(double v);

}  // namespace zelvo::json
