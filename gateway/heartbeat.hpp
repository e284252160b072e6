#pragma once
// The heartbeat: the tasks of HEARTBEAT.md that the agent works through at
// every interval, and the prompt of that turn.

#include <string>
#include <string_view>

namespace zelvo::gateway {

// The task lines below the file's separator line ("---"), without the line
// that invites the user to add some; with no separator, its list items. ""
// when there is none: the interval then costs nothing.
std::string heartbeatTasks(std::string_view fileText);

// The message of a heartbeat turn.
std::string heartbeatPrompt(const std::string& tasks);

// A heartbeat reply that says there is nothing to report.
bool isHeartbeatOk(std::string_view reply);

// The interval in minutes as configured; under 5 is 5.
inline int heartbeatMinutes(long long configured) { return configured < 5 ? 5 : configured > 10080 ? 10080 : static_cast<int>(configured); }

}  // namespace zelvo::gateway
