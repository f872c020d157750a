#include "ui/launch.h"

#include <shellapi.h>

#include <vector>

#include "app/log.h"
#include "base/handles.h"
#include "base/format.h"
#include "base/text.h"
#include "base/values.h"

namespace qn {
namespace {

bool IsBlank(wchar_t c) { return c == L' ' || c == L'\t'; }

// The relay's own splitting: blanks separate tokens; a token that starts with a double quote runs to the next
// one (the quotes are not part of it). `position` moves past the token.
std::wstring NextToken(const std::wstring& line, size_t* position) {
    size_t at = *position;
    while (at < line.size() && IsBlank(line[at])) ++at;
    std::wstring token;
    if (at < line.size() && line[at] == L'"') {
        const size_t start = at + 1;
        size_t end = line.find(L'"', start);
        if (end == std::wstring::npos) end = line.size();
        token = line.substr(start, end - start);
        at = end < line.size() ? end + 1 : end;
    } else {
        const size_t start = at;
        while (at < line.size() && !IsBlank(line[at])) ++at;
        token = line.substr(start, at - start);
    }
    *position = at;
    return token;
}

LaunchResult ResultOfError(uint32_t error) {
    return error == kErrorCancelled ? LaunchResult::Cancelled : LaunchResult::Failed;
}

}  // namespace

bool StartProcessDirect(const std::wstring& full_path, const std::wstring& arguments,
                        const std::wstring& working_dir, uint32_t* error) {
    std::wstring command = L"\"" + full_path + L"\"";
    if (!arguments.empty()) command += L" " + arguments;
    // CreateProcessW may write into the command line, so it gets a private copy.
    std::vector<wchar_t> writable(command.begin(), command.end());
    writable.push_back(L'\0');
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process = {};
    if (!CreateProcessW(full_path.c_str(), writable.data(), nullptr, nullptr, FALSE, 0, nullptr,
                        working_dir.empty() ? nullptr : working_dir.c_str(), &startup, &process)) {
        *error = GetLastError();
        return false;
    }
    // The patcher never waits for what it started.
    UniqueHandle thread(process.hThread);
    UniqueHandle started(process.hProcess);
    return true;
}

bool ShellRun(HWND owner, const wchar_t* verb, const std::wstring& file, const std::wstring& parameters,
              const std::wstring& directory, uint32_t* error) {
    SHELLEXECUTEINFOW info = {};
    info.cbSize = sizeof(info);
    info.fMask = SEE_MASK_FLAG_NO_UI;  // failures are reported by the caller, not by a shell dialog
    info.hwnd = owner;
    info.lpVerb = verb;
    info.lpFile = file.c_str();
    info.lpParameters = parameters.empty() ? nullptr : parameters.c_str();
    info.lpDirectory = directory.empty() ? nullptr : directory.c_str();
    info.nShow = SW_SHOWNORMAL;
    if (!ShellExecuteExW(&info)) {
        *error = GetLastError();
        return false;
    }
    return true;
}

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
    size_t position = 0;
    NextToken(command_line, &position);  // the program path
    const std::wstring option = NextToken(command_line, &position);
    const std::wstring path = NextToken(command_line, &position);
    const std::wstring arguments = TrimWide(command_line.substr(position));

    std::wstring relative;
    if (!EqualsNoCaseAscii(WideToUtf8(option), "--qn-run") || !NormalizeRelativePath(WideToUtf8(path), &relative))
        return 2;
    const std::wstring full = JoinPath(game_dir, relative);
    uint32_t error = ERROR_FILE_NOT_FOUND;
    if (FileExists(full) && StartProcessDirect(full, arguments, game_dir, &error)) return 0;
    show_box(L"Oyun başlatılamadı:\n" + full + L"\n\n" + Win32ErrorText(error), FileStem(ExePath()));
    return 1;
}

int RunRelayMode(const std::wstring& game_dir) {
    return RunRelayCommandLine(game_dir, GetCommandLineW(), ShowRelayMessageBox);
}

}  // namespace qn
