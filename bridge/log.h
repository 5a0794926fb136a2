// The per-user communication log, bridge.log: one line per event.
#pragma once

#include <cstdint>

#include "platform.h"

namespace harlune {

// Appends "<tick> pid=<pid> <tag> <value1> <value2>" to the log. Reports nothing;
// changes the calling thread's last error through its own file calls.
void LogEvent(const char *tag, std::uint32_t value1, std::uint32_t value2);

// One-time set-up of the log's path, run through InitOnceExecuteOnce.
Bool HARLUNE_WINAPI InitLogPath(InitOnce *once, void *parameter, void **context);

#if defined(HARLUNE_TEST_HOOKS)
// Test builds only: forget the set-up, as a fresh process would.
void ResetLogForTests();
#endif

} // namespace harlune
