/*
 * Turns a desktop notice into one prefixed line of JSON and back; the decoder accepts a line only
 * when it has the prefix, a JSON object and some text to show.
 */
#include "picoclaw/desktop_notice.hpp"

#include "core/json_value.hpp"
#include "core/json_writer.hpp"

namespace zelvo::picoclaw {

std::string encodeNoticeLine(const DesktopNotice& notice) {
  json::Writer w("", false);
  w.beginObject().key("title").string(notice.title).key("body").string(notice.body);
  w.key("session_id").string(notice.sessionId).endObject();
  return std::string(kNoticePrefix) + w.take();
}

std::optional<DesktopNotice> decodeNoticeLine(std::string_view line) {
  if (!line.starts_with(kNoticePrefix)) return std::nullopt;
  auto doc = json::parse(line.substr(kNoticePrefix.size()));
  if (!doc || doc->type != json::Value::Type::Object) return std::nullopt;
  DesktopNotice n{doc->stringAt("title"), doc->stringAt("body"), doc->stringAt("session_id")};
  // A session id alone leaves nothing to show, so such a line counts as no notice.
  if (n.title.empty() && n.body.empty()) return std::nullopt;
  return n;
}

}  // namespace zelvo::picoclaw
