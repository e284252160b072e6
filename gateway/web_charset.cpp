/*
 * Finds out which encoding a web page declares and turns its bytes into UTF-8. declaredCharset
 * takes the first answer from the byte order mark, the Content-Type and, for HTML, the meta tags
 * near the start. canonical gives the label the spelling decodeWebText tests for or hands to the
 * code page decoder. An empty charset means nothing was declared and is handled like UTF-8.
 */
#include <string>

#include "core/unicode.hpp"
#include "html_markdown.hpp"

namespace zelvo::gateway {

namespace {

// The value of charset= in a Content-Type text, "" when none.
std::string charsetParameter(std::string_view contentType) {
  // Lower case here serves the search and also canonical, whose labels are all lower case.
  std::string lower = text::toLower(contentType);
  size_t at = lower.find("charset");
  if (at == std::string::npos) return "";
  at += 7;
  while (at < lower.size() && (lower[at] == ' ' || lower[at] == '\t')) ++at;
  if (at >= lower.size() || lower[at] != '=') return "";
  ++at;
  while (at < lower.size() && (lower[at] == ' ' || lower[at] == '"' || lower[at] == '\'')) ++at;
  size_t end = at;
  // Stops at quotes and tag ends as well, since whole meta tags are passed in: charset="GBK">
  // gives "gbk".
  while (end < lower.size() && lower[end] != ';' && lower[end] != '"' && lower[end] != '\'' && lower[end] != ' ' &&
         lower[end] != '>' && lower[end] != '/') {
    ++end;
  }
  return lower.substr(at, end - at);
}

// A label as pages write it, to the name the decoder knows.
std::string canonical(std::string label) {
  if (label == "utf8" || label == "utf-8" || label == "unicode-1-1-utf-8") return "utf-8";
  // GB18030 extends GBK, which extends GB2312, so one decoder reads all three.
  if (label == "gb2312" || label == "gbk" || label == "gb18030" || label == "x-gbk" || label == "cp936" ||
      label == "euc-cn" || label == "gb_2312-80" || label == "csgb2312" || label == "windows-936") {
    return "GB18030";
  }
  if (label == "big5" || label == "big5-hkscs" || label == "x-x-big5" || label == "cn-big5" || label == "csbig5") {
    return "BIG5";
  }
  // As in browsers, Latin-1 and ASCII labels mean windows-1252, which has printable characters
  // where Latin-1 has control codes.
  if (label == "iso-8859-1" || label == "latin1" || label == "us-ascii" || label == "windows-1252" ||
      label == "cp1252" || label == "ascii") {
    return "windows-1252";
  }
  if (label == "shift_jis" || label == "sjis" || label == "x-sjis" || label == "windows-31j") return "Shift_JIS";
  if (label == "euc-kr" || label == "ks_c_5601-1987" || label == "windows-949") return "EUC-KR";
  if (label == "utf-16le" || label == "utf-16") return "utf-16le";
  return label;
}

}  // namespace

std::string declaredCharset(std::string_view contentType, std::string_view body, bool html) {
  if (body.starts_with("\xEF\xBB\xBF")) return "utf-8";
  if (body.starts_with("\xFF\xFE")) return "utf-16le";
  if (std::string c = charsetParameter(contentType); !c.empty()) return canonical(c);
  if (!html) return "";
  // <meta charset="gbk"> or <meta http-equiv="Content-Type" content="text/html; charset=gbk">
  std::string head = text::toLower(body.substr(0, 4096));
  for (size_t at = head.find("<meta"); at != std::string::npos; at = head.find("<meta", at + 5)) {
    size_t end = head.find('>', at);
    // A tag not closed within the first 4096 bytes is searched up to the end of that part.
    std::string_view tag = std::string_view(head).substr(at, end == std::string::npos ? std::string::npos : end - at);
    if (std::string c = charsetParameter(tag); !c.empty()) return canonical(c);
  }
  return "";
}

// body is a view into owned, so owned may change only once body is no longer read.
std::string decodeWebText(std::string owned, const std::string& charset) {
  std::string_view body = owned;
  if (body.starts_with("\xEF\xBB\xBF")) body.remove_prefix(3);
  if (charset == "utf-16le") {
    if (body.starts_with("\xFF\xFE")) body.remove_prefix(2);
    return text::decodeUTF16LE(body);
  }
  if (charset.empty() || charset == "utf-8") {
    if (text::validUTF8(body)) {
      // The sizes differ only when a byte order mark was skipped; those three bytes are removed in
      // place.
      if (body.size() != owned.size()) owned.erase(0, 3);
      return owned;
    }
    // A page that says UTF-8 and is not is most often GBK saved by an old editor.
    if (auto gb = text::decodeCodePage(body, "GB18030"); gb) return *gb;
    return text::toValidUTF8(body);
  }
  if (auto s = text::decodeCodePage(body, charset, true); s) return *s;
  return text::toValidUTF8(body);
}

}  // namespace zelvo::gateway
