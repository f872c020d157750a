// The rules of lock detection that do not depend on where the process ids came from.
#include "inuse/inuse.h"

#include <algorithm>

#include "base/text.h"

namespace qn {
namespace {

// Closing one of these takes the session or the desktop down with it, or is pointless because it is
// restarted at once; a virus scanner or the search indexer lets go of a file by itself.
const wchar_t* const kProtectedNames[] = {
    L"system",           L"smss.exe",        L"csrss.exe",       L"wininit.exe",
    L"winlogon.exe",     L"services.exe",    L"lsass.exe",       L"svchost.exe",
    L"dwm.exe",          L"explorer.exe",    L"fontdrvhost.exe", L"msmpeng.exe",
    L"nissrv.exe",       L"searchindexer.exe", L"searchprotocolhost.exe", L"searchfilterhost.exe",
};

// Ids 0 to 4 are the idle process, System and their kind, never a user program.
constexpr uint32_t kFirstUserPid = 5;

}  // namespace

bool IsProtectedProcessName(const std::wstring& name) {
    const std::wstring lower = ToLowerWide(name);
    for (const wchar_t* p : kProtectedNames)
        if (lower == p) return true;
    return false;
}

bool IsClosableProcess(uint32_t pid, bool other_session, uint32_t app_type, const std::wstring& name) {
    return pid >= kFirstUserPid && !other_session && app_type != kRmAppTypeService &&
           app_type != kRmAppTypeExplorer && app_type != kRmAppTypeCritical && !IsProtectedProcessName(name);
}

bool FindCurrentHolder(const LockingProgram& found, const std::vector<LockingProgram>& holders,
                       LockingProgram* current) {
    for (const LockingProgram& holder : holders) {
        if (holder.pid != found.pid) continue;
        if (found.start_time != 0 && holder.start_time != 0 && holder.start_time != found.start_time) return false;
        *current = holder;
        if (current->start_time == 0) current->start_time = found.start_time;
        return true;
    }
    return false;
}

std::vector<LockingProgram> CollectLockingPrograms(const std::map<uint32_t, RestartManagerProcess>& restart_manager,
                                                   const std::vector<uint32_t>& file_system_ids, uint32_t own_pid,
                                                   const DescribeFn& describe) {
    std::vector<uint32_t> ids;
    for (const auto& item : restart_manager) ids.push_back(item.first);
    ids.insert(ids.end(), file_system_ids.begin(), file_system_ids.end());
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());

    std::vector<LockingProgram> result;
    for (uint32_t id : ids) {
        if (id == own_pid) continue;
        LockingProgram record;
        record.pid = id;
        record.closable = true;
        auto found = restart_manager.find(id);
        if (found != restart_manager.end())
            describe(&record, found->second.app_name, found->second.app_type, found->second.start_time);
        else
            describe(&record, std::wstring(), 0, 0);
        if (record.closable)
            result.insert(result.begin(), std::move(record));
        else
            result.push_back(std::move(record));
    }
    return result;
}

}  // namespace qn
