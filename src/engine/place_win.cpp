// Finishing a downloaded job: decode the part file into the out file, verify CRC and size against the list,
// move the result over the game file (waiting while it is in use) and clean up.
#include "engine/core.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <system_error>

#include "base/crc32.h"
#include "base/crypto.h"
#include "base/format.h"
#include "base/log.h"
#include "base/text.h"
#include "lz/lz_file.h"

namespace qn {
namespace {

constexpr DWORD kReplaceableAttributes = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;
// A batch of verified files is flushed and placed when it holds this many files or bytes, or when its oldest
// file has waited this long: big enough that the flushes of many small files share the disk's commits, small
// enough that a kill loses little and a finished update waits a moment at most.
constexpr size_t kBatchFiles = 256;
constexpr uint64_t kBatchBytes = 64ull << 20;
constexpr uint64_t kBatchWaitMs = 500;
// Files waiting beyond this hold up the finishing threads (each keeps its out file open until it is placed).
constexpr size_t kMaxWaitingFiles = 2 * kBatchFiles;
// Flushes run at once on this many threads: the file system commits concurrent flushes together.
constexpr int kFlushThreads = 8;
// How many complete jobs may wait for a finishing thread, per thread, before a connection with a body in
// memory waits: each such body holds up to kMemoryBodyBytes.
constexpr size_t kFinishBacklogPerThread = 2;

uint64_t NowMs() {
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

bool DecodeCancelled(void* core) { return static_cast<EngineCore*>(core)->IsCancelled(); }

uint32_t DeclaredSize(const uint8_t* header) {
    return header[0] | (header[1] << 8) | (header[2] << 16) | (static_cast<uint32_t>(header[3]) << 24);
}

// Reads a part file that is still being written, no further than its feed says is there: it waits for the
// next segment at the end of what arrived, and reads nothing more once the pass has ended. The connections
// keep their own handles on the file, so it shares reading and writing with them.
class FeedReader : public LzReader {
public:
    explicit FeedReader(StreamFeed* feed) : feed_(feed) {}
    bool Open(const std::wstring& path) {
        file_.reset(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
        return static_cast<bool>(file_);
    }
    void Close() { file_.reset(); }
    // The size the ".lz" header declares, once its first four bytes are there.
    bool DeclaredSize(uint32_t* declared) {
        uint8_t header[4] = {};
        if (feed_->WaitBeyond(sizeof(header) - 1) < sizeof(header) || ReadAt(0, header, sizeof(header)) != 4)
            return false;
        *declared = qn::DeclaredSize(header);
        return true;
    }
    size_t Read(uint8_t* buffer, size_t capacity) override {
        const uint64_t there = feed_->WaitBeyond(position_);
        if (there <= position_) return 0;
        const size_t done = ReadAt(position_, buffer, static_cast<size_t>(std::min<uint64_t>(capacity, there - position_)));
        position_ += done;
        return done;
    }

private:
    size_t ReadAt(uint64_t offset, uint8_t* buffer, size_t size) {
        if (!file_) return 0;
        // Each read names its offset, so the file's own position never matters.
        OVERLAPPED at = {};
        at.Offset = static_cast<DWORD>(offset);
        at.OffsetHigh = static_cast<DWORD>(offset >> 32);
        DWORD done = 0;
        if (!ReadFile(file_.get(), buffer, static_cast<DWORD>(std::min<size_t>(size, 1u << 30)), &done, &at)) return 0;
        return done;
    }

    StreamFeed* feed_;
    UniqueHandle file_;
    uint64_t position_ = 0;
};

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
    *declared = DeclaredSize(header);
    return true;
}

// A file made to pass the CRC-32 and size with other content: it is fetched once more (a proxy may have
// served it) and then refused.
void RefuseHashMismatch(EngineCore* core, int job, const JobInfo& j, const Sha256Digest& digest) {
    DeleteFileW(j.out_path.c_str());
    Log(L"SHA-256 uyusmadi: %ls beklenen %ls gelen %ls", j.path.c_str(),
        Utf8ToWide(HexText(j.sha256.data(), j.sha256.size())).c_str(),
        Utf8ToWide(HexText(digest.data(), digest.size())).c_str());
    core->ScheduleRedownload(job, core->settings.locale.Format("QN_HASH_MISMATCH", {j.path}));
}

std::atomic<uint64_t> stage_us[StageTimes::Count];
std::atomic<uint64_t> stage_calls[StageTimes::Count];

}  // namespace

bool StageTimes::Enabled() {
    static const bool enabled = _wgetenv(L"QN_STAGE_TIMES") != nullptr;
    return enabled;
}

uint64_t StageTimes::NowUs() {
    if (!Enabled()) return 0;
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

void StageTimes::Add(Stage stage, uint64_t start_us) {
    if (!Enabled()) return;
    stage_us[stage] += NowUs() - start_us;
    ++stage_calls[stage];
}

void StageTimes::Report() {
    if (!Enabled()) return;
    static const char* const kNames[Count] = {"decode", "flush batch", "rename batch", "wait to hand over to placing",
                                              "connection waits for a finishing thread"};
    for (int s = 0; s < Count; ++s)
        std::fprintf(stderr, "stage %s: %.2f s in %llu\n", kNames[s], stage_us[s].exchange(0) / 1e6,
                     static_cast<unsigned long long>(stage_calls[s].exchange(0)));
}

std::wstring ReparsePointOnWay(const std::wstring& game_root, const std::wstring& path) {
    std::wstring root = game_root;
    while (!root.empty() && (root.back() == L'\\' || root.back() == L'/')) root.pop_back();
    if (path.size() <= root.size() + 1 || path.compare(0, root.size(), root) != 0 || path[root.size()] != L'\\')
        return std::wstring();
    for (size_t at = path.find(L'\\', root.size() + 1); at != std::wstring::npos; at = path.find(L'\\', at + 1)) {
        const std::wstring folder = path.substr(0, at);
        const DWORD attributes = GetFileAttributesW(folder.c_str());
        // A folder that is not there yet is made as a plain one, and so is everything below it.
        if (attributes == INVALID_FILE_ATTRIBUTES) return std::wstring();
        if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) return folder;
    }
    return std::wstring();
}

std::wstring ReparsePointError(const LocaleTable& locale, const std::wstring& relative_path, const std::wstring& folder) {
    return locale.Text("FAILED_WRITE_FILE") + L"\n" + relative_path +
           L": oyun klasöründeki bir bağlantı (junction/symlink) yazılanı başka bir yere götürür: " + folder;
}

bool EngineCore::OpenStream(int job) {
    // A pool without threads would run the decoder on the connection itself, which then waits for its own
    // segments.
    return streams && stream_decoders && stream_decoders->Threads() > 0 && streams->Open(job) != nullptr;
}

void EngineCore::StartStream(int job) {
    const std::shared_ptr<StreamFeed> feed = streams->Find(job);
    if (!feed) return;
    feed->Advance(downloads.ContiguousBytes(job));
    stream_decoders->Post([this, job, feed] {
        FinishJob(job, nullptr, feed.get());
        // The task that brought the last segment ends only now, as for a job finished whole.
        if (feed->Completed()) downloads.TaskEnded();
    });
}

void EngineCore::AdvanceStream(int job) {
    if (!streams) return;
    if (const std::shared_ptr<StreamFeed> feed = streams->Find(job)) feed->Advance(downloads.ContiguousBytes(job));
}

bool EngineCore::CompleteStream(int job) {
    if (!streams) return false;
    const std::shared_ptr<StreamFeed> feed = streams->Find(job);
    if (!feed) return false;
    feed->Complete();
    return true;
}

void EngineCore::PostFinish(int job, FetchedBody body) {
    if (!finishers) {
        FinishJob(job, body.in_memory ? &body : nullptr);
        downloads.TaskEnded();
        return;
    }
    const size_t backlog = static_cast<size_t>(finishers->Threads()) * (kFinishBacklogPerThread + 1);
    const bool in_memory = body.in_memory;
    // Shared only because a pool task must be copyable.
    auto held = std::make_shared<FetchedBody>(std::move(body));
    auto task = [this, job, held] {
        FinishJob(job, held->in_memory ? held.get() : nullptr);
        // The task that completed the job ends only now: until a bad file's refetch is queued, no connection
        // may take the queue for finished.
        downloads.TaskEnded();
    };
    // Only a body held in memory makes the connection wait for room: one in a part file holds nothing, and
    // its connection goes on to the next request while the decoders catch up.
    const uint64_t wait_start = StageTimes::NowUs();
    if (in_memory)
        finishers->PostBounded(std::move(task), backlog);
    else
        finishers->Post(std::move(task));
    StageTimes::Add(StageTimes::FinishWait, wait_start);
}

bool EngineCore::MakeFolderOf(const std::wstring& target_path, const std::wstring& relative_path,
                              std::wstring* error) {
    const std::wstring folder = ParentPath(target_path);
    {
        std::lock_guard<std::mutex> hold(folders_lock);
        if (folders_made.count(folder)) return true;
    }
    // A junction or link planted on the way would carry the folders made and the file placed outside the
    // game folder.
    const std::wstring reparse = ReparsePointOnWay(settings.game_dir, target_path);
    if (!reparse.empty()) {
        Log(L"Baglanti klasoru reddedildi: %ls", reparse.c_str());
        *error = ReparsePointError(settings.locale, relative_path, reparse);
        return false;
    }
    // A missing folder shows up as a placement error with its path.
    if (!CreateDirectories(folder)) return true;
    std::lock_guard<std::mutex> hold(folders_lock);
    folders_made.insert(folder);
    return true;
}

void EngineCore::FinishJob(int job, const FetchedBody* body, StreamFeed* feed) {
    // A streamed job shows as written only once its download is complete.
    if (!feed) {
        downloads.BeginWriting(job);
        status.Touch();
    }
    const JobInfo j = downloads.Job(job);
    // The end of a streamed download: true when the file is complete, and only then may the job be placed or
    // fetched again (no request of it runs any more). Once per streamed job, before its outcome.
    const auto stream_complete = [&] {
        if (!feed) return true;
        const bool complete = feed->WaitEnd();
        streams->Drop(job);
        if (complete) {
            downloads.BeginWriting(job);
            status.Touch();
        }
        return complete;
    };
    std::wstring folder_error;
    if (!MakeFolderOf(j.target_path, j.path, &folder_error)) {
        // The failure first: it stops the connections, so a streamed download ends soon.
        downloads.FailJob(job, folder_error);
        stream_complete();
        if (!body) {
            DeleteFileW(j.part_path.c_str());
            DeleteFileW(j.state_path.c_str());
        }
        return;
    }
    if (j.delta) {
        if (stream_complete()) FinishDeltaJob(job, j);
        return;
    }
    // With a key every listed file carries its SHA-256 (the list was refused otherwise).
    const bool check_sha256 = SignedUpdates() && j.sha256_known;
    const bool in_memory = body != nullptr;

    FileReader file_reader;
    FeedReader feed_reader(feed);
    std::optional<MemReader> memory_reader;
    if (in_memory) {
        memory_reader.emplace(body->bytes.data(), body->bytes.size());
    } else if (feed ? !feed_reader.Open(j.part_path) : !file_reader.Open(j.part_path)) {
        if (stream_complete()) ScheduleRedownload(job, Text("FAILED_DOWNLOAD_FILE") + L"\n" + j.path);
        return;
    }
    LzReader& reader = in_memory ? static_cast<LzReader&>(*memory_reader)
                                 : feed ? static_cast<LzReader&>(feed_reader) : file_reader;
    // A stream that declares another size than the list's cannot give the listed file: refuse it before
    // anything is decoded, so a small file's bogus stream never fills the disk.
    uint32_t declared = 0;
    const bool declared_known = in_memory ? body->bytes.size() >= 4
                                : feed    ? feed_reader.DeclaredSize(&declared)
                                          : ReadDeclaredSize(j.part_path, &declared);
    if (in_memory && declared_known) declared = DeclaredSize(body->bytes.data());
    if (declared_known && declared != j.size) {
        file_reader.Close();
        feed_reader.Close();
        if (!stream_complete()) return;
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
        stream_complete();
        return;
    }
    std::optional<Sha256> sha256;
    if (check_sha256) sha256.emplace();
    HashingWriter hashing(&writer, sha256 ? &*sha256 : nullptr);
    const uint64_t decode_start = StageTimes::NowUs();
    const LzResult result = LzDecode(reader, &hashing, DecodeCancelled, this);
    if (!feed) StageTimes::Add(StageTimes::Decode, decode_start);
    file_reader.Close();
    feed_reader.Close();
    // A decode that stopped early (bad data) waits here for the rest of the download before the file is
    // fetched again; a pass that ends before the download does places nothing and keeps the part file.
    if (!stream_complete()) {
        writer.Close();
        DeleteFileW(j.out_path.c_str());
        return;
    }
    // The data goes to the disk before the rename makes it the game file: after a power cut a placed file must
    // not read as zeros that the check cache then vouches for. With a placement queue the flush comes in its
    // batch; the file stays open until then.
    const bool verified = result.ok && !IsCancelled() && result.crc == j.crc32 && result.outputSize == j.size;
    Sha256Digest digest{};
    if (verified && check_sha256 && (!sha256->Finish(&digest) || digest != j.sha256)) {
        writer.Close();
        RefuseHashMismatch(this, job, j, digest);
        return;
    }
    if (verified && placements) {
        VerifiedFile verified_file;
        verified_file.job = job;
        verified_file.info = j;
        verified_file.out = writer.Release();
        verified_file.digest = digest;
        verified_file.check_sha256 = check_sha256;
        verified_file.in_memory = in_memory;
        verified_file.bytes = j.size;
        placements->Add(std::move(verified_file));
        return;
    }
    // A verified file stays open, so nobody can change or swap it, until it is renamed through that handle.
    if (verified && writer.Flush()) {
        PlaceVerifiedJob(job, j, digest, check_sha256, in_memory, writer.Release());
        return;
    }
    const bool closed = writer.Close() && !verified;
    DeleteFileW(j.out_path.c_str());
    if (IsCancelled()) return;
    if (!result.ok || !closed) {
        // Fetching again cannot help a disk that refuses the data; anything else the decoder met is bad data.
        if (!closed || result.failure == LzFailure::WriteRefused)
            downloads.FailJob(job, Text("FAILED_WRITE_FILE") + L"\n" + j.path);
        else
            ScheduleRedownload(job, Text("ERROR_LZO_DECOMPRESS") + L"\n" + j.path + L": " + result.message);
        return;
    }
    Log(L"CRC uyusmadi: %ls beklenen %08x/%llu gelen %08x/%llu", j.path.c_str(), j.crc32,
        static_cast<unsigned long long>(j.size), result.crc, static_cast<unsigned long long>(result.outputSize));
    ScheduleRedownload(job, settings.locale.Format("QN_CRC_MISMATCH", {j.path}));
}

void EngineCore::PlaceVerifiedJob(int job, const JobInfo& j, const Sha256Digest& digest, bool check_sha256,
                                  bool in_memory, UniqueHandle out) {
    // Only a verified file replaces the game file: a half-written or wrong file is worse than an old one.
    std::wstring error;
    const bool placed = PlaceFile(j.out_path, j.target_path, j.path, &error, out.get());
    out.reset();
    if (!placed) {
        DeleteFileW(j.out_path.c_str());
        downloads.FailJob(job, error);
        return;
    }
    if (!in_memory) {
        if (!DeleteFileW(j.part_path.c_str())) {
            const DWORD code = GetLastError();
            Log(L"Uyari: gecici dosya silinemedi: %ls (%u)", j.part_path.c_str(), static_cast<unsigned>(code));
        }
        DeleteFileW(j.state_path.c_str());
    }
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
                           std::wstring* error, HANDLE source_file) {
    bool logged = false;
    bool attributes_cleared = false;
    DWORD failure = 0;
    DWORD code = 0;
    // Through the open handle when there is one: what was verified is what gets placed.
    const auto move = [&] {
        if (source_file) return RenameOpenFile(source_file, target, &code);
        if (MoveFileExW(source.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_COPY_ALLOWED)) return true;
        code = GetLastError();
        return false;
    };
    const InUseWaitResult placed = WaitWhileInUse([&] {
        InUseAttempt attempt;
        if (move()) return attempt;
        // A read-only, hidden or system target refuses the replacing move; its attributes are looked at only
        // then, which spares every other file the question.
        if (code == ERROR_ACCESS_DENIED && !attributes_cleared) {
            attributes_cleared = true;
            const DWORD attributes = GetFileAttributesW(target.c_str());
            if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & kReplaceableAttributes) &&
                SetFileAttributesW(target.c_str(), FILE_ATTRIBUTE_NORMAL)) {
                if (move()) return attempt;
            }
        }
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

PlacementQueue::PlacementQueue(EngineCore* core) : core_(core), flushers_(kFlushThreads) {
    // Without a placing thread every file is flushed and placed as it comes, on the thread that hands it over.
    try {
        thread_ = std::thread([this] { Run(); });
    } catch (const std::system_error&) {
    }
}

PlacementQueue::~PlacementQueue() { Finish(); }

void PlacementQueue::Add(VerifiedFile file) {
    if (!thread_.joinable()) {
        std::vector<VerifiedFile> one;
        one.push_back(std::move(file));
        PlaceBatch(&one);
        return;
    }
    const uint64_t wait_start = StageTimes::NowUs();
    bool wake = false;
    {
        std::unique_lock<std::mutex> hold(lock_);
        taken_.wait(hold, [this] { return waiting_.size() < kMaxWaitingFiles || finishing_; });
        StageTimes::Add(StageTimes::PlaceWait, wait_start);
        if (waiting_.empty()) first_ms_ = NowMs();
        waiting_bytes_ += file.bytes;
        waiting_.push_back(std::move(file));
        // The placing thread needs a wake-up only for the first file (its wait for the batch's age starts)
        // and for a full batch; a wake-up per file would be a thread switch per file.
        wake = waiting_.size() == 1 || waiting_.size() >= kBatchFiles || waiting_bytes_ >= kBatchBytes;
    }
    if (wake) added_.notify_one();
}

void PlacementQueue::Finish() {
    {
        std::lock_guard<std::mutex> hold(lock_);
        finishing_ = true;
    }
    added_.notify_one();
    if (thread_.joinable()) thread_.join();
    // Files handed over after the thread ended (none in a phase that finishes its jobs before this) are
    // placed here.
    std::vector<VerifiedFile> rest;
    {
        std::lock_guard<std::mutex> hold(lock_);
        rest.swap(waiting_);
        waiting_bytes_ = 0;
    }
    if (!rest.empty()) PlaceBatch(&rest);
}

void PlacementQueue::Run() {
    std::vector<VerifiedFile> batch;
    std::unique_lock<std::mutex> hold(lock_);
    for (;;) {
        added_.wait(hold, [this] { return !waiting_.empty() || finishing_; });
        if (waiting_.empty()) return;
        const auto full = [this] {
            return finishing_ || waiting_.size() >= kBatchFiles || waiting_bytes_ >= kBatchBytes;
        };
        const uint64_t due = first_ms_ + kBatchWaitMs;
        const uint64_t now = NowMs();
        if (!full() && due > now) added_.wait_for(hold, std::chrono::milliseconds(due - now), full);
        batch.swap(waiting_);
        waiting_bytes_ = 0;
        hold.unlock();
        taken_.notify_all();
        PlaceBatch(&batch);
        batch.clear();
        hold.lock();
    }
}

void PlacementQueue::PlaceBatch(std::vector<VerifiedFile>* batch) {
    std::vector<uint8_t> flushed(batch->size(), 0);
    // Runs `each` for every file of the batch on the flushing threads and returns when all are done. Each
    // thread takes every lanes-th file: a handful of hand-overs per batch instead of one per file.
    const size_t lanes = std::min<size_t>(batch->size(), kFlushThreads);
    const auto on_lanes = [this, batch, lanes](const std::function<void(size_t)>& each) {
        for (size_t lane = 0; lane < lanes; ++lane) {
            flushers_.Post([batch, lane, lanes, &each] {
                for (size_t i = lane; i < batch->size(); i += lanes) each(i);
            });
        }
        while (!flushers_.WaitIdle(1000)) {
        }
    };
    const uint64_t flush_start = StageTimes::NowUs();
    if (!core_->IsCancelled())
        on_lanes([batch, &flushed](size_t i) { flushed[i] = FlushFileBuffers((*batch)[i].out.get()) ? 1 : 0; });
    StageTimes::Add(StageTimes::Flush, flush_start);
    const uint64_t rename_start = StageTimes::NowUs();
    // Then the renames, also side by side: under Wine each is a few round trips to its one server process,
    // which several threads keep busy where one would wait for every answer.
    on_lanes([this, batch, &flushed](size_t i) {
        VerifiedFile& file = (*batch)[i];
        // A cancelled run places nothing more: the next run fetches these again.
        if (core_->IsCancelled() || !flushed[i]) {
            file.out.reset();
            DeleteFileW(file.info.out_path.c_str());
            if (!core_->IsCancelled())
                core_->downloads.FailJob(file.job, core_->Text("FAILED_WRITE_FILE") + L"\n" + file.info.path);
            return;
        }
        core_->PlaceVerifiedJob(file.job, file.info, file.digest, file.check_sha256, file.in_memory,
                                std::move(file.out));
    });
    StageTimes::Add(StageTimes::Rename, rename_start);
}

}  // namespace qn
