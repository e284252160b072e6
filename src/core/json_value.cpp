#include "core/json_value.hpp"

#include "core/format.hpp"
#include "core/unicode.hpp"

namespace zelvo::json {

const Value* Value::find(std::string_view key) const {
  if (type != Type::Object) return nullptr;
  for (size_t i = 0; i < keys.size(); ++i) {
    if (keys[i] == key) return &items[i];
  }
  return nullptr;
}

std::string Value::stringAt(std::string_view key) const {
  const Value* v = find(key);
  return v && v->type == Type::String ? v->text : std::string();
}

std::string_view Value::kindName() const {
  switch (type) {
    case Type::Null: return "null";
    case Type::Bool: return "bool";
    case Type::Number: return "number";
    case Type::String: return "string";
    case Type::Array: return "array";
    case Type::Object: return "object";
  }
  return "value";
}

namespace {

// Deep enough for any real document, shallow enough for the call stack.
constexpr int kMaxDepth = 1000;

std::string quoteChar(unsigned char c) {
  if (c == '\'') return "'\\''";
  if (c == '"') return "'\"'";
  std::string s;
  text::appendRune(s, c);
  std::string q = quote(s);
  return "'" + q.substr(1, q.size() - 2) + "'";
}

class Parser {
 public:
  explicit Parser(std::string_view t) : t_(t) {}

  Result<Value> run() {
    Value v;
    if (auto st = value(v, 0); !st) return st.error();
    skipWs();
    if (i_ < t_.size()) return bad("after top-level value");
    return v;
  }

 private:
  std::string_view t_;
  size_t i_ = 0;

  static bool isWs(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
  void skipWs() {
    while (i_ < t_.size() && isWs(t_[i_])) ++i_;
  }
  Error eof() const { return Error("unexpected end of JSON input", ErrorKind::Invalid); }
  Error bad(std::string_view context) const {
    if (i_ >= t_.size()) return eof();
    return Error("invalid character " + quoteChar(static_cast<unsigned char>(t_[i_])) + " " + std::string(context),
                 ErrorKind::Invalid);
  }

  Status value(Value& v, int depth) {
    skipWs();
    if (i_ >= t_.size()) return eof();
    v.begin = i_;
    char c = t_[i_];
    Status st;
    switch (c) {
      case '{': st = object(v, depth + 1); break;
      case '[': st = array(v, depth + 1); break;
      case '"':
        v.type = Value::Type::String;
        st = string(v.text);
        break;
      case 't': st = literal(v, "true"); break;
      case 'f': st = literal(v, "false"); break;
      case 'n': st = literal(v, "null"); break;
      default:
        if (c == '-' || (c >= '0' && c <= '9')) {
          st = number(v);
        } else {
          return bad("looking for beginning of value");
        }
    }
    v.end = i_;
    return st;
  }

  Status literal(Value& v, std::string_view word) {
    for (size_t k = 0; k < word.size(); ++k, ++i_) {
      if (i_ >= t_.size()) return eof();
      if (t_[i_] != word[k]) {
        return bad("in literal " + std::string(word) + " (expecting " + quoteChar(word[k]) + ")");
      }
    }
    if (word == "null") {
      v.type = Value::Type::Null;
    } else {
      v.type = Value::Type::Bool;
      v.boolean = word == "true";
    }
    return {};
  }

  static bool digit(char c) { return c >= '0' && c <= '9'; }

  Status number(Value& v) {
    size_t start = i_;
    if (t_[i_] == '-') {
      ++i_;
      if (i_ >= t_.size()) return eof();
      if (!digit(t_[i_])) return bad("in numeric literal");
    }
    if (t_[i_] == '0') {
      ++i_;
    } else {
      while (i_ < t_.size() && digit(t_[i_])) ++i_;
    }
    if (i_ < t_.size() && t_[i_] == '.') {
      ++i_;
      if (i_ >= t_.size()) return eof();
      if (!digit(t_[i_])) return bad("after decimal point in numeric literal");
      while (i_ < t_.size() && digit(t_[i_])) ++i_;
    }
    if (i_ < t_.size() && (t_[i_] == 'e' || t_[i_] == 'E')) {
      ++i_;
      if (i_ < t_.size() && (t_[i_] == '+' || t_[i_] == '-')) ++i_;
      if (i_ >= t_.size()) return eof();
      if (!digit(t_[i_])) return bad("in exponent of numeric literal");
      while (i_ < t_.size() && digit(t_[i_])) ++i_;
    }
    v.type = Value::Type::Number;
    v.text = std::string(t_.substr(start, i_ - start));
    return {};
  }

  int hex4(size_t at) const {
    int v = 0;
    for (size_t k = at; k < at + 4; ++k) {
      char c = t_[k];
      int d = (c >= '0' && c <= '9') ? c - '0' : (c >= 'a' && c <= 'f') ? c - 'a' + 10 : (c >= 'A' && c <= 'F') ? c - 'A' + 10 : -1;
      if (d < 0) return -1;
      v = v * 16 + d;
    }
    return v;
  }

  Status string(std::string& out) {
    ++i_;  // opening quote
    out.clear();
    while (true) {
      if (i_ >= t_.size()) return eof();
      unsigned char c = static_cast<unsigned char>(t_[i_]);
      if (c == '"') {
        ++i_;
        return {};
      }
      if (c < 0x20) return bad("in string literal");
      if (c == '\\') {
        ++i_;
        if (i_ >= t_.size()) return eof();
        char e = t_[i_];
        switch (e) {
          case '"': case '\\': case '/': out += e; ++i_; break;
          case 'b': out += '\b'; ++i_; break;
          case 'f': out += '\f'; ++i_; break;
          case 'n': out += '\n'; ++i_; break;
          case 'r': out += '\r'; ++i_; break;
          case 't': out += '\t'; ++i_; break;
          case 'u': {
            ++i_;
            for (size_t k = 0; k < 4; ++k) {
              if (i_ + k >= t_.size()) {
                i_ += k;
                return eof();
              }
              char h = t_[i_ + k];
              if (!digit(h) && !(h >= 'a' && h <= 'f') && !(h >= 'A' && h <= 'F')) {
                i_ += k;
                return bad("in \\u hexadecimal character escape");
              }
            }
            char32_t r = static_cast<char32_t>(hex4(i_));
            i_ += 4;
            if (r >= 0xD800 && r <= 0xDBFF) {
              // A high surrogate pairs only with a following \u low surrogate.
              if (i_ + 6 <= t_.size() && t_[i_] == '\\' && t_[i_ + 1] == 'u') {
                int lo = hex4(i_ + 2);
                if (lo >= 0xDC00 && lo <= 0xDFFF) {
                  r = 0x10000 + ((r - 0xD800) << 10) + (static_cast<char32_t>(lo) - 0xDC00);
                  i_ += 6;
                } else {
                  r = text::kReplacement;
                }
              } else {
                r = text::kReplacement;
              }
            } else if (r >= 0xDC00 && r <= 0xDFFF) {
              r = text::kReplacement;
            }
            text::appendRune(out, r);
            break;
          }
          default: return bad("in string escape code");
        }
        continue;
      }
      if (c < 0x80) {
        out += static_cast<char>(c);
        ++i_;
        continue;
      }
      text::Rune r = text::decodeRune(t_, i_);
      if (r.width == 1) {
        text::appendRune(out, text::kReplacement);
      } else {
        out.append(t_.substr(i_, r.width));
      }
      i_ += r.width;
    }
  }

  Status array(Value& v, int depth) {
    if (depth > kMaxDepth) return Error("exceeded max depth", ErrorKind::Invalid);
    v.type = Value::Type::Array;
    ++i_;
    skipWs();
    if (i_ < t_.size() && t_[i_] == ']') {
      ++i_;
      return {};
    }
    while (true) {
      v.items.emplace_back();
      if (auto st = value(v.items.back(), depth); !st) return st;
      skipWs();
      if (i_ >= t_.size()) return eof();
      if (t_[i_] == ',') {
        ++i_;
        continue;
      }
      if (t_[i_] == ']') {
        ++i_;
        return {};
      }
      return bad("after array element");
    }
  }

  Status object(Value& v, int depth) {
    if (depth > kMaxDepth) return Error("exceeded max depth", ErrorKind::Invalid);
    v.type = Value::Type::Object;
    ++i_;
    skipWs();
    if (i_ < t_.size() && t_[i_] == '}') {
      ++i_;
      return {};
    }
    while (true) {
      skipWs();
      if (i_ >= t_.size()) return eof();
      if (t_[i_] != '"') return bad("looking for beginning of object key string");
      v.keys.emplace_back();
      if (auto st = string(v.keys.back()); !st) return st;
      skipWs();
      if (i_ >= t_.size()) return eof();
      if (t_[i_] != ':') return bad("after object key");
      ++i_;
      v.items.emplace_back();
      if (auto st = value(v.items.back(), depth); !st) return st;
      skipWs();
      if (i_ >= t_.size()) return eof();
      if (t_[i_] == ',') {
        ++i_;
        continue;
      }
      if (t_[i_] == '}') {
        ++i_;
        return {};
      }
      return bad("after object key:value pair");
    }
  }
};

}  // namespace

Result<Value> parse(std::string_view text) { return Parser(text).run(); }

}  // namespace zelvo::json
