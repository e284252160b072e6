#pragma once
// Waiting for the user or the system to ask the process to end (Ctrl+C,
// termination), without signal handlers.

#include <chrono>

namespace zelvo::platform {

// Keeps the termination signals from being delivered the usual way, so that
// waitForTermination can take them. Call before any thread starts; threads
// started later inherit it, child processes do not.
void holdTerminationSignals();

// Asks this process to end, as the system would (waitForTermination wakes).
void requestTermination();

// True when a termination request arrived within the timeout.
bool waitForTermination(std::chrono::milliseconds timeout);

}  // namespace zelvo::platform
