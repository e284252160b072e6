#include "core/flags.hpp"

#include <gtest/gtest.h>

#include <cstdio>

#include "support/temp_dir.hpp"

namespace zelvo {
namespace {

// Captures what a FlagSet writes to its output.
struct Captured {
  test::ScratchFile f;
  std::string text() { return f.text(); }
};

struct Parsed {
  std::string date;
  bool json = false;
  int64_t year = 0;
  std::vector<std::string> items;
  std::vector<std::string> rest;
  std::string error;
};

Parsed parse(const std::vector<std::string>& args) {
  FlagSet fs("add");
  Captured out;
  fs.SetOutput(out.f);
  auto* date = fs.String("date", "", "Target date in YYYY-MM-DD");
  auto* json = fs.Bool("json", false, "Print JSON output");
  auto* year = fs.Int("year", 0, "Target year");
  auto* items = fs.StringList("item", "Work item; repeatable");
  Parsed p;
  auto st = fs.Parse(args);
  if (!st) p.error = st.error().message();
  p.date = *date;
  p.json = *json;
  p.year = *year;
  p.items = *items;
  p.rest = fs.Args();
  return p;
}

TEST(FlagSet, SyntaxCases) {
  using V = std::vector<std::string>;
  struct Case {
    V args;
    std::string date;
    bool json;
    int64_t year;
    V items, rest;
    std::string error;
  } cases[] = {
      {{"-date", "2026-01-05"}, "2026-01-05", false, 0, {}, {}, ""},
      {{"--date=2026-01-05"}, "2026-01-05", false, 0, {}, {}, ""},
      {{"--date", "-json"}, "-json", false, 0, {}, {}, ""},  // a value may start with a dash
      {{"-date="}, "", false, 0, {}, {}, ""},
      {{"-json"}, "", true, 0, {}, {}, ""},
      {{"--json=false"}, "", false, 0, {}, {}, ""},
      {{"-json=T"}, "", true, 0, {}, {}, ""},
      {{"-json", "false"}, "", true, 0, {}, {"false"}, ""},  // bare switch; "false" is positional
      {{"-year", "0x7EA"}, "", false, 2026, {}, {}, ""},
      {{"-year=03752"}, "", false, 2026, {}, {}, ""},
      {{"-year=0o3752"}, "", false, 2026, {}, {}, ""},
      {{"-year=-0b11"}, "", false, -3, {}, {}, ""},
      {{"-year=2_026"}, "", false, 2026, {}, {}, ""},
      {{"-item", "a,b", "--item=c", "-item", "c"}, "", false, 0, {"a,b", "c", "c"}, {}, ""},
      {{"pos", "-json"}, "", false, 0, {}, {"pos", "-json"}, ""},
      {{"-json", "--", "-date", "x"}, "", true, 0, {}, {"-date", "x"}, ""},
      {{"-", "-json"}, "", false, 0, {}, {"-", "-json"}, ""},
      {{"-date"}, "", false, 0, {}, {}, "flag needs an argument: -date"},
      {{"-nope"}, "", false, 0, {}, {}, "flag provided but not defined: -nope"},
      {{"---date=x"}, "", false, 0, {}, {"---date=x"}, "bad flag syntax: ---date=x"},
      {{"-=x"}, "", false, 0, {}, {"-=x"}, "bad flag syntax: -=x"},
      {{"-json=maybe"}, "", false, 0, {}, {}, "invalid boolean value \"maybe\" for -json: parse error"},
      {{"-year", "20x6"}, "", false, 0, {}, {}, "invalid value \"20x6\" for flag -year: parse error"},
      {{"-year=99999999999999999999"}, "", false, 0, {}, {},
       "invalid value \"99999999999999999999\" for flag -year: value out of range"},
      {{"-year=08"}, "", false, 0, {}, {}, "invalid value \"08\" for flag -year: parse error"},
      {{"-year=_1"}, "", false, 0, {}, {}, "invalid value \"_1\" for flag -year: parse error"},
      {{"-h"}, "", false, 0, {}, {}, "flag: help requested"},
  };
  for (const auto& c : cases) {
    std::string label;
    for (const auto& a : c.args) label += "[" + a + "]";
    Parsed p = parse(c.args);
    EXPECT_EQ(p.error, c.error) << label;
    if (!c.error.empty()) continue;
    EXPECT_EQ(p.date, c.date) << label;
    EXPECT_EQ(p.json, c.json) << label;
    EXPECT_EQ(p.year, c.year) << label;
    EXPECT_EQ(p.items, c.items) << label;
    EXPECT_EQ(p.rest, c.rest) << label;
  }
}

TEST(FlagSet, MessagesAndUsageGoToTheOutput) {
  FlagSet fs("month");
  Captured out;
  fs.SetOutput(out.f);
  fs.Int("year", 2026, "Target year");
  fs.Int("month", 0, "Target month, 1-12");
  fs.String("logdir", "", "Setting where work logs will be saved");
  fs.String("sep", ",", "Separator");
  fs.Bool("json", false, "Print JSON output");
  fs.Bool("v", false, "Verbose");
  auto st = fs.Parse({"-bogus"});
  ASSERT_FALSE(st);
  EXPECT_EQ(out.text(),
            "flag provided but not defined: -bogus\n"
            "Usage of month:\n"
            "  -json\n"
            "    \tPrint JSON output\n"
            "  -logdir string\n"
            "    \tSetting where work logs will be saved\n"
            "  -month int\n"
            "    \tTarget month, 1-12\n"
            "  -sep string\n"
            "    \tSeparator (default \",\")\n"
            "  -v\tVerbose\n"
            "  -year int\n"
            "    \tTarget year (default 2026)\n");
}

TEST(FlagSet, HelpUsesCustomUsageAndIsSetTracksGivenOptions) {
  FlagSet fs("vedudodi");
  Captured out;
  fs.SetOutput(out.f);
  fs.String("path", "", "Path");
  fs.SetUsage([&] { std::fputs("Usage: custom\n", fs.Output()); });
  auto st = fs.Parse({"--help"});
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().is(ErrorKind::Help));
  EXPECT_EQ(out.text(), "Usage: custom\n");

  FlagSet g("x");
  g.String("a", "", "");
  g.String("b", "", "");
  ASSERT_TRUE(g.Parse({"-a="}));
  EXPECT_TRUE(g.IsSet("a"));
  EXPECT_FALSE(g.IsSet("b"));
}

TEST(ParseInteger, Extremes) {
  EXPECT_EQ(*parseInteger("9223372036854775807"), INT64_MAX);
  EXPECT_EQ(*parseInteger("-9223372036854775808"), INT64_MIN);
  EXPECT_EQ(parseInteger("9223372036854775808").error().message(), "value out of range");
  EXPECT_EQ(*parseInteger("0"), 0);
  EXPECT_EQ(*parseInteger("+0x_1F"), 31);
  for (const char* bad : {"", "-", "0x", "1__0", "1_", "0b2", "1 "}) {
    EXPECT_FALSE(parseInteger(bad)) << bad;
  }
}

}  // namespace
}  // namespace zelvo
