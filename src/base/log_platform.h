#pragma once
// What each platform's log writer gives the shared front end in log.cpp: the file, its lock and the clock.

#include <string>

#include "base/log.h"

namespace qn {

// Whether lines are being written at all (a cheap check before formatting).
bool LogAccepting();
// "HH:MM:SS.mmm  " in local time.
void LogClockStamp(wchar_t (&stamp)[16]);
// Under the log's lock: asks the budget whether the line goes in, writes its one-time notice (with `stamp`)
// and the line. Nothing once the file is closed.
void LogWriteAdmitted(LogKind kind, const std::string& stamp, const std::string& line);

}  // namespace qn
