// Temporary files of the engine: leftovers of older versions and of an interrupted self-update, and the
// partial download files once they are finished or no longer wanted. Nothing here fails the run; a file
// that cannot be deleted now is tried again next time.
#include "engine/core.h"

#include <cwchar>
#include <set>

#include "base/log.h"
#include "base/text.h"

namespace qn {

void EngineCore::CleanLeftovers() {
    CreateDirectories(temp_dir);
    const std::wstring old_cache = JoinPath(settings.game_dir, L"Quenlor.cache");
    if (FileExists(old_cache)) {
        const std::wstring cache = CheckCachePath();
        if (FileExists(cache))
            DeleteFileW(old_cache.c_str());
        else
            MoveFileExW(old_cache.c_str(), cache.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_COPY_ALLOWED);
    }
    const std::wstring old_temp = JoinPath(settings.game_dir, L"Quenlor.tmp");
    if (DirectoryExists(old_temp)) {
        WIN32_FIND_DATAW found;
        FindHandle find(FindFirstFileW(JoinPath(old_temp, L"*").c_str(), &found));
        if (find) {
            do {
                if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
                    DeleteFileW(JoinPath(old_temp, found.cFileName).c_str());
            } while (FindNextFileW(find.get(), &found));
        }
        find.reset();
        if (RemoveDirectoryW(old_temp.c_str())) Log(L"Eski Quenlor.tmp klasoru temizlendi.");
    }
    DeleteFileW(NewPatcherPath().c_str());
}

namespace {

// A download's own file: "qn_" and one of the suffixes its part, state (and the state's atomic write) and
// out files get, and a delta download's fetch file, its state and its marker. The search pattern alone is not enough: "qn_*" also matches by the 8.3 short name, so
// "qn+notes.txt" (QN_NOT~1.TXT) or "QN[1].txt" (QN_1_~1.TXT) would be found too.
bool IsTempDownloadName(const std::wstring& name) {
    static const wchar_t* const kSuffixes[] = {L".part",  L".state",  L".out",         L".state.qntmp",
                                               L".dpart", L".dstate", L".dstate.qntmp", L".delta",
                                               L".delta.qntmp"};
    if (name.size() < 3 || ToLowerWide(name.substr(0, 3)) != L"qn_") return false;
    for (const wchar_t* suffix : kSuffixes)
        if (name.size() > 3 + wcslen(suffix) && EndsWithNoCaseWide(name, suffix)) return true;
    return false;
}

}  // namespace

std::set<std::wstring> EngineCore::ExistingTempDownloads() const {
    std::set<std::wstring> files;
    WIN32_FIND_DATAW found;
    FindHandle find(FindFirstFileW(JoinPath(temp_dir, L"qn_*").c_str(), &found));
    if (!find) return files;
    do {
        if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && IsTempDownloadName(found.cFileName))
            files.insert(ToLowerWide(JoinPath(temp_dir, found.cFileName)));
    } while (FindNextFileW(find.get(), &found));
    return files;
}

void EngineCore::DeleteTempDownloads(const std::vector<std::wstring>* keep) {
    WIN32_FIND_DATAW found;
    FindHandle find(FindFirstFileW(JoinPath(temp_dir, L"qn_*").c_str(), &found));
    if (!find) return;
    // A set: a big update keeps tens of thousands of names.
    std::set<std::wstring> kept;
    if (keep) kept.insert(keep->begin(), keep->end());
    // A patcher named "qn_..." keeps its verified copy and its leftover for the swap and the next start.
    kept.insert(ToLowerWide(NewPatcherPath()));
    kept.insert(ToLowerWide(JoinPath(temp_dir, FileNamePart(exe_path) + L".old")));
    int deleted = 0;
    do {
        if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
        if (!IsTempDownloadName(found.cFileName)) continue;
        const std::wstring path = JoinPath(temp_dir, found.cFileName);
        if (kept.count(ToLowerWide(path))) continue;
        if (DeleteFileW(path.c_str())) ++deleted;
    } while (FindNextFileW(find.get(), &found));
    if (deleted >= 1) Log(L"temp: %d gecici indirme dosyasi silindi", deleted);
}

}  // namespace qn
