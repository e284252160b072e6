// A web page to Markdown as web_fetch does it: decode, convert, print the size.
// Run by html_markdown_bench.sh next to pandoc.

#include <cstdio>
#include <string>

#include "html_markdown.hpp"
#include "platform/fs.hpp"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: html_markdown_bench PAGE.html\n");
    return 2;
  }
  auto page = zelvo::fs::readFile(argv[1]);
  if (!page) {
    std::fprintf(stderr, "%s\n", page.error().message().c_str());
    return 1;
  }
  using namespace zelvo::gateway;
  const std::string charset = declaredCharset("text/html", *page, true);
  auto base = parseWebUrl("https://news.example.cn/2026/report.html");
  const std::string md =
      htmlToMarkdown(decodeWebText(std::move(*page), charset), HtmlConversion{true, &*base});
  std::printf("%zu bytes of Markdown\n", md.size());
  return 0;
}
