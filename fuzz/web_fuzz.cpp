// What the web tools read from outside: pages (to Markdown and text), their
// charsets, search engines' answers, and addresses in links and redirects.

#include <cstdint>
#include <string>

#include "html_markdown.hpp"
#include "web_guard.hpp"
#include "web_search.hpp"
#include "web_url.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace zelvo::gateway;
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const std::string text = decodeWebText(std::string(bytes), declaredCharset(bytes.substr(0, 64), bytes, true));
  auto base = parseWebUrl("https://example.com/a/b.html?q=1");
  (void)htmlToMarkdown(text, HtmlConversion{true, &*base});
  (void)htmlToMarkdown(text, HtmlConversion{false, nullptr});
  (void)parseSogouPage(text);
  (void)parseGlmAnswer(bytes);
  (void)parseBaiduAnswer(bytes);
  if (auto u = parseWebUrl(bytes)) {
    // What a URL prints as parses again to the same address.
    auto again = parseWebUrl(u->text());
    if (!again || again->host != u->host || again->port != u->port) __builtin_trap();
    (void)resolveWebUrl(*u, bytes);
  }
  if (auto ip = parseIpAddress(bytes)) {
    auto again = parseIpAddress(ipAddressText(*ip));
    if (!again || !(*again == *ip)) __builtin_trap();
    (void)nonPublicRange(*ip);
  }
  (void)NetworkGuard({std::string(bytes)});
  return 0;
}
