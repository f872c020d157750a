// Closing programs that hold files open, directly or through the elevated close mode.
#include "inuse/close.h"

#include <objbase.h>

#include "base/filetime.h"
#include "base/process.h"
#include "base/text.h"
#include "base/values.h"

namespace qn {
namespace {

constexpr DWORD kCloseMessageWaitMs = 3000;
constexpr DWORD kTerminateWaitMs = 5000;
constexpr DWORD kRefusedTerminateGraceMs = 300;
constexpr uint32_t kFirstUserPid = 5;

struct WindowSearch {
    DWORD pid = 0;
    int posted = 0;
};

BOOL CALLBACK PostCloseToWindow(HWND window, LPARAM parameter) {
    auto* search = reinterpret_cast<WindowSearch*>(parameter);
    DWORD owner_pid = 0;
    GetWindowThreadProcessId(window, &owner_pid);
    // Only main windows: a dialog or tool window closes with its owner, and hidden windows are not the
    // program's face to the user.
    if (owner_pid == search->pid && IsWindowVisible(window) && GetWindow(window, GW_OWNER) == nullptr &&
        PostMessageW(window, WM_CLOSE, 0, 0))
        ++search->posted;
    return TRUE;
}

bool WaitEnded(HANDLE process, DWORD timeout_ms) { return WaitForSingleObject(process, timeout_ms) == WAIT_OBJECT_0; }

// One close-mode argument "<pid>:<start time>".
bool ParseCloseArgument(const std::wstring& argument, uint32_t* pid, uint64_t* start_time) {
    const std::string text = WideToUtf8(argument);
    const size_t colon = text.find(':');
    uint64_t id = 0;
    if (colon == std::string::npos || !ParseUint64(text.substr(0, colon), &id) || id > UINT32_MAX ||
        id < kFirstUserPid || !ParseUint64(text.substr(colon + 1), start_time))
        return false;
    *pid = static_cast<uint32_t>(id);
    return true;
}

// COM for the shell call, undone only when it was started here.
class ComScope {
public:
    ComScope() : result_(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE)) {}
    ~ComScope() {
        if (SUCCEEDED(result_)) CoUninitialize();
    }
    ComScope(const ComScope&) = delete;
    ComScope& operator=(const ComScope&) = delete;

private:
    HRESULT result_;
};

}  // namespace

CloseResult CloseProgram(uint32_t pid, uint64_t start_time) {
    UniqueHandle process(OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION | PROCESS_TERMINATE, FALSE, pid));
    const DWORD open_error = process ? ERROR_SUCCESS : GetLastError();
    if (open_error == ERROR_INVALID_PARAMETER) return CloseResult::Closed;
    // The holder may have ended while the question was open and its id gone to an unrelated program; without
    // its start time nothing shows which one this is.
    if (start_time == 0) return CloseResult::Failed;
    if (!process) return CloseResult::AccessDenied;
    FILETIME created, exited, kernel, user;
    // Another start time means the id now belongs to a program nobody asked us to close.
    if (!GetProcessTimes(process.get(), &created, &exited, &kernel, &user) || FileTimeValue(created) != start_time)
        return CloseResult::Closed;
    WindowSearch search;
    search.pid = pid;
    EnumWindows(PostCloseToWindow, reinterpret_cast<LPARAM>(&search));
    if (search.posted > 0 && WaitEnded(process.get(), kCloseMessageWaitMs)) return CloseResult::Closed;

    if (TerminateProcess(process.get(), 1))
        return WaitEnded(process.get(), kTerminateWaitMs) ? CloseResult::Closed : CloseResult::Failed;
    const DWORD error = GetLastError();
    if (WaitEnded(process.get(), kRefusedTerminateGraceMs)) return CloseResult::Closed;
    return error == ERROR_ACCESS_DENIED ? CloseResult::AccessDenied : CloseResult::Failed;
}

std::wstring CloseModeParameters(const std::vector<LockingProgram>& programs) {
    std::wstring parameters = L"--qn-close";
    for (const LockingProgram& program : programs)
        parameters += L" " + std::to_wstring(program.pid) + L":" + std::to_wstring(program.start_time);
    return parameters;
}

bool ShellRunAsHidden(HWND owner, const std::wstring& exe, const std::wstring& parameters,
                      const std::wstring& directory, UniqueHandle* process, uint32_t* error) {
    ShellRunOptions options;
    options.show = SW_HIDE;
    return ShellRun(owner, L"runas", exe, parameters, directory, error, options, process);
}

int CloseProgramsElevated(HWND owner, const std::vector<LockingProgram>& programs, const ElevatedStartFn& start,
                          DWORD wait_ms) {
    const std::wstring parameters = CloseModeParameters(programs);
    ComScope com;
    const std::wstring exe = ExePath();
    UniqueHandle process;
    uint32_t error = 0;
    if (!start(owner, exe, parameters, ParentPath(exe), &process, &error))
        return error == ERROR_CANCELLED ? kElevatedRefused : kElevatedFailed;
    if (!process || !WaitEnded(process.get(), wait_ms)) return kElevatedFailed;
    DWORD code = 1;
    if (!GetExitCodeProcess(process.get(), &code)) return kElevatedFailed;
    return code == 0 ? kElevatedClosed : kElevatedFailed;
}

int RunCloseCommandLine(const std::wstring& command_line) {
    std::vector<std::wstring> arguments;
    if (!SplitCommandLine(command_line, &arguments)) return 2;
    const int count = static_cast<int>(arguments.size());

    int first = count;
    for (int i = 0; i < count; ++i) {
        if (EqualsNoCaseAscii(WideToUtf8(arguments[i]), "--qn-close")) {
            first = i + 1;
            break;
        }
    }
    int programs = 0;
    int code = 0;
    for (int i = first; i < count; ++i) {
        uint32_t pid = 0;
        uint64_t start_time = 0;
        if (!ParseCloseArgument(arguments[i], &pid, &start_time)) {
            code = 2;
            continue;
        }
        ++programs;
        // This instance runs elevated: it applies the session and protected-name rules again itself rather
        // than trusting whoever wrote the command line.
        LockingProgram program;
        program.pid = pid;
        DescribeProcess(&program, std::wstring(), 0, start_time);
        if (!program.closable || pid == GetCurrentProcessId()) {
            code = 1;
            continue;
        }
        // The start time from the command line, not the one DescribeProcess read: that one belongs to
        // whatever process has the id now.
        if (CloseProgram(pid, start_time) != CloseResult::Closed) code = 1;
    }
    return programs == 0 ? 2 : code;
}

int RunCloseMode() { return RunCloseCommandLine(GetCommandLineW()); }

}  // namespace qn
