#pragma once
// Lexical path helpers (no file system access).

#include <string>
#include <string_view>

namespace zelvo::path {

// Shortest equivalent path: repeated separators, "." and "x/.." removed;
// "" becomes ".".
std::string clean(std::string_view p);
// Joins the non-empty elements with the separator and cleans the result;
// "" when all are empty.
std::string join(std::string_view a, std::string_view b);
std::string join(std::string_view a, std::string_view b, std::string_view c);
// All but the last element, cleaned ("." when there is none).
std::string dir(std::string_view p);
// The last element ("." for "", "/" for the root).
std::string base(std::string_view p);
bool isAbs(std::string_view p);
// Whether p is dir or below it (both clean; compared bytewise).
bool within(std::string_view p, std::string_view dir);

}  // namespace zelvo::path
