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
// A whole number in Chinese numerals read with its units: lower case
// ("一千二百", "十五", zero "〇") for 1, financial ("壹仟贰佰", "壹拾伍",
// zero "零") for 2.
std::string chineseReading(std::string_view digits, int dbnum);
// General: up to 15 significant digits, no trailing zeros.
std::string formatGeneral(double value);

// Format codes are parsed once and kept in a cache the calling thread holds;
// a worker thread gives it back before it ends, for the next thread to use.
// (No thread_local object with a destructor: the Windows runtime crashes
// running those at thread exit.)
void releaseFormatCache();

}  // namespace zelvo::vedudodi
