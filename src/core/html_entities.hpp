#pragma once
// HTML character references: the HTML5 named ones (with and without the
// final semicolon where the standard allows it), decimal and hexadecimal.

#include <string>
#include <string_view>

namespace zelvo::html {

std::string decodeEntities(std::string_view text);
// Appends text with its references decoded.
void appendDecoded(std::string& out, std::string_view text);

}  // namespace zelvo::html
