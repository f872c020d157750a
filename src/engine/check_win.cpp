// The check phase: which listed files differ from the game folder, by size and CRC-32, with the check cache
// sparing the reads of files whose size and time have not changed.
#include "engine/core.h"

#include <memory>
#include <new>
#include <optional>
#include <unordered_map>

#include "base/crc32.h"
#include "base/crypto.h"
#include "base/filetime.h"
#include "base/format.h"
#include "base/log.h"
#include "base/text.h"

namespace qn {
namespace {

constexpr DWORD kHashBlockBytes = 1048576;
constexpr uint32_t kProgressRefreshMs = 100;
constexpr uint64_t kCacheFileLimitBytes = 67108864;
constexpr int kMaxHashThreads = 2;

// A folder holding at least this many listed files is listed once instead of asked about file by file: under
// Wine every question about a file is a round trip to its server, and a game of many files sits in few
// folders.
constexpr size_t kListFolderMinFiles = 8;

// What a folder listing said about one entry's file, before the check looks at it.
struct ListedFile {
    enum class State : uint8_t { Unlisted, Missing, Present } state = State::Unlisted;
    WIN32_FILE_ATTRIBUTE_DATA data{};
};

// The work of one check, shared by its hashing threads: each takes the next entry and writes only its own
// flag.
struct CheckWork {
    EngineCore* core = nullptr;
    const std::vector<FileEntry>* entries = nullptr;
    std::vector<ListedFile> listed;  // one per entry
    std::vector<uint8_t> needs;  // one per entry, 1 = must be downloaded
    std::atomic<int32_t> next{0};
};

uint64_t FileSizeValue(const WIN32_FILE_ATTRIBUTE_DATA& data) {
    return (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

// Lists each folder of many entries once and fills `listed` (one per entry) from it. A folder that does not
// exist makes its entries missing; one that cannot be listed leaves them to be asked about one by one, and
// so does a name with '~' that the listing lacks (an 8.3 alias of a longer name). Stops early when cancelled.
// A listing shows what a file's last close left: a file that another program is writing at this moment may
// show its old size and time, as it would between two looks of its own too.
void ListFolders(EngineCore* core, const std::vector<FileEntry>& entries, std::vector<ListedFile>* listed) {
    listed->assign(entries.size(), ListedFile());
    std::unordered_map<std::wstring, std::vector<int32_t>> by_folder;  // lower-cased relative folder -> entries
    for (size_t i = 0; i < entries.size(); ++i)
        by_folder[ToLowerWide(ParentPath(entries[i].path))].push_back(static_cast<int32_t>(i));
    for (const auto& folder : by_folder) {
        if (folder.second.size() < kListFolderMinFiles) continue;
        if (core->IsCancelled()) return;
        std::unordered_map<std::wstring, int32_t> by_name;
        for (const int32_t i : folder.second) by_name.emplace(ToLowerWide(FileNamePart(entries[i].path)), i);
        const std::wstring relative = ParentPath(entries[folder.second.front()].path);
        const std::wstring& game_dir = core->settings.game_dir;
        const std::wstring full = relative.empty() ? game_dir : JoinPath(game_dir, relative);
        WIN32_FIND_DATAW found;
        FindHandle find(FindFirstFileExW(JoinPath(full, L"*").c_str(), FindExInfoBasic, &found, FindExSearchNameMatch,
                                         nullptr, FIND_FIRST_EX_LARGE_FETCH));
        if (!find) {
            const DWORD code = GetLastError();
            if (code != ERROR_PATH_NOT_FOUND && code != ERROR_FILE_NOT_FOUND) continue;
            for (const int32_t i : folder.second) (*listed)[i].state = ListedFile::State::Missing;
            continue;
        }
        do {
            const auto named = by_name.find(ToLowerWide(found.cFileName));
            if (named == by_name.end()) continue;
            ListedFile& file = (*listed)[named->second];
            file.state = ListedFile::State::Present;
            file.data.dwFileAttributes = found.dwFileAttributes;
            file.data.ftCreationTime = found.ftCreationTime;
            file.data.ftLastAccessTime = found.ftLastAccessTime;
            file.data.ftLastWriteTime = found.ftLastWriteTime;
            file.data.nFileSizeHigh = found.nFileSizeHigh;
            file.data.nFileSizeLow = found.nFileSizeLow;
        } while (FindNextFileW(find.get(), &found));
        for (const int32_t i : folder.second) {
            ListedFile& file = (*listed)[i];
            if (file.state == ListedFile::State::Unlisted && entries[i].path.find(L'~') == std::wstring::npos)
                file.state = ListedFile::State::Missing;
        }
    }
}

// One work entry: true when it must be downloaded. Reads the file only when the cache cannot vouch for it.
// With a key the SHA-256 counts too, hashed on the same read as the CRC-32: a file that an unsigned update
// once placed may have been made to pass the CRC. A cache entry without a SHA-256 (written by a patcher
// without a key, or an older one) does not vouch for it, so such a file is read once more.
bool EntryNeedsDownload(EngineCore* core, const FileEntry& entry, const ListedFile& listed, uint8_t* buffer) {
    const bool strong = core->SignedUpdates() && entry.sha256_known;
    // Joined only when the file is asked about or read: a listed folder's cache hits never need it.
    std::wstring full;
    const auto full_path = [&]() -> const std::wstring& {
        if (full.empty()) full = JoinPath(core->settings.game_dir, entry.path);
        return full;
    };
    WIN32_FILE_ATTRIBUTE_DATA data = listed.data;
    const bool present = listed.state == ListedFile::State::Unlisted
                             ? GetFileAttributesExW(full_path().c_str(), GetFileExInfoStandard, &data) != 0
                             : listed.state == ListedFile::State::Present;
    if (!present ||
        (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) || FileSizeValue(data) != entry.size) {
        core->hashed_bytes += entry.size;
        return true;
    }
    const uint64_t size = FileSizeValue(data);
    const uint64_t last_write = FileTimeValue(data.ftLastWriteTime);
    bool hit = false;
    CheckCacheEntry cached;
    // A repair believes no cache: a damaged file keeps the size and time the cache vouches for.
    if (!core->IsRepair()) {
        Lock lock(core->state_lock);
        auto found = core->check_cache.find(ToLowerWide(entry.path));
        if (found != core->check_cache.end() && found->second.size == size && found->second.last_write == last_write &&
            (!strong || found->second.sha256_known)) {
            hit = true;
            cached = found->second;
        }
    }
    if (hit) core->hashed_bytes += size;
    core->status.SetDetail(entry.path);
    if (hit) return cached.crc32 != entry.crc32 || (strong && cached.sha256 != entry.sha256);
    if (!buffer) return true;

    UniqueHandle file(CreateFileW(full_path().c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                  nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    if (!file || core->IsCancelled()) return true;
    std::optional<Sha256> sha256;
    if (strong) sha256.emplace();
    uint32_t crc = 0;
    uint64_t read = 0;
    // The SHA-256 takes each block on the same read, from the buffer the CRC was computed from.
    const auto on_block = [core, &sha256, buffer](uint32_t block_bytes) {
        if (sha256) sha256->Update(buffer, block_bytes);
        core->hashed_bytes += block_bytes;
        return !core->IsCancelled();
    };
    // A read error or a cancel leaves the file to be fetched.
    if (!Crc32OfOpenFile(file.get(), buffer, kHashBlockBytes, &crc, &read, on_block)) return true;
    file.reset();
    Sha256Digest digest{};
    if (strong && !sha256->Finish(&digest)) return true;
    // The cache may vouch only for what was read: a file written to while it was hashed (the sharing allows
    // it) has a CRC of neither version, and its new size and time would hide the change from every later
    // check. Remember the size and time from before the read, and only when they still hold.
    WIN32_FILE_ATTRIBUTE_DATA after;
    if (GetFileAttributesExW(full_path().c_str(), GetFileExInfoStandard, &after) && FileSizeValue(after) == size &&
        FileTimeValue(after.ftLastWriteTime) == last_write) {
        CheckCacheEntry remembered;
        remembered.size = size;
        remembered.last_write = last_write;
        remembered.crc32 = crc;
        remembered.sha256 = digest;
        remembered.sha256_known = strong;
        const std::wstring key = ToLowerWide(entry.path);
        Lock lock(core->state_lock);
        core->check_cache[key] = remembered;
    } else {
        Log(L"Kontrol sirasinda degisti, hatirlanmadi: %ls", entry.path.c_str());
    }
    if (!strong) return crc != entry.crc32;
    if (crc == entry.crc32 && digest != entry.sha256)
        Log(L"Yerel dosya SHA-256 uyusmuyor (CRC-32 uyuyor): %ls", entry.path.c_str());
    return crc != entry.crc32 || digest != entry.sha256;
}

void HashWorker(CheckWork* work) {
    // Without a buffer nothing can be hashed; every file it takes then counts as needing a download.
    std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[kHashBlockBytes]);
    const int32_t count = static_cast<int32_t>(work->entries->size());
    for (;;) {
        const int32_t i = work->next.fetch_add(1);
        if (i >= count || work->core->IsCancelled()) break;
        work->needs[i] = EntryNeedsDownload(work->core, (*work->entries)[i], work->listed[i], buffer.get()) ? 1 : 0;
    }
}

}  // namespace

std::wstring EngineCore::CheckCachePath() const { return JoinPath(temp_dir, L"Quenlor.cache"); }

bool EngineCore::CheckFiles(std::vector<FileEntry> merged, std::vector<FileEntry>* download,
                            FileEntry* patcher, bool* patcher_needs_update) {
    status.SetPhase(EnginePhase::Checking, Text(IsRepair() ? "QN_REPAIR_CHECKING" : "RILVANE_STATE_CHECKING"));
    download->clear();
    if (IsRepair()) {
        // Written afresh from what this check reads; entries of files no longer listed go with it.
        Lock lock(state_lock);
        check_cache.clear();
    }
    *patcher_needs_update = false;

    std::vector<FileEntry> entries;
    entries.reserve(merged.size());
    const std::wstring own_key = ToLowerWide(own_exe_name);
    // The patcher's verified copy and its leftover in the temp folder are the engine's own files (the list
    // refuses the other ones): a game file there would be deleted at every start and fetched again.
    const std::wstring new_copy = ToLowerWide(NewPatcherPath());
    const std::wstring old_copy = ToLowerWide(JoinPath(temp_dir, FileNamePart(exe_path) + L".old"));
    const std::wstring& game_dir = settings.game_dir;
    const bool dir_needs_separator = !game_dir.empty() && game_dir.back() != L'\\' && game_dir.back() != L'/';
    for (FileEntry& entry : merged) {
        // Only a path of the copies' length can name them: the others are spared the joined, lower-cased copy.
        const size_t full_length = game_dir.size() + (dir_needs_separator ? 1 : 0) + entry.path.size();
        if ((full_length == new_copy.size() || full_length == old_copy.size()) &&
            (ToLowerWide(JoinPath(game_dir, entry.path)) == new_copy ||
             ToLowerWide(JoinPath(game_dir, entry.path)) == old_copy)) {
            Log(L"Gecersiz yol atlandi (patcher'in temp klasorundeki kendi dosyasiyla cakisir): %ls", entry.path.c_str());
            continue;
        }
        if (own_key.empty() || ToLowerWide(entry.path) != own_key) {
            entries.push_back(std::move(entry));
            continue;
        }
        // The running executable cannot be replaced like a game file; the self-update takes it over.
        if (!own_exe_crc_known) {
            uint64_t size = 0;
            own_exe_crc_known = FileCrc32(exe_path, &own_exe_crc, &size);
        }
        if (own_exe_crc_known && own_exe_crc != entry.crc32) {
            *patcher = entry;
            *patcher_needs_update = true;
        }
    }
    std::vector<FileEntry>().swap(merged);  // its entries moved over: no second copy of a big list

    CheckWork work;
    work.core = this;
    work.entries = &entries;
    work.needs.assign(entries.size(), 1);
    ListFolders(this, entries, &work.listed);
    if (IsCancelled()) return false;
    uint64_t total = 0;
    for (const FileEntry& entry : entries) total += entry.size;
    hashed_bytes.store(0);

    const int wanted = entries.size() <= 1 ? 1 : kMaxHashThreads;
    {
        // Without a thread of its own the check still has to happen: the pool then runs it here, without
        // progress refreshes.
        WorkPool hashing(wanted);
        for (int t = 0; t < wanted; ++t) hashing.Post([&work] { HashWorker(&work); });
        for (;;) {
            const bool idle = hashing.WaitIdle(kProgressRefreshMs);
            status.SetCheckProgress(total == 0 ? 1.0f
                                               : static_cast<float>(static_cast<double>(hashed_bytes.load()) / total));
            if (idle) break;
        }
    }
    if (IsCancelled()) return false;

    // The entries to fetch close up in place and become `download`: a big list is never copied.
    uint64_t download_bytes = 0;
    const size_t checked = entries.size();
    size_t kept = 0;
    for (size_t i = 0; i < checked; ++i) {
        if (!work.needs[i]) continue;
        download_bytes += entries[i].size;
        if (kept != i) entries[kept] = std::move(entries[i]);
        ++kept;
    }
    entries.resize(kept);
    if (kept < checked / 2) entries.shrink_to_fit();
    download->swap(entries);
    LogSummary(L"Kontrol: %u dosyadan %u tanesi guncellenecek (%ls)%ls", static_cast<unsigned>(checked),
        static_cast<unsigned>(download->size()), FormatSize(download_bytes).c_str(),
        *patcher_needs_update ? L" + patcher" : L"");
    return true;
}

void EngineCore::RememberFile(const std::wstring& relative_path, const std::wstring& full_path, uint32_t crc32,
                              const Sha256Digest* sha256) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExW(full_path.c_str(), GetFileExInfoStandard, &data)) return;
    CheckCacheEntry cached;
    cached.size = FileSizeValue(data);
    cached.last_write = FileTimeValue(data.ftLastWriteTime);
    cached.crc32 = crc32;
    if (sha256) {
        cached.sha256 = *sha256;
        cached.sha256_known = true;
    }
    const std::wstring key = ToLowerWide(relative_path);
    Lock lock(state_lock);
    check_cache[key] = cached;
}

void EngineCore::LoadCheckCache() {
    std::vector<uint8_t> bytes;
    CheckCache loaded;
    std::wstring run_path;
    if (ReadWholeFile(CheckCachePath(), &bytes, kCacheFileLimitBytes)) ParseCheckCacheText(bytes, &loaded, &run_path);
    Lock lock(state_lock);
    check_cache.swap(loaded);
    if (!run_path.empty()) remembered_run_path = run_path;
}

void EngineCore::SaveCheckCache() {
    std::string text;
    {
        Lock lock(state_lock);
        text = FormatCheckCacheText(check_cache, remembered_run_path);
    }
    // A cache that cannot be written only costs the next run some reading.
    WriteFileAtomic(CheckCachePath(), text.data(), text.size());
}

}  // namespace qn
