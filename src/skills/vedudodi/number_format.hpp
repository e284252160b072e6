#pragma once
// Cell display texts: a number shown through a spreadsheet number format
// (General, fixed and grouped decimals, percentages, scientific, simple
// fractions, text, dates and times with the 1900 and 1904 date systems).

#include <string>
#include <string_view>

namespace zelvo::vedudodi {

// The format code of a built-in format id; empty for ids without one.
std::string_view builtinNumberFormat(int id);
std::string formatNumber(double value, std::string_view formatCode, bool date1904 = false);
// General: up to 15 significant digits, no trailing zeros.
std::string formatGeneral(double value);

}  // namespace zelvo::vedudodi
