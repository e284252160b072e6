#include "core/json_writer.hpp"

#include <gtest/gtest.h>

namespace zelvo::json {
namespace {

TEST(JsonWriter, StringEscapes) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"plain", R"("plain")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
      {std::string("\x01\x1f\x7f", 3), "\"\\u0001\\u001f\x7f\""},
      {std::string("nul\0x", 5), R"("nul\u0000x")"},
      {"<a href='x'>&</a>", R"("\u003ca href='x'\u003e\u0026\u003c/a\u003e")"},
      {"中文 ok", "\"中文 ok\""},
      {"\xe2\x80\xa8|\xe2\x80\xa9", R"("\u2028|\u2029")"},
      {"bad\xff\xfe!", R"("bad\ufffd\ufffd!")"},
      {"\xe4\xb8", R"("\ufffd\ufffd")"},  // truncated sequence: one per byte
      {"\xed\xa0\x80", R"("\ufffd\ufffd\ufffd")"},  // encoded surrogate
      {"/slash", R"("/slash")"},
  };
  for (const auto& c : cases) {
    std::string out;
    appendString(out, c.in);
    EXPECT_EQ(out, c.want) << "input " << c.in;
  }
}

TEST(JsonWriter, IndentedDocumentKeepsKeyOrder) {
  Writer w;
  w.beginObject();
  w.key("z").string("last?");
  w.key("a").integer(-3);
  w.key("empty_list").beginArray().endArray();
  w.key("empty_obj").beginObject().endObject();
  w.key("list").beginArray().boolean(true).null().beginObject().key("k").uinteger(7).endObject().endArray();
  w.endObject();
  EXPECT_EQ(w.str(),
            "{\n"
            "  \"z\": \"last?\",\n"
            "  \"a\": -3,\n"
            "  \"empty_list\": [],\n"
            "  \"empty_obj\": {},\n"
            "  \"list\": [\n"
            "    true,\n"
            "    null,\n"
            "    {\n"
            "      \"k\": 7\n"
            "    }\n"
            "  ]\n"
            "}");
  Writer compact("");
  compact.beginObject().key("a").beginArray().integer(1).integer(2).endArray().key("b").string("x").endObject();
  EXPECT_EQ(compact.str(), R"({"a":[1,2],"b":"x"})");
}

TEST(JsonWriter, Numbers) {
  struct Case {
    double v;
    const char* want;
  } cases[] = {
      {0, "0"},         {1, "1"},          {-2.5, "-2.5"},        {0.1, "0.1"},
      {1e20, "100000000000000000000"},     {1e21, "1e+21"},       {1e-6, "0.000001"},
      {1e-7, "1e-7"},   {123456789.125, "123456789.125"},         {-1.5e-10, "-1.5e-10"},
      {0.30000000000000004, "0.30000000000000004"},
  };
  for (const auto& c : cases) EXPECT_EQ(formatNumber(c.v), c.want) << c.v;
}

TEST(JsonWriter, RawValuesAreReindentedVerbatim) {
  Writer w;
  w.beginObject();
  w.key("raw").raw(R"( {"b" : [1.50, "x<y", "\u00e9"],"a":{} , "c": null} )");
  w.key("n").raw("1e3");
  w.endObject();
  EXPECT_EQ(w.str(),
            "{\n"
            "  \"raw\": {\n"
            "    \"b\": [\n"
            "      1.50,\n"
            "      \"x\\u003cy\",\n"
            "      \"\\u00e9\"\n"
            "    ],\n"
            "    \"a\": {},\n"
            "    \"c\": null\n"
            "  },\n"
            "  \"n\": 1e3\n"
            "}");
}

}  // namespace
}  // namespace zelvo::json
