// The disk-space test before the download phase: measures what is on the drive and asks the window while
// the update does not fit.
#include "engine/core.h"

#include "base/format.h"
#include "base/log.h"
#include "base/text.h"
#include "engine/diskspace.h"

namespace qn {
namespace {

constexpr DWORD kDiskSliceMs = 100;
constexpr int32_t kDiskCancel = 0;
constexpr int32_t kDiskRetry = 1;

// The size of the file at `path`; 0 when there is none (or it is a folder).
uint64_t FileSizeOrZero(const std::wstring& path) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data) ||
        (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
        return 0;
    return (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

// The drive as a player knows it ("C:"), or the mount point that holds the folder.
std::wstring DriveOf(const std::wstring& folder) {
    wchar_t volume[MAX_PATH + 1] = {};
    if (!GetVolumePathNameW(folder.c_str(), volume, MAX_PATH)) return folder;
    std::wstring drive = volume;
    if (drive.size() == 3 && drive[1] == L':' && drive[2] == L'\\') drive.resize(2);
    return drive;
}

}  // namespace

bool EngineCore::EnsureDiskSpace(const std::vector<FileEntry>& download, const FileEntry* patcher) {
    const std::wstring& game_dir = settings.game_dir;
    const std::wstring drive = DriveOf(game_dir);
    for (;;) {
        // Measured afresh each time: the player may have made room, or another program taken it.
        std::vector<DiskFile> files;
        files.reserve(download.size() + 1);
        for (const FileEntry& entry : download) {
            DiskFile file;
            file.size = entry.size;
            file.old_size = FileSizeOrZero(JoinPath(game_dir, entry.path));
            file.part_bytes = FileSizeOrZero(TempBasePath(entry.path) + L".part");
            files.push_back(file);
        }
        // The patcher's new copy goes beside the running one and replaces nothing in the folder.
        if (patcher) files.push_back({patcher->size, 0, FileSizeOrZero(TempBasePath(patcher->path) + L".part")});
        const DiskNeed need = DiskSpaceNeeded(files, connections);

        ULARGE_INTEGER free_bytes{};
        if (!GetDiskFreeSpaceExW(game_dir.c_str(), &free_bytes, nullptr, nullptr)) {
            const DWORD code = GetLastError();
            // Without a figure the download goes on; a full disk then fails it with its own message.
            Log(L"Uyari: bos disk alani okunamadi (%u): %ls", static_cast<unsigned>(code), game_dir.c_str());
            return true;
        }
        const uint64_t free_now = free_bytes.QuadPart;
        if (free_now >= need.total) {
            LogSummary(L"Disk alani: %ls gereken %ls (indirme %ls, yeni dosyalar %ls, gecici kopya %ls), bos %ls",
                       drive.c_str(), FormatSize(need.total).c_str(), FormatSize(need.downloads).c_str(),
                       FormatSize(need.growth).c_str(), FormatSize(need.temporary_copies).c_str(),
                       FormatSize(free_now).c_str());
            return true;
        }
        Log(L"Uyari: disk alani yetersiz: %ls gereken %ls (%llu bayt), bos %ls (%llu bayt)", drive.c_str(),
            FormatSize(need.total).c_str(), static_cast<unsigned long long>(need.total),
            FormatSize(free_now).c_str(), static_cast<unsigned long long>(free_now));
        const std::wstring question =
            settings.locale.Format("QN_DISK_SPACE", {drive, FormatSize(need.total), FormatSize(free_now)});
        {
            Lock lock(state_lock);
            disk_question_text = question;
        }
        int32_t answer = kDiskCancel;
        // A question nobody can see is a cancel: no download starts that the disk cannot finish.
        if (disk_question.Ask(window, WM_QN_DISK_SPACE, kDiskSliceMs, kDiskCancel, cancel_requested, nullptr,
                              &answer) != Question::Outcome::Answered)
            return false;
        if (answer == kDiskRetry) {
            Log(L"Disk alani yeniden olculuyor.");
            continue;
        }
        // The player chose; the retry question after the failure would only ask again.
        status.StopByUser();
        return Fail(settings.locale.Format("QN_DISK_FULL", {FormatSize(need.total)}) + L"\n" + question);
    }
}

}  // namespace qn
