/*
 * Runs formatNumber over a table of values, spreadsheet format codes and expected texts, then over
 * the date system flag, extreme inputs and the lookup of built-in codes. The cases share no state,
 * so their order does not matter. The expected texts follow the decimal digits a reader would see,
 * not the exact binary value.
 */
#include "skills/vedudodi/spreadsheet/number_format.hpp"

#include <gtest/gtest.h>

namespace zelvo::vedudodi {
namespace {

TEST(NumberFormat, DisplayTexts) {
  // Several rows depend on rounding by decimal digits: 2.675 is stored slightly below itself yet
  // gives 2.68, and 0.1 + 0.2 gives 0.3. Serial 60 is the February 29 that Excel counts in 1900
  // though that year had none, so 61 is March 1. The escaped question marks in one fraction code
  // prevent a trigraph.
  struct Case {
    double v;
    std::string code;
    std::string want;
  } cases[] = {
      {1286400, "#,##0.00", "1,286,400.00"},
      {-1234.5, "#,##0.00", "-1,234.50"},
      {0.18, "0.0%", "18.0%"},
      {0.005, "0%", "1%"},
      {2.675, "0.00", "2.68"},
      // Rounding that carries through every digit, into a new one, and at the ends of a double's range.
      {9.995, "0.00", "10.00"},
      {999999.5, "#,##0", "1,000,000"},
      {0.0004, "0.000", "0.000"},
      {0.0005, "0.000", "0.001"},
      {0.96, "#.#", "1."},
      {1e-300, "0.00", "0.00"},
      {1.5e22, "0", "15000000000000000000000"},
      {123456789012345678.0, "0.0", "123456789012346000.0"},
      {1234.5, "0", "1235"},
      {0, "#,##0", "0"},
      {0.5, "#.##", ".5"},
      {12, "0.##", "12."},
      {1234567, "#,##0,\"K\"", "1,235K"},
      {-5, "0;(0)", "(5)"},
      {0, "0;-0;\"zero\"", "zero"},
      {12345.678, "0.00E+00", "1.23E+04"},
      {0.000123, "0.00E+00", "1.23E-04"},
      {1.25, "# ?/?", "1 1/4"},
      {0.3333, "# ?\?/?\?", "1/3"},
      {45672, "yyyy-mm-dd", "2025-01-15"},
      {45672, "yyyy\\-mm\\-dd", "2025-01-15"},
      {45672.75, "yyyy/m/d h:mm", "2025/1/15 18:00"},
      {45672.75, "h:mm AM/PM", "6:00 PM"},
      {45672, "d-mmm-yy", "15-Jan-25"},
      {45672, "dddd, mmmm d", "Wednesday, January 15"},
      {45672, "yyyy\"年\"m\"月\"d\"日\"", "2025年1月15日"},
      {1.5, "[h]:mm:ss", "36:00:00"},
      {0.000694444, "mm:ss", "01:00"},
      {60, "yyyy-mm-dd", "1900-02-29"},
      {61, "yyyy-mm-dd", "1900-03-01"},
      {1234.5, "[$¥-804]#,##0.00", "¥1,234.50"},
      {1234.5, "[Red]0.0", "1234.5"},
      {42, "General", "42"},
      {0.1 + 0.2, "General", "0.3"},
      {1e20, "General", "1E+20"},
      {42, "@", "42"},
      {3, "0 \"items\"", "3 items"},
      {7, "000", "007"},
      // Chinese: the morning/afternoon marker and the numeral systems.
      {45672.0423611, "上午/下午h\"时\"mm\"分\"", "上午1时01分"},
      {45672.75, "yyyy/m/d 上午/下午h:mm", "2025/1/15 下午6:00"},
      {43831, "[DBNum1][$-804]yyyy\"年\"m\"月\"d\"日\"", "二〇二〇年一月一日"},
      {45291, "[DBNum1]yyyy\"年\"m\"月\"d\"日\"", "二〇二三年十二月三十一日"},
      {1200, "[DBNum2][$-804]General", "壹仟贰佰"},
      {1200, "[DBNum2]G/通用格式", "壹仟贰佰"},
      {1200, "[DBNum1]G/通用格式", "一千二百"},
      {10005, "[DBNum2]General", "壹万零伍"},
      {15, "[DBNum1]General", "十五"},
      {15, "[DBNum2]General", "壹拾伍"},
      {100500, "[DBNum1]0", "十万〇五百"},
      {120000000, "[DBNum2]General", "壹亿贰仟万"},
      {1234.5, "[DBNum2]0.00\"元\"", "壹仟贰佰叁拾肆.伍零元"},
      {0, "[DBNum1]General", "〇"},
      {-1200, "[DBNum2]General", "-壹仟贰佰"},
  };
  for (const auto& c : cases) EXPECT_EQ(formatNumber(c.v, c.code), c.want) << c.v << " " << c.code;
  // The third argument selects the 1904 date system, in which day 0 is a date of its own.
  EXPECT_EQ(formatNumber(0, "yyyy-mm-dd", true), "1904-01-01");
  // Values and formats beyond what can be shown fall back instead of overflowing.
  EXPECT_EQ(formatNumber(1e300, "0.00E+00"), "1.00E+300");
  // Three percent signs multiply by a million, which takes 1e308 past the range of a double, so
  // the General form appears.
  EXPECT_EQ(formatNumber(1e308, "0%%%"), "1E+308");
  EXPECT_EQ(formatNumber(1e200, "# ?/?"), "1E+200");
  EXPECT_EQ(formatNumber(1e12, "yyyy-mm-dd"), "1000000000000");
  // Of the 200 decimals asked for, 30 remain: 1 + 1 + 30 = 32 characters.
  EXPECT_EQ(formatNumber(1.5, "0." + std::string(200, '0')).size(), 32u);
  EXPECT_EQ(builtinNumberFormat(4), "#,##0.00");
  // An id without a built-in code gives an empty string.
  EXPECT_EQ(builtinNumberFormat(200), "");
}

}  // namespace
}  // namespace zelvo::vedudodi
