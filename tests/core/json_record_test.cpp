#include "core/json_record.hpp"

#include <gtest/gtest.h>

namespace zelvo::json {
namespace {

struct Inner {
  std::string name;
  int64_t count = 0;
  static constexpr std::string_view kJsonName = "Inner";
  static constexpr auto jsonFields() {
    return std::make_tuple(field("name", &Inner::name), field("count", &Inner::count, Omit::Empty));
  }
};

struct Outer {
  std::string title;
  bool enabled = false;
  double ratio = 0;
  std::vector<std::string> tags;
  std::map<std::string, Inner> byName;
  std::optional<Inner> extra;
  RawValue raw;
  std::string note;
  static constexpr std::string_view kJsonName = "Outer";
  static constexpr auto jsonFields() {
    return std::make_tuple(field("title", &Outer::title), field("enabled", &Outer::enabled),
                           field("ratio", &Outer::ratio, Omit::Empty), field("tags", &Outer::tags),
                           field("by_name", &Outer::byName, Omit::Empty), field("extra", &Outer::extra, Omit::Empty),
                           field("raw", &Outer::raw, Omit::Empty), field("note", &Outer::note, Omit::Empty));
  }
};

TEST(JsonRecord, EncodesInDeclaredOrderWithOmission) {
  Outer o;
  o.title = "t";
  EXPECT_EQ(marshal(o, ""), R"({"title":"t","enabled":false,"tags":[]})");

  o.byName["b"] = Inner{"B", 0};
  o.byName["a"] = Inner{"A", 2};
  o.byName["Z"] = Inner{"z", 0};  // upper case sorts first in byte order
  o.extra = Inner{};
  o.raw.text = R"({"k":  [1, 2]})";
  o.ratio = 0.5;
  EXPECT_EQ(marshal(o, ""),
            R"({"title":"t","enabled":false,"ratio":0.5,"tags":[],)"
            R"("by_name":{"Z":{"name":"z"},"a":{"name":"A","count":2},"b":{"name":"B"}},)"
            R"("extra":{"name":""},"raw":{"k":[1,2]}})");
}

TEST(JsonRecord, DecodesLeniently) {
  Outer o;
  o.note = "default kept";
  o.tags = {"old"};
  auto st = unmarshal(R"({"TITLE":"upper","title":"exact","Enabled":true,"unknown":[1,{"x":2}],)"
                      R"("tags":["a","b"],"by_name":{"k":{"NAME":"n","count":3}},"raw":{"keep" : "as is" },)"
                      R"("extra":null})",
                      o);
  ASSERT_TRUE(st) << st.error().message();
  EXPECT_EQ(o.title, "exact");  // keys apply in document order; the exact one came last
  EXPECT_TRUE(o.enabled);
  EXPECT_EQ(o.note, "default kept");
  EXPECT_EQ(o.tags, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(o.byName["k"].name, "n");
  EXPECT_EQ(o.byName["k"].count, 3);
  EXPECT_EQ(o.raw.text, R"({"keep" : "as is" })");
  EXPECT_FALSE(o.extra.has_value());
}

TEST(JsonRecord, WrongTypesAreSkippedAndTheFirstErrorReturned) {
  Outer o;
  o.title = "before";
  auto st = unmarshal(R"({"title":5,"enabled":true,"by_name":{"k":{"count":1.5}},"note":"still read"})", o);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "json: cannot unmarshal number into field Outer.title of type string");
  EXPECT_EQ(o.title, "before");
  EXPECT_TRUE(o.enabled);
  EXPECT_EQ(o.note, "still read");

  Outer o2;
  st = unmarshal(R"({"by_name":{"k":{"count":1.5}}})", o2);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "json: cannot unmarshal number 1.5 into field Inner.by_name.k.count of type int64");
}

TEST(JsonRecord, SyntaxErrors) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"", "unexpected end of JSON input"},
      {"{", "unexpected end of JSON input"},
      {"{\"a\":1", "unexpected end of JSON input"},
      {"x", "invalid character 'x' looking for beginning of value"},
      {"{,}", "invalid character ',' looking for beginning of object key string"},
      {"{\"a\" 1}", "invalid character '1' after object key"},
      {"{\"a\":1 \"b\":2}", "invalid character '\"' after object key:value pair"},
      {"[1,]", "invalid character ']' looking for beginning of value"},
      {"[1 2]", "invalid character '2' after array element"},
      {"{} {}", "invalid character '{' after top-level value"},
      {"tru", "unexpected end of JSON input"},
      {"trux", "invalid character 'x' in literal true (expecting 'e')"},
      {"01", "invalid character '1' after top-level value"},
      {"-x", "invalid character 'x' in numeric literal"},
      {"1.x", "invalid character 'x' after decimal point in numeric literal"},
      {"1ex", "invalid character 'x' in exponent of numeric literal"},
      {"\"a\nb\"", "invalid character '\\n' in string literal"},
      {"\"\\q\"", "invalid character 'q' in string escape code"},
      {"\"\\u12x4\"", "invalid character 'x' in \\u hexadecimal character escape"},
  };
  for (const auto& c : cases) {
    auto v = parse(c.in);
    ASSERT_FALSE(v) << c.in;
    EXPECT_EQ(v.error().message(), c.want) << c.in;
  }
  EXPECT_EQ(parse(std::string(5000, '[')).error().message(), "exceeded max depth");
}

TEST(JsonRecord, StringDecoding) {
  auto v = parse(R"("\u4e2d\ud83d\ude00\ud800x\/")");
  ASSERT_TRUE(v);
  EXPECT_EQ(v->text, "中😀\xef\xbf\xbdx/");
  auto bad = parse("\"a\xff\"");
  ASSERT_TRUE(bad);
  EXPECT_EQ(bad->text, "a\xef\xbf\xbd");
}

}  // namespace
}  // namespace zelvo::json
