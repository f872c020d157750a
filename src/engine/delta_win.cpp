// Delta downloads: a large file whose older version the player has comes from the blocks that changed.
// The block index is fetched and checked before the downloads start, the old file scanned and the plan
// made; the missing blocks come as Range requests of the block container into a fetch file cut into the
// usual segments (so they resume like any download); the new file is assembled from the old one and the
// fetched blocks and checked as a whole before it is placed like any other. Whatever goes wrong on the way
// gives the delta up for the whole .lz, with one log line saying why.
#include "engine/core.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "base/crc32.h"
#include "base/crypto.h"
#include "base/filetime.h"
#include "base/format.h"
#include "base/log.h"
#include "base/text.h"
#include "base/values.h"
#include "lz/lz.h"
#include "lz/lz_file.h"

namespace qn {
namespace {

// Missing blocks closer than this many container bytes are fetched in one request with the blocks between
// them: a request costs about as much as a few kilobytes.
constexpr uint64_t kMergeGapBytes = 16384;
// A plan that fetches more than this share of the container saves too little to be worth its requests.
constexpr double kMaxFetchShare = 0.9;
constexpr DWORD kReadBytes = 1048576;

uint64_t SizeOf(const WIN32_FILE_ATTRIBUTE_DATA& data) {
    return (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

UniqueHandle OpenShared(const std::wstring& path, DWORD flags) {
    return UniqueHandle(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, OPEN_EXISTING, flags, nullptr));
}

// Reads exactly `length` bytes; false on an error or an early end.
bool ReadExact(HANDLE file, uint8_t* buffer, size_t length) {
    size_t done = 0;
    while (done < length) {
        const DWORD want = static_cast<DWORD>(std::min<size_t>(length - done, kReadBytes));
        DWORD got = 0;
        if (!ReadFile(file, buffer + done, want, &got, nullptr) || got == 0) return false;
        done += got;
    }
    return true;
}

bool SeekTo(HANDLE file, uint64_t offset) {
    LARGE_INTEGER position;
    position.QuadPart = static_cast<LONGLONG>(offset);
    return SetFilePointerEx(file, position, nullptr, FILE_BEGIN) != 0;
}

// The sink of one Range request of the container: the bytes go to the fetch file at the handle's position.
struct RangeSink {
    EngineCore* core = nullptr;
    int job = 0;
    const DeltaJob* delta = nullptr;
    HANDLE file = nullptr;
    uint64_t wanted = 0;
    uint64_t written = 0;
    DWORD write_error = 0;
    bool overlong = false;
};

bool WriteRange(void* context, const uint8_t* data, size_t size) {
    auto* sink = static_cast<RangeSink*>(context);
    // More than was asked would run into the next run's bytes in the fetch file.
    if (size > sink->wanted - sink->written) {
        sink->overlong = true;
        size = static_cast<size_t>(sink->wanted - sink->written);
    }
    size_t done = 0;
    while (done < size) {
        DWORD wrote = 0;
        if (!WriteFile(sink->file, data + done, static_cast<DWORD>(size - done), &wrote, nullptr) || wrote == 0) {
            sink->write_error = wrote == 0 && GetLastError() == ERROR_SUCCESS ? ERROR_WRITE_FAULT : GetLastError();
            return false;
        }
        done += wrote;
    }
    sink->written += size;
    sink->core->downloads.AddReceived(sink->job, size, sink->delta);
    sink->core->Throttle(size);
    return !sink->overlong;
}

}  // namespace

std::shared_ptr<const DeltaJob> EngineCore::PrepareDelta(const FileEntry& entry) {
    if (!entry.delta_known || entry.size == 0) return nullptr;
    const std::wstring old_path = JoinPath(settings.game_dir, entry.path);
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExW(old_path.c_str(), GetFileExInfoStandard, &data) ||
        (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) || SizeOf(data) == 0)
        return nullptr;
    auto delta = std::make_shared<DeltaJob>();
    delta->old_path = old_path;
    delta->old_size = SizeOf(data);
    delta->old_write_time = FileTimeValue(data.ftLastWriteTime);
    delta->token_hex = HexText(entry.delta.data(), entry.delta.size());
    const std::wstring query = L"v=" + Utf8ToWide(FormatHex32(entry.crc32));
    const std::wstring source = entry.source_url ? *entry.source_url : std::wstring();
    const std::wstring base = UrlJoin(source, Utf8ToWide(entry.url_path));
    delta->container_url = UrlAddQuery(base + L".qnb", query);
    const auto give_up = [&](const std::wstring& why) -> std::shared_ptr<const DeltaJob> {
        if (!IsCancelled()) Log(L"Delta: %ls: %ls; tam dosya indiriliyor", entry.path.c_str(), why.c_str());
        return nullptr;
    };

    status.SetDetail(settings.locale.Format("QN_DELTA_SCANNING", {entry.path}));
    // From the source, else from the first of its mirrors that has it, as the list came: a source that is
    // down must not turn every delta into a whole download.
    std::vector<std::wstring> bases = {source};
    {
        Lock lock(state_lock);
        const auto found = config.mirrors.find(source);
        if (found != config.mirrors.end()) bases.insert(bases.end(), found->second.begin(), found->second.end());
    }
    std::vector<uint8_t> bytes;
    std::wstring error;
    bool fetched = false;
    for (const std::wstring& mirror : bases) {
        const std::wstring url = UrlAddQuery(UrlJoin(mirror, Utf8ToWide(entry.url_path) + L".qnd"), query);
        fetched = FetchWithRetry(url, &bytes, &error, kDeltaIndexMaxBytes);
        if (fetched || IsCancelled()) break;
    }
    if (!fetched) return give_up(L"blok dizini alinamadi (" + error + L")");
    delta->index_bytes = bytes.size();
    Sha256Digest digest{};
    if (!Sha256Of(bytes.data(), bytes.size(), &digest)) return give_up(L"SHA-256 hesaplanamadi");
    if (digest != entry.delta) return give_up(L"blok dizininin SHA-256 degeri listedekinden farkli");
    if (!ParseDeltaIndex(bytes.data(), bytes.size(), &delta->index, &error))
        return give_up(L"blok dizini gecersiz (" + error + L")");
    std::vector<uint8_t>().swap(bytes);
    if (delta->index.file_bytes != entry.size) return give_up(L"blok dizinindeki boyut listedekinden farkli");
    if (entry.sha256_known && delta->index.file_sha256 != entry.sha256)
        return give_up(L"blok dizinindeki SHA-256 listedekinden farkli");

    UniqueHandle old_file = OpenShared(old_path, FILE_FLAG_SEQUENTIAL_SCAN);
    if (!old_file) return give_up(L"eski dosya okunamiyor (" + Win32ErrorText(GetLastError()) + L")");
    const DeltaRead read = [this, &old_file](uint8_t* buffer, size_t capacity, size_t* got) {
        if (IsCancelled()) return false;
        DWORD read_bytes = 0;
        if (!ReadFile(old_file.get(), buffer, static_cast<DWORD>(std::min<size_t>(capacity, kReadBytes)), &read_bytes,
                      nullptr))
            return false;
        *got = read_bytes;
        return true;
    };
    const DeltaStrongHash strong = [](const uint8_t* block, size_t length, uint8_t prefix[8]) {
        Sha256Digest block_digest{};
        if (!Sha256Of(block, length, &block_digest)) return false;
        std::copy(block_digest.begin(), block_digest.begin() + 8, prefix);
        return true;
    };
    const double scan_start = SteadyMs();
    std::vector<uint64_t> found;
    DeltaScanStats stats;
    const bool scanned = ScanDeltaSource(delta->index, read, strong, &found, &stats, &error);
    old_file.reset();
    if (IsCancelled()) return nullptr;
    if (!scanned) return give_up(L"eski dosya taranamadi (" + error + L")");
    delta->scan_ms = SteadyMs() - scan_start;
    BuildDeltaPlan(delta->index, found, kMergeGapBytes, &delta->plan);
    std::vector<uint64_t>().swap(found);
    if (static_cast<double>(delta->plan.fetch_bytes) > kMaxFetchShare * static_cast<double>(delta->index.container_bytes))
        return give_up(L"eski dosyada yeniden kullanilacak blok az (" + FormatSize(delta->plan.reused_bytes) + L")");
    delta->fetch_starts = DeltaFetchStarts(delta->plan);
    Log(L"Delta: %ls: %llu/%llu blok eski dosyada, %ls indirilecek (%u aralik), tarama %.0f ms (%ls)",
        entry.path.c_str(), static_cast<unsigned long long>(stats.matched_blocks),
        static_cast<unsigned long long>(delta->index.blocks.size()), FormatSize(delta->plan.fetch_bytes).c_str(),
        static_cast<unsigned>(delta->plan.fetches.size()), delta->scan_ms, FormatSize(delta->old_size).c_str());
    return delta;
}

bool EngineCore::FetchDeltaSegment(const TransferTask& task, const JobInfo& job, std::wstring* error, bool* finished,
                                   bool* no_fault) {
    *finished = false;
    *no_fault = false;
    const DeltaJob* delta = job.delta.get();
    const uint64_t first = static_cast<uint64_t>(task.segment) * static_cast<uint64_t>(job.segment_size);
    const uint64_t end = std::min(first + static_cast<uint64_t>(job.segment_size), static_cast<uint64_t>(job.download_size));
    const std::vector<DeltaRange> ranges = DeltaRangesFor(delta->plan, delta->fetch_starts, first, end);

    UniqueHandle file(CreateFileW(job.part_path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                  OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) {
        *error = Text("FAILED_CREATE_FILE") + L" " + Win32ErrorText(GetLastError());
        return false;
    }
    downloads.BeginSegment(task.job);
    uint64_t segment_written = 0;
    for (const DeltaRange& range : ranges) {
        if (!SeekTo(file.get(), range.file_offset)) {
            downloads.Rollback(task.job, segment_written);
            *error = Text("FAILED_WRITE_FILE") + L" " + Win32ErrorText(GetLastError());
            return false;
        }
        RangeSink sink;
        sink.core = this;
        sink.job = task.job;
        sink.delta = delta;
        sink.file = file.get();
        sink.wanted = range.length;
        HttpResult result;
        const int mirror = mirrors.Acquire(job.source_url, GetTickCount64());
        const bool ok = HttpGet(http, mirrors.Address(job.source_url, mirror, delta->container_url),
                                static_cast<int64_t>(range.container_offset),
                                static_cast<int64_t>(range.container_offset + range.length - 1), &result, WriteRange,
                                &sink, &transfer_stop, true);
        mirrors.Release(job.source_url, mirror);
        segment_written += sink.written;
        if (ok && !sink.overlong && result.status == 206 && result.hasRange &&
            result.rangeFirst == range.container_offset && result.rangeTotal == delta->index.container_bytes &&
            sink.written == range.length)
            continue;

        downloads.Rollback(task.job, segment_written);
        if (sink.write_error) {
            *error = WriteErrorText(settings.locale, sink.write_error);
            return false;
        }
        if (result.cancelled || IsCancelled()) {
            *error = result.message;
            *no_fault = StoppedByPause(result);
            return false;
        }
        // An answer that is not the asked part of this container: a server that ignores ranges (200, which
        // would be the whole container), a missing or refused container, or another container than the
        // index describes. The whole file is the way on; a broken connection or a server error is retried.
        const bool wrong_answer = (ok && !sink.overlong) || result.status == 200 || result.status == 416 ||
                                  (result.status >= 400 && result.status < 500) ||
                                  (result.status == 206 && result.hasRange &&
                                   result.rangeTotal != delta->index.container_bytes);
        if (wrong_answer || sink.overlong) {
            const std::wstring why =
                result.status == 200 ? std::wstring(L"sunucu aralik isteklerini desteklemiyor (HTTP 200)")
                : sink.overlong      ? std::wstring(L"aralik yaniti istenenden uzun")
                                     : L"blok deposu alinamadi (HTTP " + std::to_wstring(result.status) +
                                           (result.message.empty() ? L")" : L": " + result.message + L")");
            FallBackFromDelta(task.job, delta, why);
            return true;
        }
        *error = Text("FAILED_DOWNLOAD_FILE") + L"\n" + job.path + L": " + result.message;
        *no_fault = SetMirrorAside(job, mirror, result, false);
        return false;
    }
    file.reset();
    *finished = downloads.SegmentArrived(task.job, task.segment, delta);
    return true;
}

void EngineCore::FinishDeltaJob(int job, const JobInfo& j) {
    const DeltaJob& delta = *j.delta;
    const DeltaIndex& index = delta.index;
    const DeltaPlan& plan = delta.plan;
    const auto give_up = [&](const std::wstring& why) {
        DeleteFileW(j.out_path.c_str());
        FallBackFromDelta(job, &delta, why);
    };

    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExW(delta.old_path.c_str(), GetFileExInfoStandard, &data) || SizeOf(data) != delta.old_size ||
        FileTimeValue(data.ftLastWriteTime) != delta.old_write_time)
        return give_up(L"eski dosya tarandiktan sonra degisti");
    UniqueHandle old_file = OpenShared(delta.old_path, FILE_ATTRIBUTE_NORMAL);
    if (!old_file) return give_up(L"eski dosya okunamiyor (" + Win32ErrorText(GetLastError()) + L")");
    FileReader fetched;
    if (plan.fetch_bytes > 0 && !fetched.Open(j.part_path)) return give_up(L"indirilen bloklar okunamiyor");
    FileWriter writer;
    unsigned long create_error = 0;
    if (!writer.Create(j.out_path, &create_error)) {
        downloads.FailJob(job, Text("FAILED_CREATE_FILE") + L"\n" + j.out_path + L"\n" + Win32ErrorText(create_error));
        return;
    }

    // The whole result is checked on the way out, before it is placed: CRC-32 and size against the list like
    // any download, and with a key its SHA-256 too. Each fetched block is checked on its own besides.
    const bool check_sha256 = SignedUpdates() && j.sha256_known;
    Sha256 sha256;
    uint32_t crc_state = 0xFFFFFFFFu;
    uint64_t written = 0;
    bool write_failed = false;
    const auto emit = [&](const uint8_t* bytes, size_t length) {
        Crc32Update(&crc_state, bytes, length);
        if (check_sha256) sha256.Update(bytes, length);
        written += length;
        if (!writer.Write(bytes, length)) write_failed = true;
        return !write_failed;
    };
    std::vector<uint8_t> buffer(std::max<size_t>(kReadBytes, DeltaMaxStoredBytes(index.block_bytes)));
    std::vector<uint8_t> block;
    std::wstring why;
    size_t copy = 0;
    size_t fetch = 0;
    uint64_t new_offset = 0;
    while (why.empty() && !write_failed && new_offset < index.file_bytes) {
        if (IsCancelled()) break;
        if (copy < plan.copies.size() && plan.copies[copy].new_offset == new_offset) {
            const DeltaCopy& run = plan.copies[copy++];
            if (!SeekTo(old_file.get(), run.old_offset)) {
                why = L"eski dosya okunamiyor";
                break;
            }
            for (uint64_t left = run.length; left > 0 && why.empty() && !write_failed;) {
                const size_t piece = static_cast<size_t>(std::min<uint64_t>(left, kReadBytes));
                if (!ReadExact(old_file.get(), buffer.data(), piece)) {
                    why = L"eski dosya okunamiyor";
                    break;
                }
                emit(buffer.data(), piece);
                left -= piece;
                if (IsCancelled()) break;
            }
            new_offset += run.length;
            continue;
        }
        if (fetch >= plan.fetches.size() ||
            static_cast<uint64_t>(plan.fetches[fetch].first_block) * index.block_bytes != new_offset) {
            why = L"plan dosyayi kapsamiyor";
            break;
        }
        const DeltaFetch& run = plan.fetches[fetch++];
        for (uint32_t b = run.first_block; b < run.first_block + run.block_count && why.empty() && !write_failed; ++b) {
            const DeltaBlock& record = index.blocks[b];
            const uint32_t length = index.BlockLength(b);
            if (fetched.Read(buffer.data(), record.stored_bytes) != record.stored_bytes) {
                why = L"indirilen bloklar eksik";
                break;
            }
            // The stored block declares its length first: a wrong one is refused before anything is decoded.
            const uint32_t declared = static_cast<uint32_t>(buffer[0]) | static_cast<uint32_t>(buffer[1]) << 8 |
                                      static_cast<uint32_t>(buffer[2]) << 16 | static_cast<uint32_t>(buffer[3]) << 24;
            if (declared != length) {
                why = L"blok " + std::to_wstring(b) + L" dizindekiyle uyusmuyor (boyut)";
                break;
            }
            std::wstring message;
            if (!LzDecodeMemory(buffer.data(), record.stored_bytes, &block, &message) || block.size() != length) {
                why = L"blok " + std::to_wstring(b) + L" acilamadi" + (message.empty() ? L"" : L" (" + message + L")");
                break;
            }
            Sha256Digest block_digest{};
            if (Crc32(block.data(), block.size()) != record.crc32 || !Sha256Of(block.data(), block.size(), &block_digest) ||
                !std::equal(record.strong, record.strong + 8, block_digest.begin())) {
                why = L"blok " + std::to_wstring(b) + L" dizindekiyle uyusmuyor";
                break;
            }
            emit(block.data(), block.size());
            new_offset += length;
        }
    }
    fetched.Close();
    old_file.reset();
    // A file that may be placed stays open (no sharing) until it is renamed through that handle.
    const bool unusable = !why.empty() || write_failed || IsCancelled();
    const bool closed = unusable ? writer.Close() : writer.Flush();
    if (IsCancelled()) {
        writer.Close();
        DeleteFileW(j.out_path.c_str());
        return;
    }
    if (write_failed || !closed) {
        writer.Close();
        DeleteFileW(j.out_path.c_str());
        downloads.FailJob(job, Text("FAILED_WRITE_FILE") + L"\n" + j.path);
        return;
    }
    if (!why.empty()) return give_up(why);
    const uint32_t crc = crc_state ^ 0xFFFFFFFFu;
    Sha256Digest digest{};
    const bool sha256_bad = check_sha256 && (!sha256.Finish(&digest) || digest != j.sha256);
    if (crc != j.crc32 || written != j.size || sha256_bad) writer.Close();
    if (crc != j.crc32 || written != j.size) {
        Log(L"CRC uyusmadi: %ls beklenen %08x/%llu gelen %08x/%llu", j.path.c_str(), j.crc32,
            static_cast<unsigned long long>(j.size), crc, static_cast<unsigned long long>(written));
        return give_up(L"birlestirilen dosyanin CRC-32 degeri listedekinden farkli");
    }
    if (sha256_bad) return give_up(L"birlestirilen dosyanin SHA-256 degeri listedekinden farkli");

    Log(L"Delta: %ls: %ls eski dosyadan, %ls indirildi (%u aralik, blok dizini %ls, tarama %.0f ms)", j.path.c_str(),
        FormatSize(plan.reused_bytes).c_str(), FormatSize(plan.fetch_bytes).c_str(),
        static_cast<unsigned>(plan.fetches.size()), FormatSize(delta.index_bytes).c_str(), delta.scan_ms);
    PlaceVerifiedJob(job, j, digest, check_sha256, false, writer.Release());
}

void EngineCore::FallBackFromDelta(int job, const DeltaJob* delta, const std::wstring& why) {
    const JobInfo info = downloads.Job(job);
    const std::wstring base = TempBasePath(info.path);
    if (!downloads.FallBack(job, delta)) return;
    Log(L"Delta: %ls: %ls; tam dosya indiriliyor", info.path.c_str(), why.c_str());
    // Requests of the delta still running may hold the fetch file open; the phase's end deletes what stays.
    DeleteFileW(info.part_path.c_str());
    DeleteFileW(info.state_path.c_str());
    DeleteFileW(DeltaMarkerPath(info.path).c_str());
    DeleteFileW((base + L".part").c_str());
    DeleteFileW((base + L".state").c_str());
}

}  // namespace qn
