/*
 * Turns the item arguments of a command into the lines that go into a year file. Base64 values are
 * decoded first and joined to the plain ones, and then the whole list passes through cleanItems,
 * so decoded text meets the same trimming and single-line rule. One bad value fails the whole
 * list.
 */
#include "skills/worklog/item_cleaning.hpp"

#include "core/base64.hpp"
#include "core/format.hpp"
#include "core/unicode.hpp"

namespace zelvo::worklog {

Result<std::vector<std::string>> decodeBase64Items(const std::vector<std::string>& values) {
  std::vector<std::string> out;
  for (const std::string& v : values) {
    std::string_view t = text::trimSpace(v);
    if (t.empty()) continue;
    auto decoded = decodeBase64(t);
    if (!decoded) return wrap(decoded.error(), "invalid --item-b64 value");
    if (!text::validUTF8(*decoded)) return Error("--item-b64 value is not valid UTF-8", ErrorKind::Invalid);
    out.push_back(std::move(*decoded));
  }
  return out;
}

Result<std::vector<std::string>> cleanItems(const std::vector<std::string>& values) {
  std::vector<std::string> out;
  for (const std::string& v : values) {
    std::string_view t = text::trimSpace(v);
    if (t.empty()) continue;
    // A line break would end the item line and leave an unreadable year file.
    if (t.find('\n') != std::string_view::npos) {
      return Error("item must be a single line: " + quote(t), ErrorKind::Invalid);
    }
    out.emplace_back(t);
  }
  // This also stops set from being used to empty a day; removing a day is left to delete.
  if (out.empty()) return Error("at least one non-empty --item is required", ErrorKind::Invalid);
  return out;
}

Result<std::vector<std::string>> cleanCommandItems(const std::vector<std::string>& plain,
                                                   const std::vector<std::string>& base64) {
  auto decoded = decodeBase64Items(base64);
  if (!decoded) return decoded.error();
  // Plain items come first whatever the order of the flags on the command line.
  std::vector<std::string> all = plain;
  all.insert(all.end(), decoded->begin(), decoded->end());
  return cleanItems(all);
}

}  // namespace zelvo::worklog
