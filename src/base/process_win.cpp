/*
 * Wraps CreateProcessW, ShellExecuteExW, ShellExecuteW and CommandLineToArgvW, each call standing
 * alone with no shared state, plus a hand-written tokenizer for lines whose remainder must pass on
 * unaltered. StartProcess and ShellRun report failure through the system's last error rather than
 * through dialogs, and neither waits for the program it started.
 */
#include "base/process.h"

#include <shellapi.h>

namespace qn {
namespace {

bool IsBlank(wchar_t c) { return c == L' ' || c == L'\t'; }

}  // namespace

bool StartProcess(const std::wstring& full_path, const std::wstring& arguments, const std::wstring& working_dir,
                  uint32_t* error) {
    // The program path is quoted so that a path with spaces stays a single first argument when the
    // started program splits its own command line.
    std::wstring command = L"\"" + full_path + L"\"";
    if (!arguments.empty()) command += L" " + arguments;
    // CreateProcessW may write into the command line, so it gets a private copy.
    std::vector<wchar_t> writable(command.begin(), command.end());
    writable.push_back(L'\0');
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process = {};
    // Passing the full path as the application name stops the system from looking for the program
    // by the command line's first token.
    if (!CreateProcessW(full_path.c_str(), writable.data(), nullptr, nullptr, FALSE, 0, nullptr,
                        working_dir.empty() ? nullptr : working_dir.c_str(), &startup, &process)) {
        *error = GetLastError();
        return false;
    }
    // Both handles are closed when these go out of scope at the return; the started process keeps
    // running.
    UniqueHandle thread(process.hThread);
    UniqueHandle started(process.hProcess);
    return true;
}

bool ShellRun(HWND owner, const wchar_t* verb, const std::wstring& file, const std::wstring& parameters,
              const std::wstring& directory, uint32_t* error, const ShellRunOptions& options, UniqueHandle* process) {
    SHELLEXECUTEINFOW info = {};
    info.cbSize = sizeof(info);
    info.fMask = SEE_MASK_FLAG_NO_UI;  // failures are reported by the caller, not by a shell dialog
    // NOCLOSEPROCESS asks the shell for the process handle; NOASYNC makes the call wait until the
    // shell has finished the start.
    if (process) info.fMask |= SEE_MASK_NOCLOSEPROCESS | SEE_MASK_NOASYNC;
    info.hwnd = owner;
    info.lpVerb = verb;
    info.lpFile = file.c_str();
    info.lpParameters = parameters.empty() ? nullptr : parameters.c_str();
    info.lpDirectory = directory.empty() ? nullptr : directory.c_str();
    info.nShow = options.show;
    if (!ShellExecuteExW(&info)) {
        *error = GetLastError();
        return false;
    }
    // hProcess may be null even on success; the header promises that process then stays empty.
    if (process) process->reset(info.hProcess);
    return true;
}

void ShellOpenAddress(HWND owner, const std::wstring& address) {
    ShellExecuteW(owner, L"open", address.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
}

bool SplitCommandLine(const std::wstring& command_line, std::vector<std::wstring>* arguments) {
    arguments->clear();
    int count = 0;
    LPWSTR* split = CommandLineToArgvW(command_line.c_str(), &count);
    // The array from CommandLineToArgvW is handed to owner at once, so it is released on both
    // returns, including the failing one.
    LocalMemory owner(reinterpret_cast<HLOCAL>(split));
    if (!split) return false;
    for (int i = 0; i < count; ++i) arguments->emplace_back(split[i]);
    return true;
}

std::wstring NextPlainToken(const std::wstring& line, size_t* position) {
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

}  // namespace qn
