#pragma once
// A web page as the model reads it: the article's text as Markdown (or
// plain text), without scripts, navigation, page furniture and adverts.

#include <string>
#include <string_view>

#include "web_url.hpp"

namespace zelvo::gateway {

struct HtmlConversion {
  bool markdown = true;  // false: plain text
  // Relative links and images are made absolute against this; null keeps them.
  const WebUrl* base = nullptr;
};

// html is UTF-8 (see decodeWebText). Never fails: whatever is not HTML is text.
std::string htmlToMarkdown(std::string_view html, const HtmlConversion& options = {});

// The charset a page declares: its Content-Type header first, then a byte
// order mark, then a <meta> in the first 4 KiB; "" when none.
std::string declaredCharset(std::string_view contentType, std::string_view body, bool html);
// The body as UTF-8: the declared charset, else UTF-8 when it is valid, else
// GB18030 (Chinese pages are the common case of an undeclared charset).
// Takes the body by value: UTF-8 pages come back without a copy.
std::string decodeWebText(std::string body, const std::string& charset);

}  // namespace zelvo::gateway

namespace zelvo::gateway {
// An HTML fragment's text: tags dropped, references decoded, spaces collapsed.
std::string htmlInlineText(std::string_view fragment);
}  // namespace zelvo::gateway
