// Lock detection through the system: the Restart Manager, the file system's list of process ids, process
// queries and the open-for-write probe. rstrtmgr.dll and NtQueryInformationFile are looked up at run time
// because either may be missing (older systems, Wine) and the patcher must still start.
#include "inuse/inuse.h"

#include <windows.h>
#include <restartmanager.h>
#include <winternl.h>

#include <memory>

#include "base/filetime.h"
#include "base/handles.h"
#include "base/log.h"
#include "base/text.h"

namespace qn {
namespace {

using RmStartSessionFn = DWORD(WINAPI*)(DWORD*, DWORD, WCHAR*);
using RmEndSessionFn = DWORD(WINAPI*)(DWORD);
using RmRegisterResourcesFn = DWORD(WINAPI*)(DWORD, UINT, LPCWSTR*, UINT, RM_UNIQUE_PROCESS*, UINT, LPCWSTR*);
using RmGetListFn = DWORD(WINAPI*)(DWORD, UINT*, UINT*, RM_PROCESS_INFO*, DWORD*);
using NtQueryInformationFileFn = LONG(NTAPI*)(HANDLE, IO_STATUS_BLOCK*, void*, ULONG, ULONG);

// The first RmGetList call has room for this many records; when it answers ERROR_MORE_DATA the
// list is grown to `needed + 8` and asked once more, the slack covering holders that appear
// between the two calls.
constexpr UINT kRmFirstRecords = 16;
// Passed as the information class to NtQueryInformationFile.
constexpr ULONG kFileProcessIdsUsingFileInformation = 47;
// With 8-byte ids the count plus padding takes 8 bytes, so the buffer holds (65536 - 8) / 8 = 8191
// ids; kMaxFileIds then caps the ids taken at 4096.
constexpr ULONG kFileIdsBufferBytes = 64 * 1024;
constexpr ULONG kMaxFileIds = 4096;
// QueryFullProcessImageNameW may write up to this many characters; on success it sets `size` to
// the length without the terminator.
constexpr DWORD kImagePathChars = 32768;

// The layout of the file system's answer: a count, then one pointer-sized id per process.
struct FileProcessIds {
    ULONG count;
    // Declared with one element; the loop reads further ids from the rest of the buffer, bounded
    // by `room`.
    ULONG_PTR ids[1];
};

// Null when the export is missing; each caller checks before use.
template <typename Fn>
Fn Resolve(HMODULE module, const char* name) {
    return reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

}  // namespace

// Each process is keyed by id, so an id reported again overwrites the earlier entry. Any missing
// piece (system directory, DLL, export, session) adds nothing and returns without a log.
void QueryRestartManager(const std::vector<std::wstring>& paths,
                         std::map<uint32_t, RestartManagerProcess>* processes) {
    wchar_t system_dir[MAX_PATH];
    UINT length = GetSystemDirectoryW(system_dir, MAX_PATH);
    // A result of MAX_PATH or more is the size needed, meaning the buffer was too short.
    if (length == 0 || length >= MAX_PATH) return;
    // The full path keeps a planted rstrtmgr.dll in the game folder from being loaded.
    LibraryHandle library(LoadLibraryW(JoinPath(system_dir, L"rstrtmgr.dll").c_str()));
    if (!library) return;
    auto start = Resolve<RmStartSessionFn>(library.get(), "RmStartSession");
    auto end = Resolve<RmEndSessionFn>(library.get(), "RmEndSession");
    auto register_resources = Resolve<RmRegisterResourcesFn>(library.get(), "RmRegisterResources");
    auto get_list = Resolve<RmGetListFn>(library.get(), "RmGetList");
    if (!start || !end || !register_resources || !get_list) return;

    DWORD session = 0;
    WCHAR key[CCH_RM_SESSION_KEY + 1] = {};
    if (start(&session, 0, key) != ERROR_SUCCESS) return;
    // With no paths the session is still started and ended, and nothing is added.
    if (!paths.empty()) {
        std::vector<LPCWSTR> names;
        for (const std::wstring& p : paths) names.push_back(p.c_str());
        if (register_resources(session, static_cast<UINT>(names.size()), names.data(), 0, nullptr, 0, nullptr) ==
            ERROR_SUCCESS) {
            std::vector<RM_PROCESS_INFO> records(kRmFirstRecords);
            UINT needed = 0;
            UINT count = static_cast<UINT>(records.size());
            DWORD reasons = 0;
            DWORD status = get_list(session, &needed, &count, records.data(), &reasons);
            if (status == ERROR_MORE_DATA) {
                records.resize(needed + 8);
                count = static_cast<UINT>(records.size());
                status = get_list(session, &needed, &count, records.data(), &reasons);
            }
            // A second ERROR_MORE_DATA, when the list grew past the slack, also lands here:
            // logged, nothing added.
            if (status != ERROR_SUCCESS) {
                Log(L"RmGetList hatasi: %u", static_cast<unsigned>(status));
            } else {
                // `count` is capped by the vector's size as well, so a count larger than the
                // buffer never reads past it.
                for (UINT i = 0; i < count && i < records.size(); ++i) {
                    RestartManagerProcess& process = (*processes)[records[i].Process.dwProcessId];
                    process.app_name = records[i].strAppName;
                    process.start_time = FileTimeValue(records[i].Process.ProcessStartTime);
                    process.app_type = static_cast<uint32_t>(records[i].ApplicationType);
                }
            }
        }
    }
    // Reached on every path once the session started, so no session is left open.
    end(session);
}

void QueryFileProcessIds(const std::wstring& path, std::vector<uint32_t>* ids) {
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    if (!ntdll) return;
    auto query = Resolve<NtQueryInformationFileFn>(ntdll, "NtQueryInformationFile");
    if (!query) return;
    // Read-attributes access with full sharing opens even a file others hold exclusively; backup
    // semantics lets directories open too.
    UniqueHandle file(CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!file) return;
    // ULONG_PTR elements keep the buffer aligned for the answer's layout.
    std::unique_ptr<ULONG_PTR[]> buffer(new ULONG_PTR[kFileIdsBufferBytes / sizeof(ULONG_PTR)]());
    IO_STATUS_BLOCK io = {};
    LONG status = query(file.get(), &io, buffer.get(), kFileIdsBufferBytes, kFileProcessIdsUsingFileInformation);
    file.reset();
    // Any negative status, warnings included, appends nothing.
    if (status < 0) return;
    const auto* answer = reinterpret_cast<const FileProcessIds*>(buffer.get());
    const ULONG room = static_cast<ULONG>((kFileIdsBufferBytes - offsetof(FileProcessIds, ids)) / sizeof(ULONG_PTR));
    ULONG count = answer->count;
    if (count > room) count = room;
    if (count > kMaxFileIds) count = kMaxFileIds;
    // Ids from several paths may repeat; CollectLockingPrograms removes duplicates.
    for (ULONG i = 0; i < count; ++i) ids->push_back(static_cast<uint32_t>(answer->ids[i]));
}

// The given start time stays unless the process opens and reports a nonzero creation time. The
// name falls back from the image file name to the Restart Manager's name to "PID <id>".
void DescribeProcess(LockingProgram* record, const std::wstring& app_name, uint32_t app_type, uint64_t start_time) {
    record->start_time = start_time;
    UniqueHandle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, record->pid));
    if (process) {
        std::unique_ptr<wchar_t[]> image(new wchar_t[kImagePathChars]);
        DWORD size = kImagePathChars;
        if (QueryFullProcessImageNameW(process.get(), 0, image.get(), &size)) record->image_path.assign(image.get(), size);
        FILETIME created, exited, kernel, user;
        if (GetProcessTimes(process.get(), &created, &exited, &kernel, &user) && FileTimeValue(created) != 0)
            record->start_time = FileTimeValue(created);
    }
    if (!record->image_path.empty())
        record->name = FileNamePart(record->image_path);
    else if (!app_name.empty())
        record->name = app_name;
    else
        record->name = L"PID " + std::to_wstring(record->pid);
    DWORD their_session = 0;
    DWORD our_session = 0;
    // Counts as another session only when both lookups succeed and differ; if either fails the
    // process is treated as ours.
    const bool other_session = ProcessIdToSessionId(record->pid, &their_session) &&
                               ProcessIdToSessionId(GetCurrentProcessId(), &our_session) &&
                               their_session != our_session;
    record->closable = IsClosableProcess(record->pid, other_session, app_type, record->name);
}

// The Restart Manager is asked once for all paths; the file system once per path.
std::vector<LockingProgram> FindLockingPrograms(const std::vector<std::wstring>& paths) {
    std::map<uint32_t, RestartManagerProcess> restart_manager;
    QueryRestartManager(paths, &restart_manager);
    std::vector<uint32_t> file_system_ids;
    for (const std::wstring& path : paths) QueryFileProcessIds(path, &file_system_ids);
    return CollectLockingPrograms(restart_manager, file_system_ids, GetCurrentProcessId(), DescribeProcess);
}

bool IsFileLocked(const std::wstring& path) {
    // Share mode 0 with write and delete access fails against any other open handle that would
    // conflict; a handle that does open is closed again on return.
    UniqueHandle file(CreateFileW(path.c_str(), GENERIC_WRITE | DELETE, 0, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr));
    if (file) return false;
    const DWORD error = GetLastError();
    // ERROR_USER_MAPPED_FILE covers a file mapped into some process's memory; a missing file or
    // denied access gives other codes and so false.
    return error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION || error == ERROR_USER_MAPPED_FILE;
}

bool AnyFileLocked(const std::vector<std::wstring>& paths) {
    // Stops at the first locked path; an empty list gives false.
    for (const std::wstring& path : paths)
        if (IsFileLocked(path)) return true;
    return false;
}

bool IsProcessElevated() {
    UniqueHandle token;
    // Any failure to open or read the token gives false rather than assuming elevation.
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, token.put())) return false;
    TOKEN_ELEVATION elevation = {};
    DWORD size = 0;
    if (!GetTokenInformation(token.get(), TokenElevation, &elevation, sizeof(elevation), &size)) return false;
    return elevation.TokenIsElevated != 0;
}

}  // namespace qn
