#pragma once
// Closing the programs that hold files the update needs: politely (WM_CLOSE to their windows), then by
// termination; through an elevated copy of the patcher in the close mode ("--qn-close") when only an
// administrator may close them. System components are never closed. Windows build only.

#include <windows.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "base/handles.h"
#include "inuse/inuse.h"

namespace qn {

enum class CloseResult : int { Closed = 0, AccessDenied = 1, Failed = 2 };

// Results of CloseProgramsElevated.
constexpr int kElevatedClosed = 0;
constexpr int kElevatedFailed = 2;
constexpr int kElevatedRefused = 3;

// Closes process `pid`: WM_CLOSE to its visible top-level windows without owner and up to 3 s for it to
// end, then termination with exit code 1 and up to 5 s. When the process with that id started at another
// time than `start_time`, the id was reused by another program: it is left alone and the result is Closed,
// as for a process that is gone. A start time of 0 (unknown) cannot show that, so such a process is never
// touched: Failed, unless no process has the id any more. Any thread; blocks up to about 8 s.
CloseResult CloseProgram(uint32_t pid, uint64_t start_time);

// "--qn-close" followed by " <pid>:<start time>" for each program.
std::wstring CloseModeParameters(const std::vector<LockingProgram>& programs);

// Starts `exe` with `parameters` in `directory` through the shell's "runas" verb (ShellRun), hidden, owned
// by `owner`. On success `process` may hold the new process; on failure `error` is the system error (1223
// when the user refused the elevation prompt).
using ElevatedStartFn = std::function<bool(HWND owner, const std::wstring& exe, const std::wstring& parameters,
                                           const std::wstring& directory, UniqueHandle* process, uint32_t* error)>;
bool ShellRunAsHidden(HWND owner, const std::wstring& exe, const std::wstring& parameters,
                      const std::wstring& directory, UniqueHandle* process, uint32_t* error);

// Closes `programs` through an elevated copy of this executable in the close mode and waits up to
// `wait_ms` for it: kElevatedClosed when it reported every program closed, kElevatedRefused when the user
// refused the elevation, kElevatedFailed otherwise (also on a timeout). `start` and `wait_ms` are seams for
// tests; the patcher uses the defaults. Engine threads.
int CloseProgramsElevated(HWND owner, const std::vector<LockingProgram>& programs,
                          const ElevatedStartFn& start = ShellRunAsHidden, DWORD wait_ms = 30000);

// The whole "--qn-close" process run on this process's command line: closes every program named after the
// flag that the rules allow. Exit code 0 when all are closed or gone, 1 when one could not be closed or
// may not be, 2 for a malformed argument or no program at all.
int RunCloseMode();
// The same on a given command line (program path first, as GetCommandLineW gives it).
int RunCloseCommandLine(const std::wstring& command_line);

}  // namespace qn
