// The download phase: jobs for the files to update, the disk-space test, the wait for files in use, the
// connection threads taking tasks from one queue, retries with growing pauses, the restart pass after a
// changed server file, and the progress the window shows.
#include "engine/core.h"

#include <algorithm>

#include "base/format.h"
#include "base/log.h"
#include "base/text.h"
#include "base/values.h"

namespace qn {
namespace {

constexpr int kMaxConnections = 8;
constexpr DWORD kProgressRefreshMs = 250;
constexpr DWORD kIdlePollMs = 40;
constexpr uint64_t kDiskReserveBytes = 67108864;

DWORD WINAPI ConnectionMain(void* core) {
    static_cast<EngineCore*>(core)->RunConnection();
    return 0;
}

}  // namespace

bool EngineCore::DownloadAll(const std::vector<FileEntry>& download, const FileEntry* patcher) {
    status.SetPhase(EnginePhase::Downloading, Text("RILVANE_STATE_DOWNLOADING"));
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
        job.target_path = is_patcher ? NewPatcherPath() : JoinPath(settings.game_dir, entry.path);
        const std::wstring base = TempBasePath(entry.path);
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
    downloads.Begin(std::move(created));
    progress.Reset();
    DeleteTempDownloads(&keep);

    ULARGE_INTEGER free_bytes;
    if (GetDiskFreeSpaceExW(settings.game_dir.c_str(), &free_bytes, nullptr, nullptr)) {
        const uint64_t required = total + total / 5 + kDiskReserveBytes;
        if (free_bytes.QuadPart < required)
            return Fail(settings.locale.Format("QN_DISK_FULL", {FormatSize(required)}));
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
        std::wstring error;
        if (downloads.Failed(&error)) return Fail(error);
        if (first_pass)
            Log(L"Indirme basliyor: %u dosya, %ls, %d baglanti, parca %ls", static_cast<unsigned>(job_count),
                FormatSize(total).c_str(), threads_wanted, FormatSize(segment_size).c_str());

        HANDLE threads[kMaxConnections];
        DWORD started = 0;
        for (int t = 0; t < threads_wanted; ++t) {
            HANDLE thread = CreateThread(nullptr, 0, ConnectionMain, this, 0, nullptr);
            if (thread) threads[started++] = thread;
        }
        std::vector<UniqueHandle> owners;
        for (DWORD t = 0; t < started; ++t) owners.emplace_back(threads[t]);
        // Without a thread of its own the download still has to happen; do it here.
        if (started == 0) RunConnection();
        for (;;) {
            const DWORD wait =
                started ? WaitForMultipleObjects(started, threads, TRUE, kProgressRefreshMs) : WAIT_OBJECT_0;
            UpdateProgress();
            if (wait != WAIT_TIMEOUT) break;
        }
        owners.clear();
        if (IsCancelled()) return false;

        const DownloadSnapshot pass = downloads.Snapshot();
        if (!pass.failed) break;
        if (pass.server_file_changed && first_pass && RestartChangedDownloads()) continue;
        return Fail(pass.error);
    }

    std::wstring unfinished;
    if (!downloads.AllDone(&unfinished)) return Fail(Text("FAILED_DOWNLOAD_FILE") + L"\n" + unfinished);
    DeleteTempDownloads(nullptr);
    return true;
}

void EngineCore::RunConnection() {
    for (;;) {
        if (IsCancelled()) return;
        TransferTask task;
        const TakeResult taken = downloads.TakeTask(GetTickCount64(), &task);
        if (taken == TakeResult::End) return;
        if (taken == TakeResult::Wait) {
            Sleep(kIdlePollMs);
            continue;
        }

        std::wstring error;
        bool finished = false;
        const bool ok = task.segment < 0 ? FetchFirstSegment(task, &error, &finished)
                                         : FetchSegment(task, &error, &finished);
        // The task stays active while its job is placed, so no thread ends while a refetch may still come.
        if (ok && finished && !IsCancelled()) FinishJob(task.job);
        if (ok || IsCancelled()) {
            downloads.TaskEnded();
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
    status.ApplyDownloadProgress(progress.Update(downloads.Totals(), GetTickCount64(), settings.locale));
}

}  // namespace qn
