// The download phase: jobs for the files to update, the disk-space test, the wait for files in use, the
// connection threads taking tasks from one queue, retries with growing pauses, the restart pass after a
// changed server file, and the progress the window shows.
#include "engine/engine.h"

#include <algorithm>

#include "app/log.h"
#include "base/format.h"
#include "base/text.h"
#include "base/values.h"
#include "skin/skin.h"

namespace qn {
namespace {

constexpr int kMaxConnections = 8;
constexpr DWORD kProgressRefreshMs = 250;
constexpr DWORD kIdlePollMs = 40;
constexpr int kMaxAttempts = 5;
constexpr uint64_t kDiskReserveBytes = 67108864;
constexpr uint64_t kSpeedWindowMs = 4000;
constexpr uint64_t kRemainingWindowMs = 8000;
// The last 2 % of a file are earned when it has been decoded and placed.
constexpr double kDownloadShare = 0.98;

void DropOldSamples(std::deque<ProgressSample>* samples, uint64_t now, uint64_t window_ms) {
    while (samples->size() > 2 && now - samples->front().tick_ms > window_ms) samples->pop_front();
}

}  // namespace

bool UpdateEngine::DownloadAll(const std::vector<FileEntry>& download, const FileEntry* patcher) {
    SetPhase(EnginePhase::Downloading, Text("RILVANE_STATE_DOWNLOADING"));
    if (!CreateDirectories(temp_dir)) return Fail(Text("FAILED_CREATE_FILE") + L"\n" + temp_dir);

    std::vector<DownloadJob> created;
    uint64_t total = 0;
    auto add_job = [&](const FileEntry& entry, bool is_patcher) {
        DownloadJob job;
        job.path = entry.path;
        job.url_path = entry.url_path;
        job.source_url = entry.source_url;
        job.crc32 = entry.crc32;
        job.size = entry.size;
        job.sha256 = entry.sha256;
        job.sha256_known = entry.sha256_known;
        job.target_path = is_patcher ? NewPatcherPath() : JoinPath(game_dir, entry.path);
        const std::wstring base = TempBasePath(entry);
        job.part_path = base + L".part";
        job.state_path = base + L".state";
        job.out_path = base + L".out";
        job.url = UrlAddQuery(UrlJoin(entry.source_url, Utf8ToWide(entry.url_path) + L".lz"),
                              L"v=" + Utf8ToWide(FormatHex32(entry.crc32)));
        job.is_patcher = is_patcher;
        total += entry.size;
        created.push_back(std::move(job));
    };
    for (const FileEntry& entry : download) add_job(entry, false);
    if (patcher) add_job(*patcher, true);

    std::vector<std::wstring> keep;
    for (const DownloadJob& job : created) {
        keep.push_back(ToLowerWide(job.part_path));
        keep.push_back(ToLowerWide(job.state_path));
    }
    const size_t job_count = created.size();
    {
        Lock lock(state_lock);
        jobs.swap(created);
        task_queue.clear();
        download_failed = false;
        server_file_changed = false;
        active_tasks = 0;
        download_error.clear();
        bytes_received = 0;
        patcher_placed = false;
        speed_samples.clear();
        done_samples.clear();
    }
    DeleteTempDownloads(&keep);

    ULARGE_INTEGER free_bytes;
    if (GetDiskFreeSpaceExW(game_dir.c_str(), &free_bytes, nullptr, nullptr)) {
        const uint64_t required = total + total / 5 + kDiskReserveBytes;
        if (free_bytes.QuadPart < required) return Fail(skin.locale.Format("QN_DISK_FULL", {FormatSize(required)}));
    }

    // Nothing is downloaded while a target is held: the downloads could not be placed anyway.
    if (!WaitUntilFilesFree()) {
        if (IsCancelled()) return false;
        return Fail(Text("QN_INUSE_STOPPED"));
    }

    const int threads_wanted = std::clamp(connections, 1, kMaxConnections);
    for (bool first_pass = true;; first_pass = false) {
        QueueJobs();
        if (IsCancelled()) return false;
        {
            std::wstring error;
            bool failed = false;
            {
                Lock lock(state_lock);
                failed = download_failed;
                error = download_error;
            }
            if (failed) return Fail(error);
        }
        if (first_pass)
            Log(L"Indirme basliyor: %u dosya, %ls, %d baglanti, parca %ls", static_cast<unsigned>(job_count),
                FormatSize(total).c_str(), threads_wanted, FormatSize(segment_size).c_str());

        HANDLE threads[kMaxConnections];
        DWORD started = 0;
        for (int t = 0; t < threads_wanted; ++t) {
            HANDLE thread = CreateThread(nullptr, 0, ConnectionWorker, this, 0, nullptr);
            if (thread) threads[started++] = thread;
        }
        std::vector<UniqueHandle> owners;
        for (DWORD t = 0; t < started; ++t) owners.emplace_back(threads[t]);
        // Without a thread of its own the download still has to happen; do it here.
        if (started == 0) ConnectionWorker(this);
        for (;;) {
            const DWORD wait =
                started ? WaitForMultipleObjects(started, threads, TRUE, kProgressRefreshMs) : WAIT_OBJECT_0;
            UpdateProgress();
            if (wait != WAIT_TIMEOUT) break;
        }
        owners.clear();
        if (IsCancelled()) return false;

        bool failed = false, changed = false;
        {
            Lock lock(state_lock);
            failed = download_failed;
            changed = server_file_changed;
        }
        if (!failed) break;
        if (changed && first_pass && RestartChangedDownloads()) continue;
        std::wstring error;
        {
            Lock lock(state_lock);
            error = download_error;
        }
        return Fail(error);
    }

    std::wstring unfinished;
    bool all_done = true;
    {
        Lock lock(state_lock);
        for (const DownloadJob& job : jobs) {
            if (job.state == JobState::Done) continue;
            all_done = false;
            unfinished = job.path;
            break;
        }
    }
    if (!all_done) return Fail(Text("FAILED_DOWNLOAD_FILE") + L"\n" + unfinished);
    DeleteTempDownloads(nullptr);
    return true;
}

DWORD WINAPI UpdateEngine::ConnectionWorker(void* parameter) {
    auto* engine = static_cast<UpdateEngine*>(parameter);
    for (;;) {
        TransferTask task;
        bool taken = false;
        {
            Lock lock(engine->state_lock);
            if (engine->download_failed || engine->IsCancelled()) return 0;
            const uint64_t now = GetTickCount64();
            // A task waiting out its retry pause does not hold up the ones behind it.
            for (auto it = engine->task_queue.begin(); it != engine->task_queue.end(); ++it) {
                if (it->not_before > now) continue;
                task = *it;
                engine->task_queue.erase(it);
                ++engine->active_tasks;
                taken = true;
                break;
            }
            if (!taken && engine->task_queue.empty() && engine->active_tasks == 0) return 0;
        }
        if (!taken) {
            Sleep(kIdlePollMs);
            continue;
        }

        std::wstring error;
        bool finished = false;
        const bool ok = task.segment < 0 ? engine->FetchFirstSegment(task, &error, &finished)
                                         : engine->FetchSegment(task, &error, &finished);
        if (ok && finished && !engine->IsCancelled()) engine->FinishJob(task.job);

        const int attempts = task.attempts + 1;
        bool retry = false;
        {
            Lock lock(engine->state_lock);
            if (!ok && !engine->IsCancelled() && !engine->download_failed) {
                if (attempts >= kMaxAttempts) {
                    engine->download_failed = true;
                    engine->download_error = error;
                } else {
                    retry = true;
                }
            }
            // A task being requeued stays active, so no thread ends thinking the queue ran dry.
            if (!retry) --engine->active_tasks;
        }
        if (!retry) continue;

        const uint32_t pause_ms = 1000u << attempts;
        Log(L"Tekrar denenecek (%d): %ls", attempts, error.c_str());
        const bool skip_pause = engine->pause_hook && engine->pause_hook(pause_ms);
        Lock lock(engine->state_lock);
        task.attempts = attempts;
        task.not_before = skip_pause ? 0 : GetTickCount64() + pause_ms;
        engine->task_queue.push_back(task);
        --engine->active_tasks;
    }
}

void UpdateEngine::UpdateProgress() {
    Lock lock(state_lock);
    const uint64_t now = GetTickCount64();
    double total = 0;
    double done = 0;
    for (const DownloadJob& job : jobs) {
        const double weight = job.size == 0 ? 1.0 : static_cast<double>(job.size);
        total += weight;
        if (job.state == JobState::Done)
            done += weight;
        else if (job.download_size > 0)
            done += static_cast<double>(job.downloaded) / static_cast<double>(job.download_size) * weight *
                    kDownloadShare;
    }
    total_progress = total == 0 ? 1.0f : static_cast<float>(done / total);

    for (const DownloadJob& job : jobs) {
        if (job.state == JobState::Writing) {
            file_progress = 1.0f;
            detail_text = job.path + L" - " + Text("QN_WRITING");
            break;
        }
        if (job.state == JobState::Downloading) {
            const double fraction =
                job.download_size > 0 ? static_cast<double>(job.downloaded) / static_cast<double>(job.download_size)
                                      : 0.0;
            file_progress = static_cast<float>(fraction);
            detail_text = job.path + L" (%" + std::to_wstring(static_cast<int>(fraction * 100)) + L")";
            break;
        }
    }
    if (!status_override.empty()) detail_text = status_override;

    speed_samples.push_back(ProgressSample{now, bytes_received});
    DropOldSamples(&speed_samples, now, kSpeedWindowMs);
    done_samples.push_back(ProgressSample{now, static_cast<uint64_t>(done)});
    DropOldSamples(&done_samples, now, kRemainingWindowMs);

    speed_text.clear();
    const ProgressSample& f = speed_samples.front();
    const double speed_elapsed = static_cast<double>(now - f.tick_ms) / 1000.0;
    if (speed_elapsed > 0.5) {
        const double rate = static_cast<double>(bytes_received - f.bytes) / speed_elapsed;
        if (rate > 0) speed_text = FormatSpeed(rate);
    }
    remaining_text.clear();
    const ProgressSample& g = done_samples.front();
    const double done_elapsed = static_cast<double>(now - g.tick_ms) / 1000.0;
    if (done_elapsed > 1.0) {
        const double rate = (done - static_cast<double>(g.bytes)) / done_elapsed;
        if (rate > 1) remaining_text = FormatDuration(static_cast<uint64_t>((total - done) / rate) + 1);
    }
    size_text = FormatSize(static_cast<uint64_t>(done)) + L" / " + FormatSize(static_cast<uint64_t>(total));
    ++revision;
}

}  // namespace qn
