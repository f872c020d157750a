// Finishing a downloaded job: decode the part file into the out file, verify CRC and size against the list,
// move the result over the game file (waiting while it is in use) and clean up.
#include "engine/engine.h"

#include <optional>

#include "app/log.h"
#include "base/crypto.h"
#include "base/format.h"
#include "base/text.h"
#include "lz/lz_file.h"
#include "skin/skin.h"

namespace qn {
namespace {

constexpr uint32_t kInUseStepMs = 500;
constexpr DWORD kReplaceableAttributes = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;

bool DecodeCancelled(void* engine) { return static_cast<UpdateEngine*>(engine)->IsCancelled(); }

bool IsInUseError(DWORD code) {
    return code == ERROR_ACCESS_DENIED || code == ERROR_SHARING_VIOLATION || code == ERROR_LOCK_VIOLATION ||
           code == ERROR_USER_MAPPED_FILE;
}

// The decoder's text for a writer that refused a block; any other failure means the data is bad.
bool IsStorageFailure(const std::wstring& message) {
    return message.find(L"yazılamadı") != std::wstring::npos || message.find(L"yazilamadi") != std::wstring::npos;
}

}  // namespace

void UpdateEngine::FinishJob(int job) {
    DownloadJob j;  // the fields this step reads; the segment flags are not needed
    {
        Lock lock(state_lock);
        DownloadJob& live = jobs[job];
        live.state = JobState::Writing;
        ++revision;
        j.path = live.path;
        j.crc32 = live.crc32;
        j.size = live.size;
        j.target_path = live.target_path;
        j.part_path = live.part_path;
        j.state_path = live.state_path;
        j.out_path = live.out_path;
        j.is_patcher = live.is_patcher;
        j.sha256 = live.sha256;
        j.sha256_known = live.sha256_known;
    }
    // With a key every listed file carries its SHA-256 (the list was refused otherwise).
    const bool check_sha256 = SignedUpdates() && j.sha256_known;
    // A missing folder shows up as a placement error with its path.
    CreateDirectories(ParentPath(j.target_path));

    FileReader reader;
    if (!reader.Open(j.part_path)) {
        ScheduleRedownload(job, Text("FAILED_DOWNLOAD_FILE") + L"\n" + j.path);
        return;
    }
    FileWriter writer;
    unsigned long create_error = 0;
    if (!writer.Create(j.out_path, &create_error)) {
        Lock lock(state_lock);
        if (!download_failed) {
            download_failed = true;
            download_error = Text("FAILED_CREATE_FILE") + L"\n" + j.out_path + L"\n" + Win32ErrorText(create_error);
        }
        jobs[job].state = JobState::Failed;
        return;
    }
    std::optional<Sha256> sha256;
    if (check_sha256) sha256.emplace();
    HashingWriter hashing(&writer, sha256 ? &*sha256 : nullptr);
    const LzResult result = LzDecode(reader, &hashing, DecodeCancelled, this);
    reader.Close();
    // The data goes to the disk before the rename makes it the game file: after a power cut a placed file must
    // not read as zeros that the check cache then vouches for.
    const bool closed = (!result.ok || IsCancelled() || writer.Flush()) && writer.Close();

    if (IsCancelled()) {
        DeleteFileW(j.out_path.c_str());
        return;
    }
    if (!result.ok || !closed) {
        DeleteFileW(j.out_path.c_str());
        if (closed && !IsStorageFailure(result.message)) {
            ScheduleRedownload(job, Text("ERROR_LZO_DECOMPRESS") + L"\n" + j.path + L": " + result.message);
            return;
        }
        // Fetching again cannot help a disk that refuses the data.
        Lock lock(state_lock);
        if (!download_failed) {
            download_failed = true;
            download_error = Text("FAILED_WRITE_FILE") + L"\n" + j.path;
        }
        jobs[job].state = JobState::Failed;
        return;
    }
    if (result.crc != j.crc32 || result.outputSize != j.size) {
        DeleteFileW(j.out_path.c_str());
        Log(L"CRC uyusmadi: %ls beklenen %08x/%llu gelen %08x/%llu", j.path.c_str(), j.crc32,
            static_cast<unsigned long long>(j.size), result.crc, static_cast<unsigned long long>(result.outputSize));
        ScheduleRedownload(job, skin.locale.Format("QN_CRC_MISMATCH", {j.path}));
        return;
    }
    Sha256Digest digest{};
    if (check_sha256 && (!sha256->Finish(&digest) || digest != j.sha256)) {
        // CRC-32 and size matched, the content did not: a file made to pass the CRC. It is fetched once more
        // (a proxy may have served it) and then refused.
        DeleteFileW(j.out_path.c_str());
        Log(L"SHA-256 uyusmadi: %ls beklenen %ls gelen %ls", j.path.c_str(),
            Utf8ToWide(HexText(j.sha256.data(), j.sha256.size())).c_str(),
            Utf8ToWide(HexText(digest.data(), digest.size())).c_str());
        ScheduleRedownload(job, skin.locale.Format("QN_HASH_MISMATCH", {j.path}));
        return;
    }

    // Only a verified file replaces the game file: a half-written or wrong file is worse than an old one.
    std::wstring error;
    if (!PlaceFile(j.out_path, j.target_path, j, &error)) {
        DeleteFileW(j.out_path.c_str());
        Lock lock(state_lock);
        if (!download_failed) {
            download_failed = true;
            download_error = error;
        }
        jobs[job].state = JobState::Failed;
        return;
    }
    if (!DeleteFileW(j.part_path.c_str())) {
        const DWORD code = GetLastError();
        Log(L"Uyari: gecici dosya silinemedi: %ls (%u)", j.part_path.c_str(), static_cast<unsigned>(code));
    }
    DeleteFileW(j.state_path.c_str());
    if (!j.is_patcher) {
        FileEntry entry;
        entry.path = j.path;
        entry.crc32 = j.crc32;
        entry.size = j.size;
        RememberFile(entry, j.target_path, j.crc32, check_sha256 ? &digest : nullptr);
    }
    {
        Lock lock(state_lock);
        jobs[job].state = JobState::Done;
        if (j.is_patcher) {
            patcher_placed = true;
            new_patcher_crc = j.crc32;
            new_patcher_crc_known = true;
            new_patcher_sha256 = digest;
            new_patcher_sha256_known = check_sha256;
        }
        ++revision;
    }
    Log(L"Guncellendi: %ls (%ls)", j.path.c_str(), FormatSize(j.size).c_str());
}

bool UpdateEngine::PlaceFile(const std::wstring& source, const std::wstring& target, const DownloadJob& job,
                             std::wstring* error) {
    const DWORD attributes = GetFileAttributesW(target.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & kReplaceableAttributes))
        SetFileAttributesW(target.c_str(), FILE_ATTRIBUTE_NORMAL);

    int step = 0;
    bool waiting = false;
    const std::vector<std::wstring> locked_paths = {target, source};
    const std::vector<std::wstring> names = {job.path};
    for (;;) {
        if (MoveFileExW(source.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_COPY_ALLOWED)) {
            if (waiting) SetStatusOverride(std::wstring());
            return true;
        }
        const DWORD code = GetLastError();
        if (!IsInUseError(code)) {
            if (waiting) SetStatusOverride(std::wstring());
            *error = Text("FAILED_WRITE_FILE") + L"\n" + job.path + L": " + Win32ErrorText(code);
            return false;
        }
        if (!waiting) {
            Log(L"Dosya kullanimda, bekleniyor: %ls (%u)", job.path.c_str(), static_cast<unsigned>(code));
            waiting = true;
        }
        SetStatusOverride(skin.locale.Format("QN_FILE_IN_USE", {job.path}));
        ++step;
        bool go_on = false;
        if (InUseWaitPolicy(step, locked_paths) == InUseStep::Ask) {
            bool retry = false;
            {
                Lock question(question_lock);
                retry = WaitForFilesInUse(locked_paths, names);
            }
            if (retry) step = 0;
            go_on = retry && !IsCancelled();
        } else {
            go_on = Pause(kInUseStepMs);
        }
        if (go_on) continue;
        SetStatusOverride(std::wstring());
        *error = IsCancelled() ? std::wstring(L"İptal edildi") : Text("QN_INUSE_STOPPED") + L"\n" + job.path;
        return false;
    }
}

}  // namespace qn
