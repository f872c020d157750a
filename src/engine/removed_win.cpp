// Removing the files a release dropped, after the update succeeded.
#include "engine/removed.h"

#include <windows.h>

#include <vector>

#include "base/crc32.h"
#include "base/crypto.h"
#include "base/format.h"
#include "base/handles.h"
#include "base/log.h"
#include "base/text.h"

namespace qn {
namespace {

// Read block size for hashing, 1 MiB; RemoveDroppedFiles allocates one buffer of this size and
// reuses it for every file, so each callback from Crc32OfOpenFile sees at most this many bytes.
constexpr uint32_t kHashBlockBytes = 1 << 20;

// Missing adds to neither count in the summary, Kept covers every refusal or failure, and Removed
// is returned only after the delete disposition was set.
enum class Outcome { Missing, Removed, Kept };

// Whether every folder between `game_dir` and the file is a real folder, not a link to somewhere else: a
// removal must never reach outside the game folder.
bool FoldersAreReal(const std::wstring& game_dir, const std::wstring& relative_path, bool* missing) {
    std::wstring folder = game_dir;
    size_t start = 0;
    // Checks each folder prefix, not the last part: for "pack\\sub\\a.vrk" it tests game_dir\pack,
    // then game_dir\pack\sub. A path with no backslash skips the loop and passes.
    for (size_t slash = relative_path.find(L'\\'); slash != std::wstring::npos;
         start = slash + 1, slash = relative_path.find(L'\\', start)) {
        folder = JoinPath(folder, relative_path.substr(start, slash - start));
        const DWORD attributes = GetFileAttributesW(folder.c_str());
        // A prefix that is absent or is a plain file means the file cannot exist there, so the
        // caller treats it as Missing rather than Kept.
        if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
            *missing = true;
            return false;
        }
        // A link leaves `missing` false, which the caller turns into Kept with a log line.
        if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) return false;
    }
    return true;
}

Outcome RemoveOne(const std::wstring& game_dir, const RemovedFile& file, std::vector<uint8_t>* buffer) {
    bool missing = false;
    if (!FoldersAreReal(game_dir, file.path, &missing)) {
        if (missing) return Outcome::Missing;
        Log(L"Birakildi (yolu bir baglantidan geciyor): %ls", file.path.c_str());
        return Outcome::Kept;
    }
    const std::wstring full = JoinPath(game_dir, file.path);
    // Read and deleted through one handle that lets nobody write meanwhile, so what is deleted is what was
    // compared; a link is opened as itself, never followed.
    UniqueHandle handle(CreateFileW(full.c_str(), GENERIC_READ | DELETE, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    if (!handle) {
        const DWORD code = GetLastError();
        // The file may vanish between the folder walk and the open; that still counts as Missing.
        if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) return Outcome::Missing;
        Log(L"Kaldirilamadi (%ls): %ls", Win32ErrorText(code).c_str(), file.path.c_str());
        return Outcome::Kept;
    }
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(handle.get(), &info)) {
        Log(L"Kaldirilamadi (%ls): %ls", Win32ErrorText(GetLastError()).c_str(), file.path.c_str());
        return Outcome::Kept;
    }
    // Because the open does not follow links, a link's own attributes show up here, so a link at
    // the file's name is kept.
    if (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) {
        Log(L"Birakildi (dosya degil ya da baglanti): %ls", file.path.c_str());
        return Outcome::Kept;
    }
    const uint64_t size = (static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    // A size mismatch skips the hashing; the file is kept as changed.
    bool same = size == file.size;
    if (same) {
        Sha256 sha;
        uint32_t crc = 0;
        uint64_t read = 0;
        const bool ok = Crc32OfOpenFile(handle.get(), buffer->data(), kHashBlockBytes, &crc, &read,
                                        [&](uint32_t block_bytes) {
                                            sha.Update(buffer->data(), block_bytes);
                                            return true;
                                        });
        Sha256Digest digest{};
        if (!ok || !sha.Finish(&digest)) {
            Log(L"Kaldirilamadi (okunamadi): %ls", file.path.c_str());
            return Outcome::Kept;
        }
        // All three must match the previous release's record: the byte count actually read, the
        // CRC and the SHA-256.
        same = read == file.size && crc == file.crc32 && digest == file.sha256;
    }
    if (!same) {
        Log(L"Birakildi (onceki surumdeki dosyadan farkli): %ls", file.path.c_str());
        return Outcome::Kept;
    }
    FILE_DISPOSITION_INFO disposition = {TRUE};
    // Deletion happens only when the handle closes; if setting the disposition fails, the file
    // stays and is counted as kept.
    if (!SetFileInformationByHandle(handle.get(), FileDispositionInfo, &disposition, sizeof(disposition))) {
        Log(L"Kaldirilamadi (%ls): %ls", Win32ErrorText(GetLastError()).c_str(), file.path.c_str());
        return Outcome::Kept;
    }
    handle.reset();  // the file goes with its last handle
    Log(L"Kaldirildi (yeni surumde yok): %ls", file.path.c_str());
    return Outcome::Removed;
}

}  // namespace

void RemoveDroppedFiles(const std::wstring& game_dir, const std::wstring& own_exe_name,
                        const std::vector<RemovedFile>& removed, const std::atomic<int32_t>& cancel) {
    // An empty list returns before the 1 MiB buffer is allocated.
    if (removed.empty()) return;
    std::vector<uint8_t> buffer(kHashBlockBytes);
    const std::wstring own = ToLowerWide(own_exe_name);
    unsigned removed_count = 0, kept_count = 0;
    for (const RemovedFile& file : removed) {
        // Cancel is checked before each file; files after the break are neither touched nor
        // counted.
        if (cancel.load() != 0) break;
        const std::wstring key = ToLowerWide(file.path);
        // Paths are compared lowercased, so the running executable is skipped whatever its case;
        // an empty own name skips nothing.
        if (!own.empty() && key == own) continue;
        switch (RemoveOne(game_dir, file, &buffer)) {
            case Outcome::Removed: ++removed_count; break;
            case Outcome::Kept: ++kept_count; break;
            case Outcome::Missing: break;
        }
    }
    // Nothing is logged when every listed file was already missing.
    if (removed_count || kept_count)
        LogSummary(L"Yeni surumde olmayan dosyalar: %u kaldirildi, %u birakildi", removed_count, kept_count);
}

}  // namespace qn
