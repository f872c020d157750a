#include "ui/launch.h"

#include "base/format.h"
#include "base/log.h"
#include "base/process.h"
#include "base/text.h"
#include "base/values.h"

namespace qn {
namespace {

LaunchResult ResultOfError(uint32_t error) {
    return error == kErrorCancelled ? LaunchResult::Cancelled : LaunchResult::Failed;
}

}  // namespace

LaunchResult LaunchProgram(HWND owner, const std::wstring& game_dir, const std::wstring& relative_path,
                           const std::wstring& arguments, uint32_t* error, const LaunchCalls& calls) {
    *error = 0;
    // Callers validate too; checking here keeps anything outside the game folder from ever being started and
    // keeps quotes out of the relay parameters.
    std::wstring relative;
    if (!NormalizeRelativePath(WideToUtf8(relative_path), &relative)) {
        *error = ERROR_INVALID_NAME;
        return LaunchResult::Failed;
    }
    const std::wstring full = JoinPath(game_dir, relative);
    uint32_t direct_error = 0;
    if (calls.start_direct(full, arguments, game_dir, &direct_error)) return LaunchResult::Started;
    *error = direct_error;

    uint32_t shell_error = 0;
    bool shell_ok = false;
    if (direct_error == kErrorElevationRequired) {
        if (EndsWithNoCaseWide(full, L".exe")) {
            Log(L"Yonetici izni isteniyor: %ls", full.c_str());
            shell_ok = calls.shell_run(owner, L"runas", full, arguments, game_dir, &shell_error);
        } else {
            // Only an executable can be elevated by itself; anything else is started by an elevated patcher.
            Log(L"Yonetici izni isteniyor (patcher uzerinden): %ls", full.c_str());
            std::wstring relay = L"--qn-run \"" + relative + L"\"";
            if (!arguments.empty()) relay += L" " + arguments;
            shell_ok = calls.shell_run(owner, L"runas", ExePath(), relay, game_dir, &shell_error);
        }
    } else if (direct_error == kErrorBadExeFormat) {
        shell_ok = calls.shell_run(owner, L"open", full, arguments, game_dir, &shell_error);
    } else {
        return ResultOfError(direct_error);
    }
    if (shell_ok) return LaunchResult::Started;
    *error = shell_error;
    return ResultOfError(shell_error);
}

void ShowRelayMessageBox(const std::wstring& text, const std::wstring& caption) {
    MessageBoxW(nullptr, text.c_str(), caption.c_str(), MB_OK | MB_ICONERROR);
}

int RunRelayCommandLine(const std::wstring& game_dir, const std::wstring& command_line,
                        const RelayMessageBox& show_box) {
    // Plain tokens, not the system's splitting: the rest of the line goes to the program as it was written.
    size_t position = 0;
    NextPlainToken(command_line, &position);  // the program path
    const std::wstring option = NextPlainToken(command_line, &position);
    const std::wstring path = NextPlainToken(command_line, &position);
    const std::wstring arguments = TrimWide(command_line.substr(position));

    std::wstring relative;
    if (!EqualsNoCaseAscii(WideToUtf8(option), "--qn-run") || !NormalizeRelativePath(WideToUtf8(path), &relative))
        return 2;
    const std::wstring full = JoinPath(game_dir, relative);
    uint32_t error = ERROR_FILE_NOT_FOUND;
    if (FileExists(full) && StartProcess(full, arguments, game_dir, &error)) return 0;
    show_box(L"Oyun başlatılamadı:\n" + full + L"\n\n" + Win32ErrorText(error), FileStem(ExePath()));
    return 1;
}

int RunRelayMode(const std::wstring& game_dir) {
    return RunRelayCommandLine(game_dir, GetCommandLineW(), ShowRelayMessageBox);
}

}  // namespace qn
