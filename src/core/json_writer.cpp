#include "core/json_writer.hpp"

#include "core/json_value.hpp"

#include <charconv>
#include <cmath>

#include "core/unicode.hpp"

namespace zelvo::json {

namespace {
constexpr char kHex[] = "0123456789abcdef";

void appendU(std::string& out, unsigned v) {
  out += "\\u";
  for (int s = 12; s >= 0; s -= 4) out += kHex[(v >> s) & 0xF];
}
}  // namespace

void appendString(std::string& out, std::string_view s, bool escapeHTML) {
  out += '"';
  size_t start = 0;
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      bool plain = c >= 0x20 && c != '"' && c != '\\' && !(escapeHTML && (c == '<' || c == '>' || c == '&'));
      if (plain) {
        ++i;
        continue;
      }
      out.append(s.substr(start, i - start));
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default: appendU(out, c);
      }
      start = ++i;
      continue;
    }
    // Three-byte characters (Chinese text) checked inline: lead bytes that
    // can start neither an overlong form, a surrogate nor U+2028/U+2029.
    if ((c == 0xE1 || (c >= 0xE3 && c <= 0xEC) || c == 0xEE || c == 0xEF) && s.size() - i >= 3 &&
        (static_cast<unsigned char>(s[i + 1]) & 0xC0) == 0x80 && (static_cast<unsigned char>(s[i + 2]) & 0xC0) == 0x80) {
      i += 3;
      continue;
    }
    text::Rune r = text::decodeRune(s, i);
    if (r.width == 1 && r.r == text::kReplacement) {
      out.append(s.substr(start, i - start));
      out += "\\ufffd";
      start = ++i;
      continue;
    }
    if (r.r == 0x2028 || r.r == 0x2029) {
      out.append(s.substr(start, i - start));
      appendU(out, r.r);
      i += r.width;
      start = i;
      continue;
    }
    i += r.width;
  }
  out.append(s.substr(start));
  out += '"';
}

std::string formatNumber(double v) {
  if (!std::isfinite(v)) return "null";
  char buf[64];
  double a = std::fabs(v);
  bool exp = a != 0 && (a < 1e-6 || a >= 1e21);
  auto res = std::to_chars(buf, buf + sizeof buf, v, exp ? std::chars_format::scientific : std::chars_format::fixed);
  std::string s(buf, res.ptr);
  if (exp) {
    size_t n = s.size();
    if (n >= 4 && s[n - 4] == 'e' && s[n - 3] == '-' && s[n - 2] == '0') s.erase(n - 2, 1);
  }
  return s;
}

void Writer::newline(size_t depth) {
  if (indent_.empty()) return;
  out_ += '\n';
  for (size_t i = 0; i < depth; ++i) out_ += indent_;
}

void Writer::beforeValue() {
  if (afterKey_) {
    afterKey_ = false;
    return;
  }
  if (stack_.empty()) return;
  Frame& f = stack_.back();
  if (f.any) out_ += ',';
  f.any = true;
  newline(stack_.size());
}

void Writer::open(char c, bool object) {
  beforeValue();
  out_ += c;
  stack_.push_back({object, false});
}

void Writer::close(char c) {
  bool any = !stack_.empty() && stack_.back().any;
  if (!stack_.empty()) stack_.pop_back();
  if (any) newline(stack_.size());
  out_ += c;
}

Writer& Writer::beginObject() {
  open('{', true);
  return *this;
}
Writer& Writer::endObject() {
  close('}');
  return *this;
}
Writer& Writer::beginArray() {
  open('[', false);
  return *this;
}
Writer& Writer::endArray() {
  close(']');
  return *this;
}

Writer& Writer::key(std::string_view k) {
  beforeValue();
  appendString(out_, k, escapeHTML_);
  out_ += indent_.empty() ? ":" : ": ";
  afterKey_ = true;
  return *this;
}

Writer& Writer::string(std::string_view s) {
  beforeValue();
  appendString(out_, s, escapeHTML_);
  return *this;
}
Writer& Writer::boolean(bool b) {
  beforeValue();
  out_ += b ? "true" : "false";
  return *this;
}
Writer& Writer::integer(int64_t v) {
  beforeValue();
  out_ += std::to_string(v);
  return *this;
}
Writer& Writer::uinteger(uint64_t v) {
  beforeValue();
  out_ += std::to_string(v);
  return *this;
}
Writer& Writer::number(double v) {
  beforeValue();
  out_ += formatNumber(v);
  return *this;
}
Writer& Writer::null() {
  beforeValue();
  out_ += "null";
  return *this;
}

Writer& Writer::value(const Value& v) {
  switch (v.type) {
    case Value::Type::Null:
      return null();
    case Value::Type::Bool:
      return boolean(v.boolean);
    case Value::Type::Number:
      beforeValue();
      out_ += v.text;
      return *this;
    case Value::Type::String:
      return string(v.text);
    case Value::Type::Array:
      beginArray();
      for (const Value& item : v.items) value(item);
      return endArray();
    case Value::Type::Object:
      beginObject();
      for (size_t i = 0; i < v.keys.size() && i < v.items.size(); ++i) key(v.keys[i]).value(v.items[i]);
      return endObject();
  }
  return *this;
}

void Writer::literalString(std::string_view token) {
  // Copy the token as written, escaping only what HTML-safe output requires.
  for (size_t i = 0; i < token.size();) {
    unsigned char c = static_cast<unsigned char>(token[i]);
    if (escapeHTML_ && (c == '<' || c == '>' || c == '&')) {
      appendU(out_, c);
      ++i;
      continue;
    }
    if (c >= 0x80) {
      text::Rune r = text::decodeRune(token, i);
      if (r.r == 0x2028 || r.r == 0x2029) {
        appendU(out_, r.r);
        i += r.width;
        continue;
      }
    }
    out_ += static_cast<char>(c);
    ++i;
  }
}

Writer& Writer::raw(std::string_view t) {
  // Token walk over valid JSON; containers go through open/close so that the
  // current indentation applies.
  std::vector<bool> expectKey;  // per open object: next string is a key
  size_t i = 0;
  auto skipWs = [&] {
    while (i < t.size() && (t[i] == ' ' || t[i] == '\t' || t[i] == '\n' || t[i] == '\r')) ++i;
  };
  std::vector<bool> isObject;
  while (true) {
    skipWs();
    if (i >= t.size()) break;
    char c = t[i];
    if (c == '{' || c == '[') {
      open(c, c == '{');
      isObject.push_back(c == '{');
      expectKey.push_back(c == '{');
      ++i;
    } else if (c == '}' || c == ']') {
      close(c);
      isObject.pop_back();
      expectKey.pop_back();
      ++i;
    } else if (c == ',') {
      if (!isObject.empty() && isObject.back()) expectKey.back() = true;
      ++i;
    } else if (c == ':') {
      ++i;
    } else if (c == '"') {
      size_t j = i + 1;
      while (j < t.size() && t[j] != '"') j += (t[j] == '\\') ? 2 : 1;
      std::string_view tok = t.substr(i, j + 1 - i);
      i = j + 1;
      beforeValue();
      literalString(tok);
      if (!expectKey.empty() && expectKey.back()) {
        out_ += indent_.empty() ? ":" : ": ";
        afterKey_ = true;
        expectKey.back() = false;
      }
    } else {
      size_t j = i;
      while (j < t.size() && t[j] != ',' && t[j] != '}' && t[j] != ']' && t[j] != ' ' && t[j] != '\t' &&
             t[j] != '\n' && t[j] != '\r') {
        ++j;
      }
      beforeValue();
      out_.append(t.substr(i, j - i));
      i = j;
    }
  }
  return *this;
}

}  // namespace zelvo::json
