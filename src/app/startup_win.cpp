// The entry sequence: which role the process plays, the leftover executable of a self-update, one patcher
// per game folder, and OLE around the application run.
#include "app/startup.h"

#include <cwchar>
#include <vector>

#include "base/crc32.h"
#include "base/format.h"
#include "base/handles.h"
#include "base/process.h"
#include "base/text.h"
#include "inuse/close.h"
#include "ui/launch.h"

namespace qn {
namespace {

constexpr int kLeftoverAttempts = 40;
constexpr DWORD kLeftoverPauseMs = 100;

}  // namespace

bool CommandLineHasFlag(const wchar_t* command_line, const wchar_t* flag) {
    std::vector<std::wstring> arguments;
    if (!SplitCommandLine(command_line, &arguments)) return false;
    for (size_t i = 1; i < arguments.size(); ++i)
        if (_wcsicmp(arguments[i].c_str(), flag) == 0) return true;
    return false;
}

bool HasCommandLineFlag(const wchar_t* flag) { return CommandLineHasFlag(GetCommandLineW(), flag); }

std::wstring InstanceMutexName(const std::wstring& exe_dir) {
    const std::string bytes = WideToUtf8(ToLowerWide(exe_dir));
    return L"Local\\Quenlor_" + Utf8ToWide(FormatHex32(Crc32(bytes.data(), bytes.size())));
}

void RemoveLeftoverExecutables(const std::wstring& exe_path, const std::wstring& temp_dir) {
    // Without its own path the process would aim at "temp.old" and ".old" of whatever folder it was started
    // from: files that are not ours to delete.
    if (exe_path.empty()) return;
    const std::wstring candidates[] = {JoinPath(temp_dir, FileNamePart(exe_path)) + L".old", exe_path + L".old"};
    for (const std::wstring& path : candidates) {
        if (!FileExists(path)) continue;
        // A copy that came read-only (unpacked from an archive, copied from a disc) refuses deletion until the
        // attribute goes; waiting would not change that.
        const DWORD attributes = GetFileAttributesW(path.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0)
            SetFileAttributesW(path.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY);
        // The old process may still be exiting and holding its file.
        for (int attempt = 1; !DeleteFileW(path.c_str()) && attempt < kLeftoverAttempts; ++attempt)
            Sleep(kLeftoverPauseMs);
    }
}

GlobalAtom MarkInstanceWindow(HWND window, const std::wstring& mutex_name) {
    GlobalAtom mark(GlobalAddAtomW(mutex_name.c_str()));
    if (!mark || !SetPropW(window, MAKEINTATOM(mark.get()), reinterpret_cast<HANDLE>(1))) return GlobalAtom();
    return mark;
}

void RaiseOtherInstance(const std::wstring& mutex_name) {
    // No atom of that name: no window of this folder is up (yet, or any more).
    const ATOM mark = GlobalFindAtomW(mutex_name.c_str());
    if (mark == 0) return;
    HWND other = nullptr;
    while ((other = FindWindowExW(nullptr, other, L"QuenlorWnd", nullptr)) != nullptr)
        if (GetPropW(other, MAKEINTATOM(mark)) != nullptr) break;
    if (!other) return;
    if (IsIconic(other)) ShowWindow(other, SW_RESTORE);
    SetForegroundWindow(other);
}

InstanceResult AcquireInstanceMutex(const std::wstring& name, bool wait_for_previous, HANDLE* mutex,
                                    const InstanceWaits& waits) {
    for (int retry = 0;; ++retry) {
        const HANDLE created = CreateMutexW(nullptr, TRUE, name.c_str());
        const DWORD error = GetLastError();
        UniqueHandle handle(created);
        if (handle) {
            if (error != ERROR_ALREADY_EXISTS) {
                *mutex = handle.release();
                return InstanceResult::Owner;
            }
            if (!wait_for_previous) {
                RaiseOtherInstance(name);
                return InstanceResult::OtherActive;
            }
            const DWORD waited = WaitForSingleObject(handle.get(), waits.previous_exit_ms);
            if (waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED) {
                *mutex = handle.release();
                return InstanceResult::Owner;
            }
            return InstanceResult::OtherActive;
        }
        if (error != ERROR_ACCESS_DENIED) return InstanceResult::Unprotected;
        // The mutex belongs to a patcher running with other rights (an elevated one, say).
        if (!wait_for_previous || retry >= waits.access_denied_retries) {
            RaiseOtherInstance(name);
            return InstanceResult::OtherActive;
        }
        Sleep(waits.retry_pause_ms);
    }
}

int QuenlorMain(HINSTANCE instance) {
    HeapSetInformation(nullptr, HeapEnableTerminationOnCorruption, nullptr, 0);
    SetDllDirectoryW(L"");

    if (HasCommandLineFlag(L"--qn-run")) return RunRelayMode(ExeDir());
    if (HasCommandLineFlag(L"--qn-close")) return RunCloseMode();

    const bool preview = HasCommandLineFlag(L"--preview");
    const bool wait_for_previous = HasCommandLineFlag(L"--qn-updated") || HasCommandLineFlag(L"--qn-elevated");
    const std::wstring exe_dir = ExeDir();
    const std::wstring exe_path = ExePath();
    const std::wstring temp_dir = JoinPath(exe_dir, L"temp");

    UniqueHandle instance_mutex;
    if (!preview) {
        RemoveLeftoverExecutables(exe_path, temp_dir);
        HANDLE mutex = nullptr;
        if (AcquireInstanceMutex(InstanceMutexName(exe_dir), wait_for_previous, &mutex) ==
            InstanceResult::OtherActive)
            return 0;
        instance_mutex.reset(mutex);
    }

    if (FAILED(OleInitialize(nullptr))) return 1;
    const int exit_code = RunApplication(instance, exe_dir, exe_path, temp_dir, preview);
    OleUninitialize();
    if (instance_mutex) {
        ReleaseMutex(instance_mutex.get());
        instance_mutex.reset();
    }
    return exit_code;
}

}  // namespace qn
