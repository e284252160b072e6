#pragma once
// Records declare their JSON fields once; one generic codec encodes and
// decodes them.
//
//   struct Foo {
//     std::string name; bool on = false;
//     static constexpr std::string_view kJsonName = "Foo";
//     static constexpr auto jsonFields() {
//       return std::make_tuple(json::field("name", &Foo::name),
//                              json::field("on", &Foo::on, json::Omit::Empty));
//     }
//   };
//
// Encoding writes the fields in declaration order; Omit::Empty leaves out
// false, 0, "", empty lists and maps, absent optionals and empty raw values.
// Decoding fills an existing record: keys match exactly first, then without
// regard to letter case; unknown keys are ignored; null leaves a field as it
// is (an optional becomes absent); a value of the wrong type is skipped and
// the first such error is returned after the whole document was read.
// std::map fields are written in byte order of their keys.

#include <charconv>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

#include "core/error.hpp"
#include "core/json_value.hpp"
#include "core/json_writer.hpp"
#include "core/unicode.hpp"

namespace zelvo::json {

enum class Omit { Never, Empty };

template <class T, class M>
struct FieldDef {
  std::string_view key;
  M T::*member;
  Omit omit;
};

template <class T, class M>
constexpr FieldDef<T, M> field(std::string_view key, M T::*member, Omit omit = Omit::Never) {
  return {key, member, omit};
}

// A JSON value kept exactly as it was read (empty when absent).
struct RawValue {
  std::string text;
  bool empty() const { return text.empty(); }
  bool operator==(const RawValue&) const = default;
};

template <class T>
concept Record = requires {
  T::jsonFields();
  T::kJsonName;
};

struct DecodeState {
  std::string_view source;
  std::optional<Error> first;
  std::vector<std::string_view> path;  // keys from the root
  std::string_view recordName;         // innermost record being filled

  void typeError(std::string_view what, std::string_view typeName) {
    if (first) return;
    std::string fieldPath;
    for (size_t i = 0; i < path.size(); ++i) {
      if (i) fieldPath += '.';
      fieldPath += path[i];
    }
    std::string msg = "json: cannot unmarshal " + std::string(what);
    if (!recordName.empty() && !fieldPath.empty()) {
      msg += " into field " + std::string(recordName) + "." + fieldPath;
    } else {
      msg += " into value";
    }
    msg += " of type " + std::string(typeName);
    first = Error(std::move(msg), ErrorKind::Invalid);
  }
};

template <class V, class = void>
struct Codec;

template <>
struct Codec<std::string> {
  static std::string typeName() { return "string"; }
  static bool empty(const std::string& v) { return v.empty(); }
  static void encode(Writer& w, const std::string& v) { w.string(v); }
  static void decode(const Value& j, std::string& v, DecodeState& st) {
    if (j.type == Value::Type::String) {
      v = j.text;
    } else if (!j.isNull()) {
      st.typeError(j.kindName(), typeName());
    }
  }
};

template <>
struct Codec<bool> {
  static std::string typeName() { return "bool"; }
  static bool empty(bool v) { return !v; }
  static void encode(Writer& w, bool v) { w.boolean(v); }
  static void decode(const Value& j, bool& v, DecodeState& st) {
    if (j.type == Value::Type::Bool) {
      v = j.boolean;
    } else if (!j.isNull()) {
      st.typeError(j.kindName(), typeName());
    }
  }
};

template <class I>
struct Codec<I, std::enable_if_t<std::is_integral_v<I> && !std::is_same_v<I, bool>>> {
  static std::string typeName() {
    std::string n = std::is_signed_v<I> ? "int" : "uint";
    return sizeof(I) == 8 ? n + "64" : n + std::to_string(sizeof(I) * 8);
  }
  static bool empty(I v) { return v == 0; }
  static void encode(Writer& w, I v) {
    if constexpr (std::is_signed_v<I>) {
      w.integer(v);
    } else {
      w.uinteger(v);
    }
  }
  static void decode(const Value& j, I& v, DecodeState& st) {
    if (j.type == Value::Type::Number) {
      I out{};
      auto [p, ec] = std::from_chars(j.text.data(), j.text.data() + j.text.size(), out);
      if (ec == std::errc() && p == j.text.data() + j.text.size()) {
        v = out;
      } else {
        st.typeError("number " + j.text, typeName());
      }
    } else if (!j.isNull()) {
      st.typeError(j.kindName(), typeName());
    }
  }
};

template <class F>
struct Codec<F, std::enable_if_t<std::is_floating_point_v<F>>> {
  static std::string typeName() { return sizeof(F) == 8 ? "float64" : "float32"; }
  static bool empty(F v) { return v == 0; }
  static void encode(Writer& w, F v) { w.number(static_cast<double>(v)); }
  static void decode(const Value& j, F& v, DecodeState& st) {
    if (j.type == Value::Type::Number) {
      double out = 0;
      auto [p, ec] = std::from_chars(j.text.data(), j.text.data() + j.text.size(), out);
      if (ec == std::errc()) {
        v = static_cast<F>(out);
      } else {
        st.typeError("number " + j.text, typeName());
      }
    } else if (!j.isNull()) {
      st.typeError(j.kindName(), typeName());
    }
  }
};

template <>
struct Codec<RawValue> {
  static std::string typeName() { return "raw value"; }
  static bool empty(const RawValue& v) { return v.empty(); }
  static void encode(Writer& w, const RawValue& v) {
    if (v.empty()) {
      w.null();
    } else {
      w.raw(v.text);
    }
  }
  static void decode(const Value& j, RawValue& v, DecodeState& st) {
    v.text = std::string(st.source.substr(j.begin, j.end - j.begin));
  }
};

template <class E>
struct Codec<std::vector<E>> {
  static std::string typeName() { return "[]" + Codec<E>::typeName(); }
  static bool empty(const std::vector<E>& v) { return v.empty(); }
  static void encode(Writer& w, const std::vector<E>& v) {
    w.beginArray();
    for (const E& e : v) Codec<E>::encode(w, e);
    w.endArray();
  }
  static void decode(const Value& j, std::vector<E>& v, DecodeState& st) {
    if (j.type == Value::Type::Array) {
      v.clear();
      v.reserve(j.items.size());
      for (const Value& item : j.items) {
        v.emplace_back();
        Codec<E>::decode(item, v.back(), st);
      }
    } else if (j.isNull()) {
      v.clear();
    } else {
      st.typeError(j.kindName(), typeName());
    }
  }
};

template <class E>
struct Codec<std::map<std::string, E>> {
  static std::string typeName() { return "map[string]" + Codec<E>::typeName(); }
  static bool empty(const std::map<std::string, E>& v) { return v.empty(); }
  static void encode(Writer& w, const std::map<std::string, E>& v) {
    w.beginObject();
    for (const auto& [k, e] : v) {
      w.key(k);
      Codec<E>::encode(w, e);
    }
    w.endObject();
  }
  static void decode(const Value& j, std::map<std::string, E>& v, DecodeState& st) {
    if (j.type == Value::Type::Object) {
      for (size_t i = 0; i < j.items.size(); ++i) {
        st.path.push_back(j.keys[i]);
        Codec<E>::decode(j.items[i], v[j.keys[i]], st);
        st.path.pop_back();
      }
    } else if (j.isNull()) {
      v.clear();
    } else {
      st.typeError(j.kindName(), typeName());
    }
  }
};

template <class E>
struct Codec<std::optional<E>> {
  static std::string typeName() { return "*" + Codec<E>::typeName(); }
  static bool empty(const std::optional<E>& v) { return !v.has_value(); }
  static void encode(Writer& w, const std::optional<E>& v) {
    if (v) {
      Codec<E>::encode(w, *v);
    } else {
      w.null();
    }
  }
  static void decode(const Value& j, std::optional<E>& v, DecodeState& st) {
    if (j.isNull()) {
      v.reset();
      return;
    }
    if (!v) v.emplace();
    Codec<E>::decode(j, *v, st);
  }
};

template <Record T>
struct Codec<T> {
  static std::string typeName() { return std::string(T::kJsonName); }
  static bool empty(const T&) { return false; }
  static void encode(Writer& w, const T& v) {
    w.beginObject();
    std::apply(
        [&](const auto&... f) {
          (
              [&] {
                using M = std::remove_cvref_t<decltype(v.*(f.member))>;
                const M& m = v.*(f.member);
                if (f.omit == Omit::Empty && Codec<M>::empty(m)) return;
                w.key(f.key);
                Codec<M>::encode(w, m);
              }(),
              ...);
        },
        T::jsonFields());
    w.endObject();
  }
  static void decode(const Value& j, T& v, DecodeState& st) {
    if (j.type != Value::Type::Object) {
      if (!j.isNull()) st.typeError(j.kindName(), typeName());
      return;
    }
    std::string_view outer = st.recordName;
    st.recordName = T::kJsonName;
    constexpr auto fields = T::jsonFields();
    for (size_t i = 0; i < j.items.size(); ++i) {
      const std::string& key = j.keys[i];
      bool done = false;
      auto tryField = [&](const auto& f, bool fold) {
        if (done) return;
        if (fold ? !text::equalFold(f.key, key) : f.key != key) return;
        done = true;
        using M = std::remove_cvref_t<decltype(v.*(f.member))>;
        st.path.push_back(f.key);
        Codec<M>::decode(j.items[i], v.*(f.member), st);
        st.path.pop_back();
      };
      std::apply([&](const auto&... f) { (tryField(f, false), ...); }, fields);
      std::apply([&](const auto&... f) { (tryField(f, true), ...); }, fields);
    }
    st.recordName = outer;
  }
};

// JSON text of v, indented by indent ("" for compact), no final line feed.
template <class T>
std::string marshal(const T& v, std::string indent = "  ") {
  Writer w(std::move(indent));
  Codec<T>::encode(w, v);
  return w.take();
}

// Decodes text over v (see above). Syntax errors come first and leave v as
// it was.
template <class T>
Status unmarshal(std::string_view text, T& v) {
  auto parsed = parse(text);
  if (!parsed) return parsed.error();
  DecodeState st{text, std::nullopt, {}, {}};
  Codec<T>::decode(*parsed, v, st);
  if (st.first) return *st.first;
  return {};
}

// Decodes an already parsed value; source is the text it was parsed from.
template <class T>
Status decodeValue(const Value& j, std::string_view source, T& v) {
  DecodeState st{source, std::nullopt, {}, {}};
  Codec<T>::decode(j, v, st);
  if (st.first) return *st.first;
  return {};
}

}  // namespace zelvo::json
