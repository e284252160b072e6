#pragma once
// The wall clock everything dated reads: today's work log, a job's next run,
// the date in the agent's prompt.

#include <cstdint>
#include <ctime>

namespace zelvo::clock {

// Milliseconds since the epoch. When ZELVO_TEST_CLOCK_FILE names a file
// holding "MS", the clock stands at MS; holding "MS REAL", it read MS when
// the system's clock read REAL (both ms) and runs on from there. An empty,
// missing or unreadable file means the system's clock.
int64_t nowMs();
std::time_t nowSeconds();

}  // namespace zelvo::clock
