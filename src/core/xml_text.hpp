#pragma once
// Escaping of text for XML content and attribute values.

#include <string>
#include <string_view>

namespace zelvo::xml {

// & < > " ' become entity references, tab, LF and CR become character
// references, and characters that XML cannot hold (and invalid UTF-8 bytes)
// become U+FFFD. The same escaping serves text and attributes.
std::string escapeText(std::string_view s);
void appendEscaped(std::string& out, std::string_view s);

}  // namespace zelvo::xml
