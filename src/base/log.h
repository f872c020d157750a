#pragma once
// The run's diagnostic log: one UTF-8 line per call, "HH:MM:SS.mmm  message\r\n", capped at 1 MiB.
// Callable from any thread; before LogOpen (and so in preview mode, which never opens it) Log does
// nothing. Log lines use ASCII Turkish and are not localised.

#include <cstdint>
#include <string>

namespace qn {

constexpr uint32_t kLogCapBytes = 1048576;
constexpr size_t kLogMessageChars = 2047;

// Creates (or recreates) the file at `path`. A file that cannot be created leaves the run without a log.
// Called once on the UI thread before any other thread exists.
void LogOpen(const std::wstring& path);
// printf-style wide format. Wide string arguments are written "%ls" (the same on every platform);
// "%d"/"%u" take 32-bit integers. A message longer than 2,047 characters is cut there.
void Log(const wchar_t* format, ...);
// Closes the file; later calls to Log write nothing.
void LogClose();

}  // namespace qn
