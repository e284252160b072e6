#pragma once
// What the gateway asks the application to show as a desktop notification:
// one line on the gateway's standard output, which only the gateway itself
// writes (its log lines start with the time; children never write there).

#include <optional>
#include <string>
#include <string_view>

namespace zelvo::picoclaw {

struct DesktopNotice {
  std::string title;
  std::string body;
  std::string sessionId;  // the conversation a click opens ("" none)
};

inline constexpr std::string_view kNoticePrefix = "ZELVO-NOTICE ";

std::string encodeNoticeLine(const DesktopNotice& notice);
// The notice of a line written by encodeNoticeLine, or nothing.
std::optional<DesktopNotice> decodeNoticeLine(std::string_view line);

}  // namespace zelvo::picoclaw
