#pragma once
// Starting programs of the game folder: the game and the programs bound to buttons. A program is started
// directly; when Windows wants elevation it is started again through the shell's "runas" verb (through an
// elevated copy of the patcher, "--qn-run", when it is not an ".exe"). Nothing here waits for a started
// program. UI thread, or the relay process. Windows build only.

#include <windows.h>

#include <cstdint>
#include <functional>
#include <string>

#include "base/process.h"

namespace qn {

enum class LaunchResult { Started = 0, Cancelled = 1, Failed = 2 };

// Windows error codes the launch decides on.
constexpr uint32_t kErrorElevationRequired = 740;
constexpr uint32_t kErrorBadExeFormat = 193;
constexpr uint32_t kErrorCancelled = 1223;

// The system calls LaunchProgram makes. Defaults are the real ones; tests put recorders here to reach the
// elevation answers (740, 1223) that cannot be produced on demand.
struct LaunchCalls {
    std::function<bool(const std::wstring& full_path, const std::wstring& arguments,
                       const std::wstring& working_dir, uint32_t* error)>
        start_direct = StartProcess;
    std::function<bool(HWND owner, const wchar_t* verb, const std::wstring& file, const std::wstring& parameters,
                       const std::wstring& directory, uint32_t* error)>
        shell_run = [](HWND owner, const wchar_t* verb, const std::wstring& file, const std::wstring& parameters,
                       const std::wstring& directory, uint32_t* error) {
            return ShellRun(owner, verb, file, parameters, directory, error);
        };
};

// Starts `relative_path` (inside `game_dir`) with `arguments` (passed unchanged; empty for buttons) and the
// game folder as working directory. A path NormalizeRelativePath refuses is never started: Failed with
// ERROR_INVALID_NAME. Logs only the elevation requests; the caller logs and shows the result.
// `error` is the Windows error of the last failing step, 0 when Started at once.
LaunchResult LaunchProgram(HWND owner, const std::wstring& game_dir, const std::wstring& relative_path,
                           const std::wstring& arguments, uint32_t* error, const LaunchCalls& calls = LaunchCalls());

// Shows the relay's failure box: no owner, error icon.
using RelayMessageBox = std::function<void(const std::wstring& text, const std::wstring& caption)>;
void ShowRelayMessageBox(const std::wstring& text, const std::wstring& caption);

// The whole process run for "--qn-run": reads this process's command line, starts the named program of
// `game_dir` and returns the exit code: 0 started, 1 start failed (after the message box), 2 bad command line.
// No window, skin or log.
int RunRelayMode(const std::wstring& game_dir);
// The same on a given command line and with a given box, for tests.
int RunRelayCommandLine(const std::wstring& game_dir, const std::wstring& command_line,
                        const RelayMessageBox& show_box);

}  // namespace qn
