#pragma once
// The patcher process: the entry sequence (roles, leftover cleanup, the single instance per game folder,
// OLE) and the normal application run (GDI+, log, skin, main window and their teardown). UI thread of the
// process only. Windows build only.

#include <windows.h>

#include <string>

#include "base/handles.h"

namespace qn {

// True when an argument after the program name equals `flag` ignoring case. The command line is split
// afresh with the system's rules on every call; a failed split gives false.
bool HasCommandLineFlag(const wchar_t* flag);
// The same test on a given command line (its first argument is the program name).
bool CommandLineHasFlag(const wchar_t* command_line, const wchar_t* flag);

// "Local\Quenlor_" and the eight lower-case hex digits of the CRC-32 of the lower-cased folder's UTF-8
// bytes: one name per game folder, whatever letter case it was reached with.
std::wstring InstanceMutexName(const std::wstring& exe_dir);

// Deletes the executable a self-update left behind ("<temp>\<exe name>.old", then "<exe path>.old"),
// read-only or not, retrying for about 4 s each while the old process may still be exiting. Fails silently.
// Without an exe path nothing is deleted: the names would fall on unrelated files of the current directory.
void RemoveLeftoverExecutables(const std::wstring& exe_path, const std::wstring& temp_dir);

// How long a new instance waits for the previous one. Tests shorten them.
struct InstanceWaits {
    DWORD previous_exit_ms = 15000;   // the mutex exists: wait this long for its owner to end
    int access_denied_retries = 150;  // the mutex belongs to other rights: create again this many times...
    DWORD retry_pause_ms = 100;       // ...this far apart
};

enum class InstanceResult { Owner, Unprotected, OtherActive };
// Takes the game folder's mutex. OtherActive: another patcher runs there (its window was raised unless this
// one waited for it in vain); the process must end with 0. Unprotected: the mutex could not be made; the run
// goes on without it. With `wait_for_previous` (after a self-update or an elevated restart) the previous
// instance is waited for (about 15 s).
InstanceResult AcquireInstanceMutex(const std::wstring& name, bool wait_for_previous, HANDLE* mutex,
                                    const InstanceWaits& waits = InstanceWaits());
// Marks `window` as the main window of the patcher that holds the mutex `mutex_name`: a window property
// keyed by a global atom of that name. The returned atom must outlive the window; empty when the mark could
// not be set (the window is then never raised by a second start).
GlobalAtom MarkInstanceWindow(HWND window, const std::wstring& mutex_name);
// Brings the main window (class "QuenlorWnd") marked with `mutex_name` to the front, restoring it when
// minimised. Nothing when no window carries that mark: with several games' patchers open, any other window
// of the class may belong to another game.
void RaiseOtherInstance(const std::wstring& mutex_name);

// The whole process: the exit code.
int QuenlorMain(HINSTANCE instance);

// GDI+, log, skin, main window and message loop, and their teardown. Exit code 1 when the skin cannot be
// loaded (after its error box) or the window cannot be created, else the message loop's result.
int RunApplication(HINSTANCE instance, const std::wstring& exe_dir, const std::wstring& exe_path,
                   const std::wstring& temp_dir, bool preview);

}  // namespace qn
