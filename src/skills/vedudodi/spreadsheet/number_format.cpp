/*
 * Turns a number and a spreadsheet format code into the text a cell shows: plain numbers,
 * percentages, exponents, fractions, dates and Chinese numerals. formatNumber gets the parsed code
 * from parsedFormat, picks a section by the sign of the value and hands it to formatGeneral,
 * formatDate or formatNumeric. Parsing runs from sections through tokenize to dateLayout or
 * numericLayout, and the result is cached per thread. Caches come from a mutex-guarded pool on a
 * thread's first use and return to it through releaseFormatCache, so a later thread can start with
 * formats already parsed.
 */
#include "skills/vedudodi/spreadsheet/number_format.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <tuple>
#include <unordered_map>
#include <vector>

namespace zelvo::vedudodi {

namespace {

constexpr const char* kMonthNames[] = {"January", "February", "March",     "April",   "May",      "June",
                                       "July",    "August",   "September", "October", "November", "December"};
// Indexed by Civil::wd, so Sunday has to stay at 0.
constexpr const char* kDayNames[] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};

// Changes ASCII letters only and leaves UTF-8 bytes and the length alone; parsedFormat relies on
// that when it uses an offset found in the lowered text on the original.
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

// The Chinese morning/afternoon marker, an AM/PM of its own.
constexpr std::string_view kChineseAmPm = "上午/下午";

// Chinese numerals of [DBNum1] (lower case) and [DBNum2] (financial).
constexpr const char* kLowerDigits[] = {"〇", "一", "二", "三", "四", "五", "六", "七", "八", "九"};
constexpr const char* kUpperDigits[] = {"零", "壹", "贰", "叁", "肆", "伍", "陆", "柒", "捌", "玖"};

// Digit by digit, as years and decimals are written ("二〇二〇").
std::string chineseDigits(std::string_view digits, int dbnum) {
  std::string out;
  // The table index is the character minus '0', so the input must hold ASCII digits only; a comma
  // or a point would index outside the ten entries.
  for (char c : digits) out += (dbnum == 2 ? kUpperDigits : kLowerDigits)[c - '0'];
  return out;
}

}  // namespace

// Reads a whole number the Chinese way: the digits are cut from the right into groups of four,
// each non-zero group is spelled with tens, hundreds and thousands, and the group's own unit
// follows. The input must be ASCII digits without sign, commas or point; an empty string gives an
// empty result.
std::string chineseReading(std::string_view digits, int dbnum) {
  const auto* dig = dbnum == 2 ? kUpperDigits : kLowerDigits;
  static constexpr const char* kLowerUnits[] = {"", "十", "百", "千"};
  static constexpr const char* kUpperUnits[] = {"", "拾", "佰", "仟"};
  static constexpr const char* kBig[] = {"", "万", "亿", "万亿", "亿亿"};
  const auto* unit = dbnum == 2 ? kUpperUnits : kLowerUnits;
  while (digits.size() > 1 && digits[0] == '0') digits.remove_prefix(1);
  // kBig has names for five groups of four, which is 20 digits. Longer numbers are spelled digit
  // by digit so that kBig[fromRight] stays in range.
  if (digits.size() > 20) return chineseDigits(digits, dbnum);
  if (digits == "0") return dig[0];
  std::string out;
  bool zeroPending = false;
  const size_t groups = (digits.size() + 3) / 4;
  for (size_t g = 0; g < groups; ++g) {
    const size_t fromRight = groups - 1 - g;
    const size_t end = digits.size() - 4 * fromRight;
    // Only the leftmost group can be short: "12345" gives end 1 and begin 0 for "1", then "2345".
    const size_t begin = end >= 4 ? end - 4 : 0;
    std::string_view grp = digits.substr(begin, end - begin);
    int value = 0;
    for (char c : grp) value = value * 10 + (c - '0');
    if (value == 0) {
      // A group of four zeros writes nothing, not even its unit, but leaves one zero owed to the
      // next non-zero group: 100000005 becomes 一亿〇五, with a single 〇 for the whole gap.
      zeroPending = !out.empty();
      continue;
    }
    // A group below 1000 has a gap at its front, which is spoken as one zero: 10005 splits into
    // "1" and "0005" and becomes 一万〇五.
    if (!out.empty() && (zeroPending || value < 1000)) out += dig[0];
    zeroPending = false;
    bool started = false, zero = false;
    for (size_t k = 0; k < grp.size(); ++k) {
      const int d = grp[k] - '0';
      const size_t pos = grp.size() - 1 - k;
      if (d == 0) {
        // Zeros ahead of the group's first non-zero digit are left out here, since the check
        // before the loop has dealt with them. Later ones are held back until another digit
        // follows, so 105 gives 一百〇五 while 150 gives no zero for its last digit.
        zero = started;
        continue;
      }
      if (zero) out += dig[0];
      zero = false;
      // "十五", not "一十五", at the head of a lower-case number.
      if (!(dbnum != 2 && d == 1 && pos == 1 && out.empty())) out += dig[d];
      out += unit[pos];
      started = true;
    }
    if (grp.back() == '0') zeroPending = true;
    out += kBig[fromRight];
  }
  return out;
}

namespace {

// Every run of digits of a formatted number in Chinese numerals: the whole
// part read with units (grouping commas dropped), decimals digit by digit.
std::string chineseNumber(std::string_view s, int dbnum) {
  std::string out;
  size_t i = 0;
  bool afterPoint = false;
  while (i < s.size()) {
    if (s[i] >= '0' && s[i] <= '9') {
      std::string digits;
      size_t j = i;
      // A comma is swallowed only between digits of the whole part. After the decimal point, or
      // with no digit behind it, it ends the run and is copied as text.
      while (j < s.size() && ((s[j] >= '0' && s[j] <= '9') ||
                              (!afterPoint && s[j] == ',' && j + 1 < s.size() && s[j + 1] >= '0' && s[j + 1] <= '9'))) {
        if (s[j] != ',') digits += s[j];
        ++j;
      }
      out += afterPoint ? chineseDigits(digits, dbnum) : chineseReading(digits, dbnum);
      i = j;
      continue;
    }
    // Set only by a point with a digit right behind it, and cleared by the next other character.
    // So "1234.50" reads its first run with units and the second as 五〇, and an exponent after the
    // decimals is read as a whole number again.
    afterPoint = s[i] == '.' && i + 1 < s.size() && s[i + 1] >= '0' && s[i + 1] <= '9';
    out += s[i++];
  }
  return out;
}

// Splits at ";" outside quotes and brackets.
std::vector<std::string> sections(std::string_view code) {
  // Starts with one empty section, so the result has at least one entry even for an empty code;
  // formatNumber takes entry 0 without checking.
  std::vector<std::string> out(1);
  bool quoted = false;
  int bracket = 0;
  for (size_t i = 0; i < code.size(); ++i) {
    char c = code[i];
    // An escaped character is copied together with its backslash, so "\;" does not split and an
    // escaped quote does not open a string. Quotes and backslashes stay in the text because
    // tokenize resolves them later.
    if (c == '\\' && i + 1 < code.size() && !quoted) {
      out.back() += c;
      out.back() += code[++i];
      continue;
    }
    if (c == '"') quoted = !quoted;
    if (!quoted && c == '[') ++bracket;
    if (!quoted && c == ']' && bracket > 0) --bracket;
    if (c == ';' && !quoted && bracket == 0) {
      out.emplace_back();
      continue;
    }
    out.back() += c;
  }
  return out;
}

// The section as tokens: literal text runs and format characters, with
// quotes, escapes, fills, paddings and bracket codes resolved.
struct Tok {
  // A format token holds a single character, apart from the Chinese morning/afternoon marker.
  // Literal text can be of any length, even empty, so check this flag before judging a token by
  // s[0].
  bool literal;
  std::string s;
};

std::vector<Tok> tokenize(std::string_view sec, bool& elapsedHours) {
  std::vector<Tok> toks;
  auto lit = [&](std::string_view t) {
    if (!toks.empty() && toks.back().literal) {
      toks.back().s += t;
    } else {
      toks.push_back({true, std::string(t)});
    }
  };
  for (size_t i = 0; i < sec.size(); ++i) {
    char c = sec[i];
    // Tested first because the marker contains a "/", which would otherwise become a fraction
    // token between two pieces of literal text.
    if (sec.substr(i).starts_with(kChineseAmPm)) {
      toks.push_back({false, std::string(kChineseAmPm)});
      i += kChineseAmPm.size() - 1;
    } else if (c == '"') {
      size_t end = sec.find('"', i + 1);
      // An unclosed quote runs to the end of the section; i then lies at or past the end and the
      // loop stops.
      if (end == std::string_view::npos) end = sec.size();
      lit(sec.substr(i + 1, end - i - 1));
      i = end;
    } else if (c == '\\' && i + 1 < sec.size()) {
      // Takes the whole UTF-8 character after the backslash: bytes of the form 10xxxxxx continue
      // the one before, and splitting them would leave broken text.
      size_t len = 1;
      while (i + 1 + len < sec.size() && (static_cast<unsigned char>(sec[i + 1 + len]) & 0xC0) == 0x80) ++len;
      lit(sec.substr(i + 1, len));
      i += len;
    } else if (c == '_' && i + 1 < sec.size()) {
      // "_" asks for a gap as wide as the next character. Plain text has no such widths, so one
      // space stands in and the character itself is dropped.
      lit(" ");
      ++i;
    } else if (c == '*' && i + 1 < sec.size()) {
      ++i;  // fill character: no fixed width here
    } else if (c == '[') {
      size_t end = sec.find(']', i);
      if (end == std::string_view::npos) end = sec.size();
      std::string_view inner = sec.substr(i + 1, end - i - 1);
      if (!inner.empty() && inner[0] == '$') {
        // Keeps the text between "$" and the first dash and drops the locale behind it: [$€-407]
        // leaves "€", and [$-804] leaves an empty literal.
        size_t dash = inner.find('-');
        lit(inner.substr(1, dash == std::string_view::npos ? std::string_view::npos : dash - 1));
      } else if (!inner.empty() && lower(inner[0]) == 'h') {
        elapsedHours = true;
        toks.push_back({false, "h"});
      }
      // Bracket codes not handled above, such as [Red], are skipped without a token. The [DBNum]
      // codes are looked up by parsedFormat in the section's text instead.
      i = end;
    } else if (std::string_view("0#?.,%Ee+-/yYmMdDhHsSaApP").find(c) != std::string_view::npos) {
      toks.push_back({false, std::string(1, c)});
    } else {
      // Whatever is not a format character shows as itself, including ":", "$", parentheses and
      // spaces. dateLayout and numericLayout therefore see these as literals.
      size_t len = 1;
      if (static_cast<unsigned char>(c) >= 0x80) {
        while (i + len < sec.size() && (static_cast<unsigned char>(sec[i + len]) & 0xC0) == 0x80) ++len;
      }
      lit(sec.substr(i, len));
      i += len - 1;
    }
  }
  return toks;
}

// One unquoted y, m, d, h or s makes the section a date. Literal tokens are passed over, so a
// quoted unit such as "kg/day" does not turn a number into a date.
bool isDateFormat(const std::vector<Tok>& toks) {
  for (const auto& t : toks) {
    if (t.literal) continue;
    char c = lower(t.s[0]);
    if (c == 'y' || c == 'd' || c == 'h' || c == 's' || c == 'm') return true;
  }
  return false;
}

// Decimal digits of |v| rounded half away from zero to `decimals` places,
// read from the 15-significant-digit form so that binary noise never shows.
std::pair<std::string, std::string> roundDecimal(double v, int decimals) {
  decimals = std::clamp(decimals, 0, 64);
  char buf[64];
  // v must be finite: the fixed offsets below need one digit, a point, 14 digits, the "e" and then
  // the exponent at index 17. Fourteen decimals hide binary noise, so 1.005, stored slightly below
  // that value, reads as 1.00500000000000 and rounds to 1.01 at two places.
  auto res = std::to_chars(buf, buf + sizeof buf, std::fabs(v), std::chars_format::scientific, 14);
  *res.ptr = '\0';
  // buf: d.dddddddddddddde±XX (15 significant digits)
  const int exp = std::atoi(buf + 17);
  const int point = exp + 1;  // digits before the decimal point
  // In a: a zero for the carry, the integer digits ("0" when there are
  // none), the fraction's digits padded to `decimals` (and one more, which
  // decides the rounding). A double's exponent stays within ±324.
  char a[1 + 330 + 16 + 330 + 66];
  size_t n = 0;
  a[n++] = '0';
  // Below 1 there is no integer digit, so a "0" is written in its place, followed by the zeros
  // between the point and the first significant digit: 0.05 has point -1 and gets one such zero.
  if (point <= 0) {
    a[n++] = '0';
    std::memset(a + n, '0', static_cast<size_t>(-point));
    n += static_cast<size_t>(-point);
  }
  a[n++] = buf[0];
  std::memcpy(a + n, buf + 2, 14);
  n += 14;
  a[n++] = '0';
  for (int k = 16; k < point; ++k) a[n++] = '0';
  // Index of the first fraction digit. It follows the carry slot and the integer digits: 1234.5
  // has point 4, so its fraction starts at 5.
  const size_t fracStart = point <= 0 ? 2 : 1 + static_cast<size_t>(point);
  while (n < fracStart + static_cast<size_t>(decimals)) a[n++] = '0';
  const size_t end = fracStart + static_cast<size_t>(decimals);
  // When n equals end, nothing has been written beyond the last kept digit; there is nothing to
  // round and a[end] must not be read.
  if (n > end && a[end] >= '5') {
    // Carries leftwards through nines: 9.995 at two places is held as 0 9 9 9 5, the final 5 turns
    // the three nines into zeros and the leading zero into 1, giving "10" and "00".
    size_t k = end - 1;
    while (a[k] == '9') a[k--] = '0';
    ++a[k];  // a[0] is a zero, so the carry always lands
  }
  // Drops the carry slot and other leading zeros but keeps one integer digit, so 0.5 yields "0"
  // and not an empty integer part.
  size_t first = 0;
  while (first + 1 < fracStart && a[first] == '0') ++first;
  return {std::string(a + first, fracStart - first), std::string(a + fracStart, static_cast<size_t>(decimals))};
}

std::string group(const std::string& digits) {
  std::string out;
  int n = static_cast<int>(digits.size());
  for (int i = 0; i < n; ++i) {
    out += digits[static_cast<size_t>(i)];
    int left = n - 1 - i;
    if (left > 0 && left % 3 == 0) out += ',';
  }
  return out;
}

// Where a numeric section puts its digits; worked out once per format.
struct NumericLayout {
  // intZeros is the least number of integer digits, decAll the most decimals shown and decZeros
  // how many of them stay even when zero. percent counts "%" signs, each multiplying by 100; scale
  // counts trailing commas, each dividing by 1000.
  int intZeros = 0, decZeros = 0, decAll = 0, percent = 0, scale = 0;
  bool grouping = false, point = false, sci = false, fraction = false, anyDigit = false;
  int expZeros = 0;
  bool expPlus = false;
  std::string prefix, suffix;
  // Number of placeholders after "/", which sets the largest denominator tried: 9, 99 or 999.
  int fracDen = 0;
};

// Walks the tokens once. Text before the first digit placeholder goes to prefix and text after it
// to suffix; once "E" or "/" is seen, the remaining placeholders count towards the exponent or the
// denominator.
NumericLayout numericLayout(const std::vector<Tok>& toks) {
  NumericLayout l;
  int& intZeros = l.intZeros; int& decZeros = l.decZeros; int& decAll = l.decAll; int& percent = l.percent;
  int& scale = l.scale; bool& grouping = l.grouping; bool& point = l.point; bool& sci = l.sci;
  bool& fraction = l.fraction; bool& anyDigit = l.anyDigit; int& expZeros = l.expZeros; bool& expPlus = l.expPlus;
  std::string& prefix = l.prefix; std::string& suffix = l.suffix; int& fracDen = l.fracDen;
  for (size_t i = 0; i < toks.size(); ++i) {
    const Tok& t = toks[i];
    if (t.literal) {
      (anyDigit ? suffix : prefix) += t.s;
      continue;
    }
    char c = t.s[0];
    if (sci) {
      if (c == '0' || c == '#' || c == '?') ++expZeros;
      if (c == '+') expPlus = true;
      continue;
    }
    if (fraction) {
      if (c == '0' || c == '#' || c == '?') ++fracDen;
      continue;
    }
    switch (c) {
      case '0': case '#': case '?':
        anyDigit = true;
        if (point) {
          ++decAll;
          // "0" and "?" both hold their decimal place while "#" lets a trailing zero go, so "0.0#"
          // gives decAll 2 and decZeros 1 and shows 1.5 as "1.5".
          if (c != '#') ++decZeros;
        } else if (c == '0') {
          ++intZeros;
        }
        break;
      case '.': point = true; break;
      case ',':
        if (!point) {
          // A comma after the last digit placeholder divides by 1000.
          bool digitAfter = false;
          // Looks ahead only as far as the point, because decimals do not make a comma a grouping
          // one. "#,##0" groups, "0,," scales twice, and "#,##0," does both, turning 1234567 into
          // "1,235".
          for (size_t k = i + 1; k < toks.size(); ++k) {
            if (!toks[k].literal && (toks[k].s[0] == '0' || toks[k].s[0] == '#' || toks[k].s[0] == '?')) digitAfter = true;
            if (!toks[k].literal && toks[k].s[0] == '.') break;
          }
          if (digitAfter) {
            grouping = true;
          } else {
            ++scale;
          }
        }
        break;
      case '%':
        ++percent;
        (anyDigit ? suffix : prefix) += '%';
        break;
      case 'E': case 'e': sci = true; break;
      case '/': fraction = true; break;
      default: (anyDigit ? suffix : prefix) += t.s;
    }
  }
  // Formats may ask for more than a number can show; keep to sensible widths.
  intZeros = std::min(intZeros, 64);
  decAll = std::min(decAll, 30);
  // Must follow the cap on decAll, so that the places to keep do not outnumber the digits
  // roundDecimal returns.
  decZeros = std::min(decZeros, decAll);
  expZeros = std::min(expZeros, 8);
  return l;
}

// Builds the digits from the absolute value and puts the sign on last, in front of the prefix, so
// -5 with a "$" prefix reads "-$5". showSign is false when the chosen section is the one for
// negatives, which carries its own marks.
std::string formatNumeric(double v, const NumericLayout& l, bool showSign) {
  const int intZeros = l.intZeros, decZeros = l.decZeros, decAll = l.decAll, percent = l.percent, scale = l.scale;
  const bool grouping = l.grouping, point = l.point, sci = l.sci, fraction = l.fraction;
  const int expZeros = l.expZeros, fracDen = l.fracDen;
  const bool expPlus = l.expPlus;
  const std::string& prefix = l.prefix;
  std::string suffix = l.suffix;
  double x = std::fabs(v);
  for (int k = 0; k < percent && k < 8; ++k) x *= 100;
  for (int k = 0; k < scale && k < 8; ++k) x /= 1000;
  // The percent factor can push x to infinity, which roundDecimal cannot read. From 1e15 up a
  // double has hardly any fraction left to express, so such values are also shown in the general
  // form.
  if (!std::isfinite(x) || (fraction && x >= 1e15)) return formatGeneral(v);
  std::string body;
  if (sci && x != 0) {
    // Picks the exponent that leaves intDigits digits before the point. For 12345 with "0.00E+00",
    // e is 4 and m is 1.2345, which gives "1.23E+04".
    int e = static_cast<int>(std::floor(std::log10(x)));
    int intDigits = std::max(1, intZeros);
    e -= intDigits - 1;
    double m = x / std::pow(10.0, e);
    auto [ip, fp] = roundDecimal(m, decAll);
    // Rounding can add an integer digit: 9.999 at two decimals becomes "10.00". The exponent then
    // goes up by one and the mantissa is worked out again from x, giving "1.00E+01".
    if (ip.size() > static_cast<size_t>(intDigits)) {
      ++e;
      std::tie(ip, fp) = roundDecimal(x / std::pow(10.0, e), decAll);
    }
    body = ip + (decAll ? "." + fp : "");
    std::string es = std::to_string(std::abs(e));
    while (static_cast<int>(es.size()) < std::max(1, expZeros)) es.insert(es.begin(), '0');
    body += std::string("E") + (e < 0 ? "-" : (expPlus ? "+" : "")) + es;
  } else if (sci) {
    body = std::string("0") + (decAll ? "." + std::string(static_cast<size_t>(decAll), '0') : "") + "E+" +
           std::string(static_cast<size_t>(std::max(1, expZeros)), '0');
  } else if (fraction) {
    long whole = static_cast<long>(std::floor(x));
    double f = x - static_cast<double>(whole);
    int maxDen = fracDen >= 3 ? 999 : fracDen == 2 ? 99 : 9;
    int bestN = 0, bestD = 1;
    // The error of 0/1, the starting candidate, so a fraction close to zero keeps bestN at 0 and
    // only the whole number is shown.
    double bestErr = f;
    for (int d = 1; d <= maxDen; ++d) {
      int nn = static_cast<int>(std::lround(f * d));
      double err = std::fabs(f - static_cast<double>(nn) / d);
      // The margin makes the smallest denominator win when several fit equally: 0.5 stays 1/2 and
      // is not replaced by 2/4 through rounding noise.
      if (err < bestErr - 1e-12) {
        bestErr = err;
        bestN = nn;
        bestD = d;
      }
    }
    // The nearest fraction was 1/1, so it moves into the whole part: 2.98 with one denominator
    // digit becomes "3".
    if (bestN == bestD) {
      ++whole;
      bestN = 0;
    }
    while (!suffix.empty() && suffix.back() == ' ') suffix.pop_back();  // the gap before the fraction
    body = bestN == 0 ? std::to_string(whole) : (whole ? std::to_string(whole) + " " : "") + std::to_string(bestN) + "/" + std::to_string(bestD);
  } else {
    auto [ip, fp] = roundDecimal(x, decAll);
    while (static_cast<int>(fp.size()) > decZeros && !fp.empty() && fp.back() == '0') fp.pop_back();
    if (ip == "0" && intZeros == 0) ip.clear();  // "#.##" shows 0.5 as ".5"
    while (static_cast<int>(ip.size()) < intZeros) ip.insert(ip.begin(), '0');
    if (grouping) ip = group(ip);
    body = ip;
    // The point stays even when the decimals have been trimmed away, so "#.##" shows 5 as "5.".
    if (point) body += "." + fp;
  }
  // Judged on the rounded text and not on v, so that -0.001 with "0.00" shows "0.00" and not
  // "-0.00".
  bool zero = body.find_first_of("123456789") == std::string::npos;
  std::string sign = (showSign && v < 0 && !zero) ? "-" : "";
  return sign + prefix + body + suffix;
}

struct Civil {
  int y, m, d, wd;
};

Civil civilFromSerial(long days, bool date1904) {
  if (!date1904 && days == 60) return {1900, 2, 29, 3};  // the leap day that spreadsheets invented
  // Serial 60 is the 29 February 1900 that never was; day 0 is 1899-12-31.
  long z;
  if (date1904) {
    // Day 0 of the 1904 system is 1904-01-01, which lies 1462 days after 1899-12-30, the day z
    // counts from.
    z = days + 1462;
  } else {
    z = days;
    // Serials below 60 come before the invented leap day and are one short against the real
    // calendar: serial 1 becomes z = 2, which is 1900-01-01.
    if (days < 60) ++z;
  }
  // days since 1899-12-30 to civil
  long n = z - 25569;  // to days since 1970-01-01
  // Moves day zero to 1 March of year 0. With years that start in March the leap day falls at the
  // end, so plain integer division finds year and month inside a 400-year era of 146097 days.
  // Serial 25569 gives n = 719468, era 4, yoe 369 and doy 306, which is 1970-01-01.
  n += 719468;
  long era = (n >= 0 ? n : n - 146096) / 146097;
  long doe = n - era * 146097;
  long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  long mp = (5 * doy + 2) / 153;
  int d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  int m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  // January and February are the last months of a March-based year, so they belong to the next
  // calendar year.
  int y = static_cast<int>(yoe + era * 400 + (m <= 2));
  // The +7 keeps the remainder from going negative for days before 1970.
  int wd = static_cast<int>(((z - 25569) % 7 + 7 + 4) % 7);  // 1970-01-01 was a Thursday
  return {y, m, d, wd};
}

std::string two(long v) {
  char b[32];
  std::snprintf(b, sizeof b, "%02ld", v);
  return b;
}

struct DateRun {
  // 0 marks literal text, kept in lit; otherwise a lower-case format letter, '.' for a point with
  // its decimals, 'a' for a morning/afternoon marker, or 'M' for minutes, as opposed to 'm' for
  // months.
  char c;
  // Length of the run. For '.' it counts the zeros behind the point, and for 'a' it picks the
  // style: 1 for A/P, 2 for AM/PM, 3 for the Chinese marker.
  int n;
  std::string lit;
};

// The parts of a date or time format, worked out once per format.
struct DateLayout {
  bool ampm = false;
  int subDigits = 0;
  std::vector<DateRun> runs;
};

// Makes separate passes: the first two settle the 12-hour clock and the precision of seconds for
// the whole format, the next groups letters into runs, and the last tells minutes from months,
// which needs the finished runs on both sides.
DateLayout dateLayout(const std::vector<Tok>& toks) {
  DateLayout l;
  bool& ampm = l.ampm;
  int& subDigits = l.subDigits;
  std::vector<DateRun>& runs = l.runs;
  for (size_t i = 0; i < toks.size(); ++i) {
    if (!toks[i].literal && (lower(toks[i].s[0]) == 'a' || toks[i].s == kChineseAmPm)) ampm = true;
  }
  // Seconds precision from "s.0" forms.
  for (size_t i = 0; i + 1 < toks.size(); ++i) {
    if (!toks[i].literal && lower(toks[i].s[0]) == 's' && !toks[i + 1].literal && toks[i + 1].s == ".") {
      for (size_t k = i + 2; k < toks.size() && !toks[k].literal && toks[k].s == "0"; ++k) ++subDigits;
    }
  }
  // Group runs of the same letter.
  for (size_t i = 0; i < toks.size(); ++i) {
    const Tok& t = toks[i];
    if (t.literal) {
      runs.push_back({0, 0, t.s});
      continue;
    }
    char ch = lower(t.s[0]);
    if (t.s == kChineseAmPm) {
      runs.push_back({'a', 3, ""});
      continue;
    }
    if (ch == 'a' || ch == 'p') {
      // AM/PM or A/P
      std::string rest;
      size_t k = i;
      // Swallows the whole marker, so the M's in "AM/PM" are not taken for months. Five characters
      // or more mean AM/PM, fewer mean A/P.
      while (k < toks.size() && !toks[k].literal && std::string_view("aApPmM/").find(toks[k].s[0]) != std::string_view::npos) {
        rest += toks[k].s;
        ++k;
      }
      bool full = rest.size() >= 5;
      runs.push_back({'a', full ? 2 : 1, ""});
      i = k - 1;
      continue;
    }
    if (!runs.empty() && runs.back().c == ch && ch != 0 && std::string_view("ymdhs").find(ch) != std::string_view::npos) {
      ++runs.back().n;
    } else if (std::string_view("ymdhs").find(ch) != std::string_view::npos) {
      runs.push_back({ch, 1, ""});
    } else if (ch == '0' && !runs.empty() && runs.back().c == '.') {
      runs.back().n++;
    } else if (ch == '.') {
      // A point with no zeros after it keeps n at 0 and prints as a plain point, as in
      // "dd.mm.yyyy".
      runs.push_back({'.', 0, ""});
    } else {
      runs.push_back({0, 0, t.s});
    }
  }
  // "m" after an hour or before a second means minutes.
  for (size_t i = 0; i < runs.size(); ++i) {
    if (runs[i].c != 'm') continue;
    // Literals are passed over and the nearest real run decides. In "yyyy/m/d h:mm" the first m
    // meets y on the left and d on the right and stays a month, while the second meets h and
    // becomes minutes.
    for (size_t k = i; k-- > 0;) {
      if (runs[k].c == 'h') runs[i].c = 'M';
      if (runs[k].c != 0 || !runs[k].lit.empty()) {
        if (runs[k].c) break;
      }
    }
    for (size_t k = i + 1; k < runs.size(); ++k) {
      if (runs[k].c == 's') runs[i].c = 'M';
      if (runs[k].c) break;
    }
  }
  return l;
}

std::string formatDate(double v, const DateLayout& l, bool elapsed, bool date1904, int dbnum) {
  // Outside the calendar a spreadsheet can show (up to 9999-12-31).
  if (!(v >= 0 && v < 2958466)) return formatGeneral(v);
  const bool ampm = l.ampm;
  const int subDigits = l.subDigits;
  const std::vector<DateRun>& runs = l.runs;
  double scaleSub = std::pow(10.0, subDigits);
  // Rounds the whole time to the shown precision before splitting it, so a carry reaches minutes,
  // hours and the day. 0.999999 is 86399.9136 seconds; without decimals it becomes 86400, which is
  // 0:00:00 of the next day and not 23:59:60.
  double total = std::round(v * 86400.0 * scaleSub) / scaleSub;
  long days = static_cast<long>(std::floor(total / 86400.0));
  double secOfDay = total - static_cast<double>(days) * 86400.0;
  long isec = static_cast<long>(std::floor(secOfDay));
  double sub = secOfDay - static_cast<double>(isec);
  Civil c = civilFromSerial(days, date1904);
  long hour = isec / 3600, minute = (isec / 60) % 60, second = isec % 60;

  std::string out;
  // Numbers of the date in Chinese numerals under [DBNum1]/[DBNum2]: the
  // year digit by digit, the others read ("二〇二〇年十二月三十一日").
  auto number = [&](std::string digits, bool year = false) {
    if (!dbnum) return digits;
    return year ? chineseDigits(digits, dbnum) : chineseReading(digits, dbnum);
  };
  for (const DateRun& r : runs) {
    switch (r.c) {
      case 0: out += r.lit; break;
      // One or two y's show the last two digits of the year, three or more the full year.
      case 'y': out += number(r.n <= 2 ? two(c.y % 100) : std::to_string(c.y), true); break;
      case 'm':
        if (r.n == 1) {
          out += number(std::to_string(c.m));
        } else if (r.n == 2) {
          out += number(two(c.m));
        } else if (r.n == 3) {
          out += std::string(kMonthNames[c.m - 1]).substr(0, 3);
        } else if (r.n == 5) {
          // Five m's stand for the first letter of the month; four, or more than five, fall
          // through to the full name.
          out += kMonthNames[c.m - 1][0];
        } else {
          out += kMonthNames[c.m - 1];
        }
        break;
      case 'd':
        if (r.n == 1) {
          out += number(std::to_string(c.d));
        } else if (r.n == 2) {
          out += number(two(c.d));
        } else if (r.n == 3) {
          out += std::string(kDayNames[c.wd]).substr(0, 3);
        } else {
          out += kDayNames[c.wd];
        }
        break;
      case 'h': {
        // Elapsed hours include the whole days, so 1.5 under [h] gives 36; the 12-hour clock is
        // then not applied.
        long h = elapsed ? days * 24 + hour : hour;
        if (ampm && !elapsed) {
          // Midnight and noon both come out as 12, and 13 becomes 1.
          h %= 12;
          if (h == 0) h = 12;
        }
        out += number(r.n >= 2 ? two(h) : std::to_string(h));
        break;
      }
      case 'M': out += number(r.n >= 2 ? two(minute) : std::to_string(minute)); break;
      case 's': out += number(r.n >= 2 ? two(second) : std::to_string(second)); break;
      case '.': {
        if (r.n == 0) {
          out += '.';
        } else {
          char b[32];
          std::snprintf(b, sizeof b, "%.*f", r.n, sub);
          // Skips the "0" before the point, since the seconds have already been written.
          out += (b + 1);
        }
        break;
      }
      case 'a':
        out += r.n == 3 ? (hour < 12 ? "上午" : "下午")
               : r.n == 2 ? (hour < 12 ? "AM" : "PM")
                          : (hour < 12 ? "A" : "P");
        break;
    }
  }
  return out;
}

}  // namespace

std::string formatGeneral(double v) {
  // Also catches negative zero, which would otherwise print as "-0".
  if (v == 0) return "0";
  char buf[64];
  double a = std::fabs(v);
  // Very large and very small values take an exponent with up to ten decimals, trailing zeros
  // removed: 1e15 becomes "1E+15". The exponent is rebuilt from its value so that it has at least
  // two digits.
  if (a >= 1e15 || a < 1e-9) {
    std::snprintf(buf, sizeof buf, "%.10E", v);
    std::string s = buf;
    size_t e = s.find('E');
    std::string mant = s.substr(0, e), exp = s.substr(e + 1);
    while (mant.back() == '0') mant.pop_back();
    if (mant.back() == '.') mant.pop_back();
    int ev = std::atoi(exp.c_str());
    std::string es = std::to_string(std::abs(ev));
    if (es.size() < 2) es.insert(es.begin(), '0');
    return mant + "E" + (ev < 0 ? "-" : "+") + es;
  }
  std::snprintf(buf, sizeof buf, "%.15g", v);
  std::string s = buf;
  if (s.find('e') != std::string::npos) {
    // "%.15g" turns to an exponent below 0.0001, while this range is shown in plain decimals:
    // 0.00001234 comes back as 1.234e-05 and is printed again as "0.00001234".
    std::snprintf(buf, sizeof buf, "%.15f", v);
    s = buf;
    while (s.back() == '0') s.pop_back();
    if (s.back() == '.') s.pop_back();
  }
  return s;
}

// Maps the built-in format ids of spreadsheet files to codes. An id without an entry gives an
// empty code, which formatNumber shows as General. The views point at string literals and stay
// valid.
std::string_view builtinNumberFormat(int id) {
  switch (id) {
    case 0: return "General";
    case 1: return "0";
    case 2: return "0.00";
    case 3: return "#,##0";
    case 4: return "#,##0.00";
    case 5: return "\"$\"#,##0_);(\"$\"#,##0)";
    case 6: return "\"$\"#,##0_);[Red](\"$\"#,##0)";
    case 7: return "\"$\"#,##0.00_);(\"$\"#,##0.00)";
    case 8: return "\"$\"#,##0.00_);[Red](\"$\"#,##0.00)";
    case 9: return "0%";
    case 10: return "0.00%";
    case 11: return "0.00E+00";
    case 12: return "# ?/?";
    case 13: return "# ?\?/?\?";
    case 14: return "yyyy/m/d";
    case 15: return "d-mmm-yy";
    case 16: return "d-mmm";
    case 17: return "mmm-yy";
    case 18: return "h:mm AM/PM";
    case 19: return "h:mm:ss AM/PM";
    case 20: return "h:mm";
    case 21: return "h:mm:ss";
    case 22: return "yyyy/m/d h:mm";
    case 27: case 28: case 29: case 30: case 31: case 34: case 35: case 36:
    case 50: case 51: case 52: case 53: case 54: case 57: case 58:
      return "yyyy\"年\"m\"月\"d\"日\"";
    case 32: case 33: case 55: case 56: return "h\"时\"mm\"分\"ss\"秒\"";
    case 37: return "#,##0 ;(#,##0)";
    case 38: return "#,##0 ;[Red](#,##0)";
    case 39: return "#,##0.00;(#,##0.00)";
    case 40: return "#,##0.00;[Red](#,##0.00)";
    case 45: return "mm:ss";
    case 46: return "[h]:mm:ss";
    case 47: return "mm:ss.0";
    case 48: return "##0.0E+0";
    case 49: return "@";
    default: return "";
  }
}

namespace {

struct ParsedSection {
  // The section's text in lower case with quotes and brackets still in it, used for comparisons;
  // formatNumber treats an empty one as a missing section or as General.
  std::string lowered;
  std::vector<Tok> toks;
  bool elapsed = false, placeholder = false, isDate = false;
  bool general = false;           // "General" with text around it
  NumericLayout numeric;          // of a numeric section
  DateLayout date;                // of a date section
  int dbnum = 0;                  // [DBNum1]/[DBNum2]: Chinese numerals
  std::vector<Tok> before, after;  // that text
};

// The parsed formats of one thread, and the few of the columns being read,
// found without hashing.
struct FormatCache {
  struct Recent {
    std::string code;
    const std::vector<ParsedSection>* parsed = nullptr;
  };
  // Owns the parsed formats. The entries of recent point into this map; rehashing leaves its
  // elements in place, but clearing it does not, so the two must be emptied together.
  std::unordered_map<std::string, std::vector<ParsedSection>> parsed;
  std::array<Recent, 8> recent;
  size_t nextRecent = 0;
};

struct FormatCachePool {
  std::mutex mu;
  // Owns the caches for the life of the pool; idle lists those no thread holds at the moment. The
  // mutex guards both lists, not the contents of a cache, which belong to the thread holding it.
  std::vector<std::unique_ptr<FormatCache>> all;
  std::vector<FormatCache*> idle;
};

FormatCachePool& formatCachePool() {
  static FormatCachePool pool;
  return pool;
}

thread_local FormatCache* threadFormatCache = nullptr;

FormatCache& formatCache() {
  // The lock is needed only the first time a thread formats something, or the first time after a
  // release; later calls just read the thread's pointer.
  if (!threadFormatCache) {
    auto& pool = formatCachePool();
    std::lock_guard lock(pool.mu);
    if (!pool.idle.empty()) {
      threadFormatCache = pool.idle.back();
      pool.idle.pop_back();
    } else {
      threadFormatCache = pool.all.emplace_back(std::make_unique<FormatCache>()).get();
    }
  }
  return *threadFormatCache;
}

// Format codes repeat for every cell of a column: parse each once.
const std::vector<ParsedSection>& parsedFormat(std::string_view code) {
  // The returned reference points into this thread's cache. Use it before the next call, which may
  // clear the map, and before releaseFormatCache.
  FormatCache& fc = formatCache();
  auto& cache = fc.parsed;
  auto& recent = fc.recent;
  for (const auto& r : recent) {
    if (r.parsed && r.code == code) return *r.parsed;
  }
  auto remember = [&](const std::vector<ParsedSection>& parsed) -> const std::vector<ParsedSection>& {
    // Overwrites the slots in turn, so the oldest entry gives way once all eight are filled.
    recent[fc.nextRecent] = FormatCache::Recent{std::string(code), &parsed};
    fc.nextRecent = (fc.nextRecent + 1) % recent.size();
    return parsed;
  };
  if (auto it = cache.find(std::string(code)); it != cache.end()) return remember(it->second);
  // Keeps a thread's memory bounded when codes keep changing. The recent slots are emptied as well
  // because their pointers would dangle.
  if (cache.size() > 4096) {
    cache.clear();
    recent = {};
  }
  std::vector<ParsedSection> out;
  for (std::string sec : sections(code)) {
    ParsedSection p;
    // Chinese editions write General as "G/通用格式".
    for (size_t at; (at = sec.find("G/通用格式")) != std::string::npos;) sec.replace(at, 14, "General");
    for (char c : sec) p.lowered += lower(c);
    if (p.lowered.find("[dbnum1]") != std::string::npos) p.dbnum = 1;
    if (p.lowered.find("[dbnum2]") != std::string::npos) p.dbnum = 2;
    // A code that is only a numeral system and General.
    if (p.dbnum) {
      // Strips the bracket codes to see what is left: "[DBNum2][$-804]General" leaves "general",
      // so the section takes the plain General path and its digits are turned into Chinese
      // numerals there.
      std::string rest = p.lowered;
      for (size_t at; (at = rest.find('[')) != std::string::npos;) {
        size_t end = rest.find(']', at);
        rest.erase(at, end == std::string::npos ? std::string::npos : end - at + 1);
      }
      if (rest == "general" || rest.empty()) p.lowered = "general";
    }
    p.toks = tokenize(sec, p.elapsed);
    for (const auto& t : p.toks) {
      if (!t.literal && std::string_view("0#?").find(t.s[0]) != std::string_view::npos) p.placeholder = true;
    }
    // lowered has not been shortened when this finds text around "General", so g is also the right
    // offset in sec, and g + 7 skips the word itself.
    size_t g = p.lowered.find("general");
    if (g != std::string::npos && !p.placeholder && p.lowered != "general") {
      // Takes the elapsed-hours flag of the two extra tokenize calls, which must not change
      // p.elapsed.
      bool unused = false;
      p.general = true;
      p.before = tokenize(sec.substr(0, g), unused);
      p.after = tokenize(sec.substr(g + 7), unused);
    }
    p.isDate = isDateFormat(p.toks);
    if (p.isDate) {
      p.date = dateLayout(p.toks);
    } else {
      p.numeric = numericLayout(p.toks);
    }
    out.push_back(std::move(p));
  }
  return remember(cache.emplace(std::string(code), std::move(out)).first->second);
}

}  // namespace

std::string formatNumber(double v, std::string_view code, bool date1904) {
  if (!std::isfinite(v)) return formatGeneral(v);
  const auto& secs = parsedFormat(code);
  const ParsedSection* sec = &secs[0];
  bool showSign = true;
  // A section for negatives writes its own sign: "#,##0 ;(#,##0)" shows -1234 as "(1,234)". If
  // that section is empty, the first one is used and the minus is kept.
  if (v < 0 && secs.size() >= 2 && !secs[1].lowered.empty()) {
    sec = &secs[1];
    showSign = false;
  } else if (v == 0 && secs.size() >= 3 && !secs[2].lowered.empty()) {
    sec = &secs[2];
  }
  if (sec->lowered.empty() || sec->lowered == "general" || sec->lowered == "@") {
    return sec->dbnum ? chineseNumber(formatGeneral(v), sec->dbnum) : formatGeneral(v);
  }
  // Checked ahead of isDate, because unquoted letters next to "General" may have marked the
  // section as a date.
  if (sec->general) {
    // "General" with literal text around it, such as General" kg".
    std::string out;
    for (const auto& t : sec->before) out += t.literal ? t.s : "";
    std::string number = formatGeneral(showSign ? v : std::fabs(v));
    out += sec->dbnum ? chineseNumber(number, sec->dbnum) : number;
    for (const auto& t : sec->after) out += t.literal ? t.s : "";
    return out;
  }
  if (sec->isDate) return formatDate(v, sec->date, sec->elapsed, date1904, sec->dbnum);
  std::string out = formatNumeric(v, sec->numeric, showSign);
  return sec->dbnum ? chineseNumber(out, sec->dbnum) : out;
}

// Hands the calling thread's cache back with its parsed formats intact for another thread to pick
// up. Call it when the thread has finished formatting; a later formatNumber on the same thread
// simply takes a cache from the pool again, and a second release in a row does nothing.
void releaseFormatCache() {
  if (!threadFormatCache) return;
  auto& pool = formatCachePool();
  std::lock_guard lock(pool.mu);
  pool.idle.push_back(threadFormatCache);
  threadFormatCache = nullptr;
}

}  // namespace zelvo::vedudodi
