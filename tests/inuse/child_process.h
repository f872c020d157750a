#pragma once
// Starts qn_test_child (built beside the inuse tests) in one of its modes and owns the process: the
// destructor ends it if it still runs.

#include <windows.h>

#include <string>

#include "base/handles.h"
#include "base/text.h"

namespace qn::test {

inline std::wstring TestChildPath() {
    // The inuse tests sit beside the child; the engine tests one folder over.
    const std::wstring beside = JoinPath(ExeDir(), L"qn_test_child.exe");
    if (FileExists(beside)) return beside;
    return JoinPath(JoinPath(ParentPath(ExeDir()), L"inuse"), L"qn_test_child.exe");
}

inline uint64_t ProcessStartTime(HANDLE process) {
    FILETIME created, exited, kernel, user;
    if (!GetProcessTimes(process, &created, &exited, &kernel, &user)) return 0;
    return (static_cast<uint64_t>(created.dwHighDateTime) << 32) | created.dwLowDateTime;
}

class ChildProcess {
public:
    // Starts `exe` (the child by default) with `arguments`; "%EVENT%" in them is replaced by a fresh event
    // name, and Start waits up to 10 s for the child to set that event.
    bool Start(const std::wstring& arguments, const std::wstring& exe = TestChildPath()) {
        static LONG counter = 0;
        const std::wstring event_name = L"QnTestChild_" + std::to_wstring(GetCurrentProcessId()) + L"_" +
                                        std::to_wstring(InterlockedIncrement(&counter));
        UniqueHandle ready(CreateEventW(nullptr, TRUE, FALSE, event_name.c_str()));
        std::wstring args = arguments;
        const size_t at = args.find(L"%EVENT%");
        if (at != std::wstring::npos) args.replace(at, 7, event_name);
        std::wstring command = L"\"" + exe + L"\" " + args;
        STARTUPINFOW startup = {};
        startup.cb = sizeof(startup);
        PROCESS_INFORMATION info = {};
        if (!CreateProcessW(exe.c_str(), &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info))
            return false;
        UniqueHandle thread(info.hThread);
        process_.reset(info.hProcess);
        pid_ = info.dwProcessId;
        if (at == std::wstring::npos) return true;
        HANDLE waits[2] = {ready.get(), process_.get()};
        return WaitForMultipleObjects(2, waits, FALSE, 10000) == WAIT_OBJECT_0;
    }
    ~ChildProcess() {
        if (process_ && Running()) TerminateProcess(process_.get(), 9);
    }

    uint32_t pid() const { return pid_; }
    HANDLE handle() const { return process_.get(); }
    uint64_t start_time() const { return ProcessStartTime(process_.get()); }
    bool Running() const { return WaitForSingleObject(process_.get(), 0) == WAIT_TIMEOUT; }
    // The exit code once it has ended within `timeout_ms`, else -1.
    long ExitCode(DWORD timeout_ms) const {
        if (WaitForSingleObject(process_.get(), timeout_ms) != WAIT_OBJECT_0) return -1;
        DWORD code = 0;
        return GetExitCodeProcess(process_.get(), &code) ? static_cast<long>(code) : -1;
    }

private:
    UniqueHandle process_;
    uint32_t pid_ = 0;
};

}  // namespace qn::test
