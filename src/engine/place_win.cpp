// Finishing a downloaded job: decode the part file into the out file, verify CRC and size against the list,
// move the result over the game file (waiting while it is in use) and clean up.
#include "engine/core.h"

#include <optional>

#include "base/crypto.h"
#include "base/format.h"
#include "base/log.h"
#include "base/text.h"
#include "lz/lz_file.h"

namespace qn {
namespace {

constexpr DWORD kReplaceableAttributes = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;

bool DecodeCancelled(void* core) { return static_cast<EngineCore*>(core)->IsCancelled(); }

bool IsInUseError(DWORD code) {
    return code == ERROR_ACCESS_DENIED || code == ERROR_SHARING_VIOLATION || code == ERROR_LOCK_VIOLATION ||
           code == ERROR_USER_MAPPED_FILE;
}

// The size a ".lz" file declares in its first four bytes (little-endian); false when they cannot be read.
bool ReadDeclaredSize(const std::wstring& path, uint32_t* declared) {
    UniqueHandle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr));
    uint8_t header[4] = {};
    DWORD read = 0;
    if (!file || !ReadFile(file.get(), header, sizeof(header), &read, nullptr) || read != sizeof(header)) return false;
    *declared = header[0] | (header[1] << 8) | (header[2] << 16) | (static_cast<uint32_t>(header[3]) << 24);
    return true;
}

}  // namespace

void EngineCore::FinishJob(int job) {
    downloads.BeginWriting(job);
    status.Touch();
    const JobInfo j = downloads.Job(job);
    // A missing folder shows up as a placement error with its path.
    CreateDirectories(ParentPath(j.target_path));
    if (j.delta) {
        FinishDeltaJob(job, j);
        return;
    }
    // With a key every listed file carries its SHA-256 (the list was refused otherwise).
    const bool check_sha256 = SignedUpdates() && j.sha256_known;

    FileReader reader;
    if (!reader.Open(j.part_path)) {
        ScheduleRedownload(job, Text("FAILED_DOWNLOAD_FILE") + L"\n" + j.path);
        return;
    }
    // A stream that declares another size than the list's cannot give the listed file: refuse it before
    // anything is decoded, so a small file's bogus stream never fills the disk.
    uint32_t declared = 0;
    if (ReadDeclaredSize(j.part_path, &declared) && declared != j.size) {
        reader.Close();
        Log(L"LZ dosyasinin boyutu listedekinden farkli: %ls liste %llu, dosya %u", j.path.c_str(),
            static_cast<unsigned long long>(j.size), declared);
        ScheduleRedownload(job, Text("ERROR_LZO_DECOMPRESS") + L"\n" + j.path +
                                    L": LZ dosyasının bildirdiği boyut listedekinden farklı.");
        return;
    }
    FileWriter writer;
    unsigned long create_error = 0;
    if (!writer.Create(j.out_path, &create_error)) {
        downloads.FailJob(job, Text("FAILED_CREATE_FILE") + L"\n" + j.out_path + L"\n" + Win32ErrorText(create_error));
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
        // Fetching again cannot help a disk that refuses the data; anything else the decoder met is bad data.
        if (!closed || result.failure == LzFailure::WriteRefused)
            downloads.FailJob(job, Text("FAILED_WRITE_FILE") + L"\n" + j.path);
        else
            ScheduleRedownload(job, Text("ERROR_LZO_DECOMPRESS") + L"\n" + j.path + L": " + result.message);
        return;
    }
    if (result.crc != j.crc32 || result.outputSize != j.size) {
        DeleteFileW(j.out_path.c_str());
        Log(L"CRC uyusmadi: %ls beklenen %08x/%llu gelen %08x/%llu", j.path.c_str(), j.crc32,
            static_cast<unsigned long long>(j.size), result.crc, static_cast<unsigned long long>(result.outputSize));
        ScheduleRedownload(job, settings.locale.Format("QN_CRC_MISMATCH", {j.path}));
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
        ScheduleRedownload(job, settings.locale.Format("QN_HASH_MISMATCH", {j.path}));
        return;
    }
    PlaceVerifiedJob(job, j, digest, check_sha256);
}

void EngineCore::PlaceVerifiedJob(int job, const JobInfo& j, const Sha256Digest& digest, bool check_sha256) {
    // Only a verified file replaces the game file: a half-written or wrong file is worse than an old one.
    std::wstring error;
    if (!PlaceFile(j.out_path, j.target_path, j.path, &error)) {
        DeleteFileW(j.out_path.c_str());
        downloads.FailJob(job, error);
        return;
    }
    if (!DeleteFileW(j.part_path.c_str())) {
        const DWORD code = GetLastError();
        Log(L"Uyari: gecici dosya silinemedi: %ls (%u)", j.part_path.c_str(), static_cast<unsigned>(code));
    }
    DeleteFileW(j.state_path.c_str());
    if (j.delta) DeleteFileW(DeltaMarkerPath(j.path).c_str());
    if (j.is_patcher) {
        Lock lock(state_lock);
        new_patcher_crc = j.crc32;
        new_patcher_crc_known = true;
        new_patcher_sha256 = digest;
        new_patcher_sha256_known = check_sha256;
    } else {
        RememberFile(j.path, j.target_path, j.crc32, check_sha256 ? &digest : nullptr);
    }
    downloads.JobDone(job);
    status.Touch();
    Log(L"Guncellendi: %ls (%ls)", j.path.c_str(), FormatSize(j.size).c_str());
}

bool EngineCore::PlaceFile(const std::wstring& source, const std::wstring& target, const std::wstring& relative_path,
                           std::wstring* error) {
    const DWORD attributes = GetFileAttributesW(target.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & kReplaceableAttributes))
        SetFileAttributesW(target.c_str(), FILE_ATTRIBUTE_NORMAL);

    bool logged = false;
    DWORD failure = 0;
    const InUseWaitResult placed = WaitWhileInUse([&] {
        InUseAttempt attempt;
        if (MoveFileExW(source.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_COPY_ALLOWED))
            return attempt;
        const DWORD code = GetLastError();
        if (!IsInUseError(code)) {
            failure = code;
            attempt.result = InUseAttempt::Result::Failed;
            return attempt;
        }
        if (!logged) Log(L"Dosya kullanimda, bekleniyor: %ls (%u)", relative_path.c_str(), static_cast<unsigned>(code));
        logged = true;
        attempt.result = InUseAttempt::Result::InUse;
        attempt.locked_paths = {target, source};
        attempt.names = {relative_path};
        return attempt;
    });
    switch (placed) {
        case InUseWaitResult::Done:
            return true;
        case InUseWaitResult::Failed:
            *error = Text("FAILED_WRITE_FILE") + L"\n" + relative_path + L": " + Win32ErrorText(failure);
            return false;
        case InUseWaitResult::Stopped:
            break;
    }
    *error = IsCancelled() ? std::wstring(L"İptal edildi") : Text("QN_INUSE_STOPPED") + L"\n" + relative_path;
    return false;
}

}  // namespace qn
