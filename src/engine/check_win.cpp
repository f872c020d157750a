// The check phase: which listed files differ from the game folder, by size and CRC-32, with the check cache
// sparing the reads of files whose size and time have not changed.
#include "engine/engine.h"

#include <memory>
#include <new>
#include <optional>

#include "app/log.h"
#include "base/crc32.h"
#include "base/crypto.h"
#include "base/format.h"
#include "base/text.h"

namespace qn {
namespace {

constexpr DWORD kHashBlockBytes = 1048576;
constexpr DWORD kProgressRefreshMs = 100;
constexpr uint64_t kCacheFileLimitBytes = 67108864;
constexpr int kMaxHashThreads = 2;

uint64_t FileTimeValue(const FILETIME& time) {
    return (static_cast<uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

uint64_t FileSizeValue(const WIN32_FILE_ATTRIBUTE_DATA& data) {
    return (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

// One work entry: true when it must be downloaded. Reads the file only when the cache cannot vouch for it.
// With a key the SHA-256 counts too, hashed on the same read as the CRC-32: a file that an unsigned update
// once placed may have been made to pass the CRC. A cache entry without a SHA-256 (written by a patcher
// without a key, or an older one) does not vouch for it, so such a file is read once more.
bool EntryNeedsDownload(UpdateEngine* engine, const FileEntry& entry, uint8_t* buffer) {
    const bool strong = engine->SignedUpdates() && entry.sha256_known;
    const std::wstring full = JoinPath(engine->game_dir, entry.path);
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExW(full.c_str(), GetFileExInfoStandard, &data) ||
        (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) || FileSizeValue(data) != entry.size) {
        Lock lock(engine->state_lock);
        engine->hashed_bytes += entry.size;
        return true;
    }
    const uint64_t size = FileSizeValue(data);
    const uint64_t last_write = FileTimeValue(data.ftLastWriteTime);
    bool hit = false;
    CheckCacheEntry cached;
    {
        Lock lock(engine->state_lock);
        auto found = engine->check_cache.find(ToLowerWide(entry.path));
        if (found != engine->check_cache.end() && found->second.size == size && found->second.last_write == last_write &&
            (!strong || found->second.sha256_known)) {
            hit = true;
            cached = found->second;
            engine->hashed_bytes += size;
        }
        engine->detail_text = entry.path;
        ++engine->revision;
    }
    if (hit) return cached.crc32 != entry.crc32 || (strong && cached.sha256 != entry.sha256);
    if (!buffer) return true;

    UniqueHandle file(CreateFileW(full.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                  nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    if (!file) return true;
    std::optional<Sha256> sha256;
    if (strong) sha256.emplace();
    uint32_t state = 0xFFFFFFFFu;
    for (;;) {
        if (engine->IsCancelled()) return true;
        DWORD got = 0;
        if (!ReadFile(file.get(), buffer, kHashBlockBytes, &got, nullptr)) return true;
        if (got == 0) break;
        Crc32Update(&state, buffer, got);
        if (sha256) sha256->Update(buffer, got);
        Lock lock(engine->state_lock);
        engine->hashed_bytes += got;
    }
    file.reset();
    const uint32_t crc = ~state;
    if (!strong) {
        engine->RememberFile(entry, full, crc);
        return crc != entry.crc32;
    }
    Sha256Digest digest;
    if (!sha256->Finish(&digest)) return true;
    engine->RememberFile(entry, full, crc, &digest);
    if (crc == entry.crc32 && digest != entry.sha256)
        Log(L"Yerel dosya SHA-256 uyusmuyor (CRC-32 uyuyor): %ls", entry.path.c_str());
    return crc != entry.crc32 || digest != entry.sha256;
}

}  // namespace

std::wstring UpdateEngine::CheckCachePath() const { return JoinPath(temp_dir, L"Quenlor.cache"); }

bool UpdateEngine::CheckFiles(const std::vector<FileEntry>& merged, std::vector<FileEntry>* download,
                              FileEntry* patcher, bool* patcher_needs_update) {
    SetPhase(EnginePhase::Checking, Text("RILVANE_STATE_CHECKING"));
    download->clear();
    *patcher_needs_update = false;

    std::vector<FileEntry> work;
    work.reserve(merged.size());
    const std::wstring own_key = ToLowerWide(own_exe_name);
    for (const FileEntry& entry : merged) {
        if (own_key.empty() || ToLowerWide(entry.path) != own_key) {
            work.push_back(entry);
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

    std::vector<uint8_t> flags(work.size(), 1);
    uint64_t total = 0;
    for (const FileEntry& entry : work) total += entry.size;
    {
        Lock lock(state_lock);
        hashed_bytes = 0;
    }
    hash_total = total;
    hash_next.store(0);
    hash_list = &work;
    hash_flags = flags.data();

    const int wanted = work.size() <= 1 ? 1 : kMaxHashThreads;
    HANDLE threads[kMaxHashThreads];
    DWORD started = 0;
    for (int t = 0; t < wanted; ++t) {
        HANDLE h = CreateThread(nullptr, 0, HashWorker, this, 0, nullptr);
        if (h) threads[started++] = h;
    }
    std::vector<UniqueHandle> owners;
    for (DWORD t = 0; t < started; ++t) owners.emplace_back(threads[t]);
    // Without a thread of its own the check still has to happen; do it here, without progress refreshes.
    if (started == 0) HashWorker(this);

    for (;;) {
        const DWORD wait = started ? WaitForMultipleObjects(started, threads, TRUE, kProgressRefreshMs) : WAIT_OBJECT_0;
        {
            Lock lock(state_lock);
            total_progress = hash_total == 0 ? 1.0f : static_cast<float>(static_cast<double>(hashed_bytes) / hash_total);
            file_progress = total_progress;
            ++revision;
        }
        if (wait != WAIT_TIMEOUT) break;
    }
    owners.clear();
    hash_list = nullptr;
    hash_flags = nullptr;
    if (IsCancelled()) return false;

    uint64_t download_bytes = 0;
    for (size_t i = 0; i < work.size(); ++i) {
        if (!flags[i]) continue;
        download_bytes += work[i].size;
        download->push_back(work[i]);
    }
    Log(L"Kontrol: %u dosyadan %u tanesi guncellenecek (%ls)%ls", static_cast<unsigned>(work.size()),
        static_cast<unsigned>(download->size()), FormatSize(download_bytes).c_str(),
        *patcher_needs_update ? L" + patcher" : L"");
    return true;
}

DWORD WINAPI UpdateEngine::HashWorker(void* parameter) {
    auto* engine = static_cast<UpdateEngine*>(parameter);
    // Without a buffer nothing can be hashed; every file it takes then counts as needing a download.
    std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[kHashBlockBytes]);
    const int32_t count = static_cast<int32_t>(engine->hash_list->size());
    for (;;) {
        const int32_t i = engine->hash_next.fetch_add(1);
        if (i >= count || engine->IsCancelled()) break;
        engine->hash_flags[i] = EntryNeedsDownload(engine, (*engine->hash_list)[i], buffer.get()) ? 1 : 0;
    }
    return 0;
}

void UpdateEngine::RememberFile(const FileEntry& entry, const std::wstring& full_path, uint32_t crc32,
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
    const std::wstring key = ToLowerWide(entry.path);
    Lock lock(state_lock);
    check_cache[key] = cached;
}

void UpdateEngine::LoadCheckCache() {
    std::vector<uint8_t> bytes;
    CheckCache loaded;
    std::wstring run_path;
    if (ReadWholeFile(CheckCachePath(), &bytes, kCacheFileLimitBytes)) ParseCheckCacheText(bytes, &loaded, &run_path);
    Lock lock(state_lock);
    check_cache.swap(loaded);
    if (!run_path.empty()) remembered_run_path = run_path;
}

void UpdateEngine::SaveCheckCache() {
    std::string text;
    {
        Lock lock(state_lock);
        text = FormatCheckCacheText(check_cache, remembered_run_path);
    }
    // A cache that cannot be written only costs the next run some reading.
    WriteFileAtomic(CheckCachePath(), text.data(), text.size());
}

}  // namespace qn
