// The download phase: jobs for the files to update, the wait for files in use, the
// connection threads taking tasks from one queue, retries with growing pauses, the restart pass after a
// changed server file, and the progress the window shows.
#include "engine/core.h"

#include <algorithm>
#include <map>
#include <set>

#include "base/crc32.h"
#include "base/format.h"
#include "base/log.h"
#include "base/text.h"
#include "base/values.h"

namespace qn {
namespace {

constexpr int kMaxConnections = 8;
constexpr DWORD kProgressRefreshMs = 250;
// The longest a connection with nothing to take sleeps without a wake-up: a safety net only, every change
// of the queue and every pause, resume or cancel wakes it at once.
constexpr uint32_t kIdleWaitMs = 1000;

// Decoding uses the player's cores, and four threads at least: a small file's decode is mostly waiting for
// the file system (creating and writing its out file), which others fill.
constexpr int kMinFinishThreads = 4;
constexpr int kMaxFinishThreads = 8;

int FinishThreads() {
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    return std::clamp(static_cast<int>(info.dwNumberOfProcessors), kMinFinishThreads, kMaxFinishThreads);
}

}  // namespace

bool EngineCore::DownloadAll(std::vector<FileEntry> download, const FileEntry* patcher) {
    status.SetPhase(EnginePhase::Downloading, DownloadingText());
    if (!CreateDirectories(temp_dir)) return Fail(Text("FAILED_CREATE_FILE") + L"\n" + temp_dir);

    std::vector<DownloadJob> created;
    created.reserve(download.size() + (patcher ? 1 : 0));
    uint64_t planned = 0;  // of what comes over the network, counted as decoded bytes
    // The keep list names only files that are there, so a big update with nothing to resume holds no list of
    // every job's names.
    std::vector<std::wstring> keep;
    const std::set<std::wstring> present = ExistingTempDownloads();
    auto keep_present = [&](std::wstring path) {
        if (present.empty()) return;
        std::wstring lower = ToLowerWide(path);
        if (present.count(lower)) keep.push_back(std::move(lower));
    };
    auto add_job = [&](FileEntry& entry, bool is_patcher) {
        DownloadJob job;
        job.source_url = entry.source_url;
        job.crc32 = entry.crc32;
        job.size = entry.size;
        job.sha256 = entry.sha256;
        job.sha256_known = entry.sha256_known;
        job.is_patcher = is_patcher;
        const std::wstring base = TempBasePath(entry.path);
        // A file whose older version is here may come from the blocks that changed, unless a whole-file
        // download of it was begun before: that one goes on as it was.
        ResumeState resume;
        if (!is_patcher && entry.delta_known &&
            !ReadResumeState(base + L".state", base + L".part", job.crc32, job.size, &resume))
            job.delta = PrepareDelta(entry);
        if (job.delta) {
            job.download_size = static_cast<int64_t>(job.delta->plan.fetch_bytes);
            planned += job.delta->plan.fetched_file_bytes;
            keep_present(base + L".dpart");
            keep_present(base + L".dstate");
            keep_present(base + L".delta");
        } else {
            planned += entry.size;
            keep_present(base + L".part");
            keep_present(base + L".state");
        }
        // The entry is dropped once its job is made: its strings move over.
        job.path = std::move(entry.path);
        job.url_path = std::move(entry.url_path);
        created.push_back(std::move(job));
    };
    for (FileEntry& entry : download) {
        add_job(entry, false);
        if (IsCancelled()) return false;
    }
    if (patcher) {
        FileEntry own = *patcher;
        add_job(own, true);
    }
    std::vector<FileEntry>().swap(download);  // the jobs hold what is needed

    const size_t job_count = created.size();
    downloads.Begin(std::move(created));
    bandwidth.SetRate(settings.max_bytes_per_second);
    {
        std::map<std::wstring, std::vector<std::wstring>> source_mirrors;
        {
            Lock lock(state_lock);
            source_mirrors = config.mirrors;
        }
        mirrors.Reset(source_mirrors);
    }
    // A pause outlives the program: the last one ended while its downloads were paused.
    pause_shown = false;
    if (FileExists(PauseMarkerPath()) && SetPausedFlag(true)) Log(L"Indirme duraklatilmis olarak basliyor.");
    progress.Reset();
    DeleteTempDownloads(&keep);

    // Nothing is downloaded while a target is held: the downloads could not be placed anyway.
    if (!WaitUntilFilesFree()) {
        if (IsCancelled()) return false;
        return Fail(Text("QN_INUSE_STOPPED"));
    }

    const int threads_wanted = std::clamp(connections, 1, kMaxConnections);
    {
        std::lock_guard<std::mutex> hold(folders_lock);
        folders_made.clear();
    }
    for (bool first_pass = true;; first_pass = false) {
        // Complete jobs are decoded on the finishing threads and placed in batches, never on a connection.
        WorkPool finishing(FinishThreads());
        PlacementQueue placing(this);
        // A decoder per file being streamed, each mostly waiting for its next segment; files beyond the
        // threads wait their turn and then read what has arrived by then.
        WorkPool decoding(FinishThreads());
        StreamBoard streaming;
        finishers = &finishing;
        placements = &placing;
        streams = &streaming;
        stream_decoders = &decoding;
        // Ends the decoders of files that stay incomplete in this pass, waits for the finishing threads and
        // places what waits; afterwards every job is done, failed, queued for the next pass, or dropped by a
        // cancel.
        const auto settle = [&] {
            streaming.CloseAll();
            while (!decoding.WaitIdle(kProgressRefreshMs)) UpdateProgress();
            while (!finishing.WaitIdle(kProgressRefreshMs)) UpdateProgress();
            placing.Finish();
            finishers = nullptr;
            placements = nullptr;
            streams = nullptr;
            stream_decoders = nullptr;
            UpdateProgress();
        };
        QueueJobs();
        // Jobs complete on resume were handed to the finishing threads.
        if (IsCancelled() || downloads.Failed()) settle();
        if (IsCancelled()) return false;
        std::wstring error;
        if (downloads.Failed(&error)) return Fail(error);
        if (first_pass) {
            LogSummary(L"Indirme basliyor: %u dosya, %ls, %d baglanti, parca %ls", static_cast<unsigned>(job_count),
                FormatSize(planned).c_str(), threads_wanted, FormatSize(segment_size).c_str());
            if (settings.max_bytes_per_second > 0)
                Log(L"Hiz siniri: %ls", FormatSpeed(static_cast<double>(settings.max_bytes_per_second)).c_str());
        }

        {
            // Without a thread of its own the download still has to happen: the pool then runs it here.
            WorkPool connection_threads(threads_wanted);
            for (int t = 0; t < threads_wanted; ++t) connection_threads.Post([this] { RunConnection(); });
            while (!connection_threads.WaitIdle(kProgressRefreshMs)) UpdateProgress();
        }
        settle();
        if (IsCancelled()) {
            // A pause or resume asked for just before the window closed still counts for the next start.
            if (IsPaused() != pause_shown) {
                pause_shown = IsPaused();
                SyncPauseMarker();
            }
            return false;
        }

        std::wstring pass_error;
        if (!downloads.Failed(&pass_error)) break;
        if (downloads.ServerFileChangedSeen() && first_pass && RestartChangedDownloads()) continue;
        return Fail(pass_error);
    }

    StageTimes::Report();
    std::wstring unfinished;
    if (!downloads.AllDone(&unfinished)) return Fail(Text("FAILED_DOWNLOAD_FILE") + L"\n" + unfinished);
    DeleteTempDownloads(nullptr);
    return true;
}

void EngineCore::RunConnection() {
    for (;;) {
        if (IsCancelled()) return;
        // A paused connection holds no request open; it sleeps until the pause ends (SetPausedFlag and
        // RequestCancel wake it). When the last file was finished just as the pause came, nothing is left to
        // resume.
        if (IsPaused()) {
            WaitHint hint;
            hint.changes = downloads.Changes();
            if (downloads.NothingLeft()) return;
            if (IsPaused() && !IsCancelled()) downloads.WaitForChange(hint, kIdleWaitMs);
            continue;
        }
        TransferTask task;
        WaitHint hint;
        const uint64_t now = GetTickCount64();
        const TakeResult taken = downloads.TakeTask(now, &task, &hint);
        if (taken == TakeResult::End) return;
        if (taken == TakeResult::Wait) {
            // Another connection is still working, or a task waits out its retry pause: sleep until the queue
            // changes or that pause ends.
            uint64_t wait_ms = kIdleWaitMs;
            if (hint.due_ms > now && hint.due_ms - now < wait_ms) wait_ms = hint.due_ms - now;
            downloads.WaitForChange(hint, static_cast<uint32_t>(wait_ms));
            continue;
        }

        std::wstring error;
        bool finished = false;
        bool no_fault = false;
        FetchedBody body;
        const bool ok = task.segment < 0 ? FetchFirstSegment(task, &error, &finished, &no_fault, &body)
                                         : FetchSegment(task, &error, &finished, &no_fault);
        // The task stays active until its job is decoded, so no connection ends while a refetch may still come.
        if (ok && finished && !IsCancelled()) {
            // A file decoded while it downloaded is finished by its decoder, which ends this task.
            if (!CompleteStream(task.job)) PostFinish(task.job, std::move(body));
            continue;
        }
        if (ok || IsCancelled()) {
            downloads.TaskEnded();
            continue;
        }
        // Stopped by a pause (or failed just as one began), or its mirror failed while another answers: no
        // attempt is spent.
        if (IsPaused() || no_fault) {
            downloads.Interrupted(task);
            continue;
        }
        if (!downloads.TaskFailed(&task, error)) continue;
        const uint32_t pause_ms = 1000u << task.attempts;
        Log(L"Tekrar denenecek (%d): %ls", task.attempts, error.c_str());
        const bool skip_pause = seams.pause_hook && seams.pause_hook(pause_ms);
        downloads.Requeue(task, skip_pause ? 0 : GetTickCount64() + pause_ms);
    }
}

void EngineCore::UpdateProgress() {
    const bool now_paused = IsPaused();
    if (now_paused != pause_shown) {
        pause_shown = now_paused;
        // The marker first: once the status shows the pause, a restart keeps it.
        SyncPauseMarker();
        status.SetPaused(now_paused, now_paused ? Text("QN_PAUSED") : DownloadingText());
        // The speed starts afresh after a pause: the pause was no slowness of the line.
        progress.Reset();
    }
    DownloadProgressView view = progress.Update(downloads.Totals(), GetTickCount64(), settings.locale);
    if (now_paused) {
        view.speed_text.clear();
        view.remaining_text.clear();
    }
    status.ApplyDownloadProgress(view);
}

void EngineCore::SyncPauseMarker() {
    const std::wstring marker = PauseMarkerPath();
    if (!pause_shown) {
        DeleteFileW(marker.c_str());
        return;
    }
    // Without the marker a restart only forgets the pause and downloads again.
    static const char kText[] = "QNP1\r\n";
    WriteFileAtomic(marker, kText, sizeof(kText) - 1);
}

}  // namespace qn
