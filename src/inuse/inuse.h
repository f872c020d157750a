#pragma once
// Which programs hold a file open, and may the patcher close them. Pure queries: nothing is closed or
// changed here. Every function may run on any thread, also on several at once.
// The records and the rules (protected names, closable decision, result order) build on every platform;
// the system queries are Windows only.

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace qn {

// One process that holds a file.
struct LockingProgram {
    uint32_t pid = 0;
    uint64_t start_time = 0;  // creation FILETIME; 0 = unknown
    std::wstring name;        // image file name, else the Restart Manager's name, else "PID <id>"
    std::wstring image_path;  // empty when the process cannot be queried
    bool closable = false;
};

// The files in use and their holders, as the engine keeps them for the files-in-use question.
struct InUseReport {
    std::vector<std::wstring> files;  // relative paths, in the order found
    std::vector<LockingProgram> programs;
    std::wstring note;  // result of the last attempt to close programs
};

// What the Restart Manager says about one process.
struct RestartManagerProcess {
    std::wstring app_name;
    uint64_t start_time = 0;
    uint32_t app_type = 0;
};

constexpr uint32_t kRmAppTypeService = 3;
constexpr uint32_t kRmAppTypeExplorer = 4;
constexpr uint32_t kRmAppTypeCritical = 1000;  // ending it would take the session down

// True for a system component the patcher never closes ("system", "csrss.exe", "explorer.exe", ...);
// `name` is compared lower-cased.
bool IsProtectedProcessName(const std::wstring& name);
// The closing rule: a real process (id 5 and up) of our session, not a service, Explorer or a process the
// Restart Manager calls critical, not protected.
bool IsClosableProcess(uint32_t pid, bool other_session, uint32_t app_type, const std::wstring& name);

// The holder `found` earlier, looked up in `holders` (the holders of the same files found again just now):
// the same id, with the same start time where both are known. False when it holds none of the files any
// more: it let go, it ended, or its id now belongs to another program. On success `current` is the fresh
// record, keeping the earlier start time when only that one is known.
bool FindCurrentHolder(const LockingProgram& found, const std::vector<LockingProgram>& holders,
                       LockingProgram* current);

// Fills a record's start_time, image_path, name and closable from the Restart Manager's data.
using DescribeFn = std::function<void(LockingProgram* record, const std::wstring& app_name, uint32_t app_type,
                                      uint64_t start_time)>;
// The merge and order of FindLockingPrograms with the sources given: the Restart Manager's processes and
// the ids the file system reported, without `own_pid`, each id once, described by `describe`; closable
// programs first (each before those found earlier), then the others by ascending id.
std::vector<LockingProgram> CollectLockingPrograms(const std::map<uint32_t, RestartManagerProcess>& restart_manager,
                                                   const std::vector<uint32_t>& file_system_ids, uint32_t own_pid,
                                                   const DescribeFn& describe);

#ifdef _WIN32
// The programs holding any of `paths` (full paths). Empty when nothing can be identified.
std::vector<LockingProgram> FindLockingPrograms(const std::vector<std::wstring>& paths);
// True only when opening the file for writing is refused for sharing or locking (not for a missing file
// or a missing permission).
bool IsFileLocked(const std::wstring& path);
bool AnyFileLocked(const std::vector<std::wstring>& paths);
// The patcher's own token is elevated; false when that cannot be read.
bool IsProcessElevated();
// Fills `record` (pid set) from the process itself where it can be opened, else from the given data.
void DescribeProcess(LockingProgram* record, const std::wstring& app_name, uint32_t app_type, uint64_t start_time);
// Asks the Restart Manager (loaded at run time) about all `paths` in one session; adds what it reports.
void QueryRestartManager(const std::vector<std::wstring>& paths, std::map<uint32_t, RestartManagerProcess>* processes);
// Appends the ids the file system reports as users of `path` (NtQueryInformationFile, looked up at run time).
void QueryFileProcessIds(const std::wstring& path, std::vector<uint32_t>* ids);
#endif

}  // namespace qn
