// Download jobs in segments: the temp file names, the first request that learns a file's size, the segment
// requests, the resume state file and when to trust it, the restart after a changed server file and the one
// fresh re-download after a bad result.
#include "engine/engine.h"

#include <algorithm>

#include "base/crc32.h"
#include "base/format.h"
#include "base/log.h"
#include "base/text.h"
#include "base/values.h"
#include "skin/skin.h"

namespace qn {
namespace {

constexpr uint64_t kStateFileLimitBytes = 1048576;
// A state file must stay readable (1 MiB) and segment_count is an int: a server that claims a larger file
// than this many segments can hold is answering nonsense, and believing it would only exhaust memory.
constexpr int64_t kMaxSegments = 1000000;

// The sink of one request: the bytes go to the part file at the handle's current position.
struct ChunkContext {
    UpdateEngine* engine = nullptr;
    int job = 0;
    HANDLE file = nullptr;
    uint64_t written = 0;
    DWORD write_error = 0;
};

bool WriteChunk(void* context, const uint8_t* data, size_t size) {
    auto* chunk = static_cast<ChunkContext*>(context);
    size_t done = 0;
    while (done < size) {
        DWORD wrote = 0;
        if (!WriteFile(chunk->file, data + done, static_cast<DWORD>(size - done), &wrote, nullptr)) {
            chunk->write_error = GetLastError();
            return false;
        }
        if (wrote == 0) {
            // A write that stores nothing without an error would repeat for ever.
            chunk->write_error = ERROR_WRITE_FAULT;
            return false;
        }
        done += wrote;
    }
    chunk->written += size;
    Lock lock(chunk->engine->state_lock);
    chunk->engine->jobs[chunk->job].downloaded += size;
    chunk->engine->bytes_received += size;
    return true;
}

int64_t CeilDiv(int64_t a, int64_t b) { return a / b + (a % b != 0 ? 1 : 0); }

uint64_t SegmentLength(const DownloadJob& job, int segment) {
    const int64_t first = static_cast<int64_t>(segment) * job.segment_size;
    return static_cast<uint64_t>(std::min(job.segment_size, job.download_size - first));
}

std::wstring TickQuery(const wchar_t* name) { return std::wstring(name) + std::to_wstring(GetTickCount64()); }

void DeleteJobFiles(const std::wstring& part, const std::wstring& state, const std::wstring& out) {
    DeleteFileW(part.c_str());
    DeleteFileW(state.c_str());
    if (!out.empty()) DeleteFileW(out.c_str());
}

// Opens the part file for one request: truncated for the first one, kept for a segment.
UniqueHandle OpenPartFile(const std::wstring& path, bool truncate) {
    return UniqueHandle(CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                    truncate ? CREATE_ALWAYS : OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
}

}  // namespace

std::wstring UpdateEngine::TempBasePath(const FileEntry& entry) const {
    std::wstring name = L"qn_" + entry.path;
    std::replace(name.begin(), name.end(), L'\\', L'#');
    std::replace(name.begin(), name.end(), L'/', L'#');
    return JoinPath(temp_dir, name);
}

std::wstring UpdateEngine::WriteErrorText(DWORD code) const {
    if (code == ERROR_DISK_FULL || code == ERROR_HANDLE_DISK_FULL) {
        const std::wstring text = Text("QN_DISK_FULL");
        return text.substr(0, text.find(L'.')) + L".";
    }
    return Text("FAILED_WRITE_FILE") + L" " + Win32ErrorText(code);
}

void UpdateEngine::RollbackProgress(int job, uint64_t bytes) {
    Lock lock(state_lock);
    DownloadJob& j = jobs[job];
    j.downloaded = j.downloaded > bytes ? j.downloaded - bytes : 0;
}

void UpdateEngine::WriteResumeState(const DownloadJob& job) {
    std::string text = "QNS1 " + FormatHex32(job.crc32) + " " + std::to_string(job.size) + " " +
                       std::to_string(job.download_size) + " " + std::to_string(job.segment_size) + " ";
    for (uint8_t done : job.segment_done) text += done ? '1' : '0';
    // A lost state file only costs the next run a fresh start of this file.
    WriteFileAtomic(job.state_path, text.data(), text.size());
}

bool UpdateEngine::ReadResumeState(int job) {
    std::wstring state_path, part_path;
    uint32_t crc32 = 0;
    uint64_t size = 0;
    {
        Lock lock(state_lock);
        state_path = jobs[job].state_path;
        part_path = jobs[job].part_path;
        crc32 = jobs[job].crc32;
        size = jobs[job].size;
    }
    std::vector<uint8_t> bytes;
    if (!ReadWholeFile(state_path, &bytes, kStateFileLimitBytes) || !FileExists(part_path)) return false;
    const std::vector<std::string> tokens = SplitWhitespace(std::string(bytes.begin(), bytes.end()));
    if (tokens.size() != 6 || tokens[0] != "QNS1") return false;
    uint32_t state_crc = 0;
    int64_t state_size = 0, download_size = 0, segment_bytes = 0;
    if (!ParseHex32(tokens[1], &state_crc) || !ParseInt64(tokens[2], &state_size) ||
        !ParseInt64(tokens[3], &download_size) || !ParseInt64(tokens[4], &segment_bytes))
        return false;
    // The list must still name the same file, and the flags must fit the sizes.
    if (state_crc != crc32 || state_size < 0 || static_cast<uint64_t>(state_size) != size || download_size <= 0 ||
        segment_bytes <= 0)
        return false;
    const int64_t count = CeilDiv(download_size, segment_bytes);
    const std::string& flags = tokens[5];
    if (count != static_cast<int64_t>(flags.size())) return false;

    Lock lock(state_lock);
    DownloadJob& j = jobs[job];
    j.download_size = download_size;
    j.segment_size = segment_bytes;
    j.segment_count = static_cast<int>(count);
    j.segment_done.assign(flags.size(), 0);
    j.segments_left = 0;
    j.downloaded = 0;
    for (int i = 0; i < j.segment_count; ++i) {
        if (flags[i] == '1') {
            j.segment_done[i] = 1;
            j.downloaded += SegmentLength(j, i);
        } else {
            ++j.segments_left;
        }
    }
    return true;
}

void UpdateEngine::QueueJobs() {
    size_t count = 0;
    {
        Lock lock(state_lock);
        count = jobs.size();
    }
    std::vector<int> complete;
    for (size_t i = 0; i < count; ++i) {
        const int job = static_cast<int>(i);
        std::wstring part_path, state_path;
        {
            Lock lock(state_lock);
            if (jobs[i].state == JobState::Done) continue;
            part_path = jobs[i].part_path;
            state_path = jobs[i].state_path;
        }
        if (ReadResumeState(job)) {
            Lock lock(state_lock);
            DownloadJob& j = jobs[i];
            Log(L"Kaldigi yerden devam: %ls (%d/%d parca)", j.path.c_str(), j.segment_count - j.segments_left,
                j.segment_count);
            j.state = JobState::Downloading;
            if (j.segments_left == 0) complete.push_back(job);
            for (int s = 0; s < j.segment_count; ++s)
                if (!j.segment_done[s]) task_queue.push_back(TransferTask{job, s, 0, 0, 0});
            continue;
        }
        DeleteJobFiles(part_path, state_path, std::wstring());
        Lock lock(state_lock);
        task_queue.push_back(TransferTask{job, -1, 0, 0, 0});
    }
    for (int job : complete) {
        {
            Lock lock(state_lock);
            if (download_failed) break;
        }
        if (IsCancelled()) break;
        FinishJob(job);
    }
}

bool UpdateEngine::FetchFirstSegment(const TransferTask& task, std::wstring* error, bool* finished) {
    *finished = false;
    std::wstring url, part_path, path;
    {
        Lock lock(state_lock);
        url = jobs[task.job].url;
        part_path = jobs[task.job].part_path;
        path = jobs[task.job].path;
    }
    UniqueHandle file = OpenPartFile(part_path, true);
    if (!file) {
        const DWORD code = GetLastError();
        *error = Text("FAILED_CREATE_FILE") + L" " + Win32ErrorText(code);
        return false;
    }
    {
        Lock lock(state_lock);
        jobs[task.job].state = JobState::Downloading;
        jobs[task.job].downloaded = 0;
    }
    ChunkContext chunk;
    chunk.engine = this;
    chunk.job = task.job;
    chunk.file = file.get();
    HttpResult result;
    const bool ok = HttpGet(http, url, 0, static_cast<int64_t>(segment_size) - 1, &result, WriteChunk, &chunk,
                            &cancel_requested, false);
    file.reset();
    if (!ok) {
        RollbackProgress(task.job, chunk.written);
        *error = chunk.write_error ? WriteErrorText(chunk.write_error)
                                   : Text("FAILED_DOWNLOAD_FILE") + L"\n" + path + L": " + result.message;
        return false;
    }

    const bool partial = result.status == 206 && result.hasRange && result.rangeFirst == 0 && result.rangeTotal != 0;
    const int64_t total = static_cast<int64_t>(std::min<uint64_t>(result.rangeTotal, INT64_MAX));
    const int64_t engine_segment = static_cast<int64_t>(segment_size);
    std::wstring problem;
    if (partial) {
        const uint64_t expected = std::min<uint64_t>(segment_size, result.rangeTotal);
        if (chunk.written != expected)
            problem = L"eksik veri";
        else if (CeilDiv(total, engine_segment) > kMaxSegments)
            problem = L"parçalı indirme yanıtı hatalı (HTTP 206)";
    }
    if (!problem.empty()) {
        RollbackProgress(task.job, chunk.written);
        *error = Text("FAILED_DOWNLOAD_FILE") + L"\n" + path + L": " + problem;
        return false;
    }

    Lock lock(state_lock);
    DownloadJob& j = jobs[task.job];
    if (!partial) {
        // The whole file came in one answer (a server that ignores Range, or a file within one segment).
        j.download_size = static_cast<int64_t>(chunk.written);
        j.segment_size = chunk.written ? static_cast<int64_t>(chunk.written) : 1;
        j.segment_count = 1;
        j.segment_done.assign(1, 1);
        j.segments_left = 0;
    } else {
        j.download_size = total;
        j.segment_size = engine_segment;
        j.segment_count = static_cast<int>(CeilDiv(total, engine_segment));
        j.segment_done.assign(j.segment_count, 0);
        j.segment_done[0] = 1;
        j.segments_left = j.segment_count - 1;
        // The rest of a started file goes first, in order, so files complete one after another.
        for (int s = j.segment_count - 1; s >= 1; --s) task_queue.push_front(TransferTask{task.job, s, 0, 0, 0});
    }
    WriteResumeState(j);
    *finished = j.segments_left == 0;
    return true;
}

bool UpdateEngine::FetchSegment(const TransferTask& task, std::wstring* error, bool* finished) {
    *finished = false;
    std::wstring url, part_path, path;
    int64_t download_size = 0, job_segment = 0;
    {
        Lock lock(state_lock);
        const DownloadJob& j = jobs[task.job];
        url = j.url;
        part_path = j.part_path;
        path = j.path;
        download_size = j.download_size;
        job_segment = j.segment_size;
    }
    const int64_t first = static_cast<int64_t>(task.segment) * job_segment;
    const int64_t end = std::min(first + job_segment, download_size);

    UniqueHandle file = OpenPartFile(part_path, false);
    LARGE_INTEGER position;
    position.QuadPart = first;
    if (!file || !SetFilePointerEx(file.get(), position, nullptr, FILE_BEGIN)) {
        const DWORD code = GetLastError();
        *error = Text("FAILED_CREATE_FILE") + L" " + Win32ErrorText(code);
        return false;
    }
    {
        Lock lock(state_lock);
        if (jobs[task.job].state == JobState::Queued) jobs[task.job].state = JobState::Downloading;
    }
    ChunkContext chunk;
    chunk.engine = this;
    chunk.job = task.job;
    chunk.file = file.get();
    HttpResult result;
    const bool ok =
        HttpGet(http, url, first, end - 1, &result, WriteChunk, &chunk, &cancel_requested, true);
    file.reset();

    const bool changed = result.status == 200 || result.status == 416 ||
                         (result.status == 206 && result.hasRange &&
                          result.rangeTotal != static_cast<uint64_t>(download_size));
    if (changed && !IsCancelled()) {
        RollbackProgress(task.job, chunk.written);
        const std::wstring detail = result.message.empty()
                                        ? L"sunucudaki dosya değişmiş (HTTP " + std::to_wstring(result.status) + L")"
                                        : result.message;
        *error = Text("FAILED_DOWNLOAD_FILE") + L"\n" + path + L": " + detail;
        Lock lock(state_lock);
        jobs[task.job].server_changed = true;
        server_file_changed = true;
        if (!download_failed) {
            download_failed = true;
            download_error = *error;
        }
        return false;
    }
    if (ok && result.status == 206 && result.hasRange && result.rangeFirst == static_cast<uint64_t>(first) &&
        chunk.written == static_cast<uint64_t>(end - first)) {
        Lock lock(state_lock);
        DownloadJob& j = jobs[task.job];
        const bool was_missing = !j.segment_done[task.segment];
        if (was_missing) {
            j.segment_done[task.segment] = 1;
            --j.segments_left;
        }
        WriteResumeState(j);
        // Only the request that completed the file finishes it, so it is never decoded twice.
        *finished = was_missing && j.segments_left == 0;
        return true;
    }
    if (ok) result.message = L"parçalı indirme yanıtı hatalı (HTTP " + std::to_wstring(result.status) + L")";
    RollbackProgress(task.job, chunk.written);
    *error = chunk.write_error ? WriteErrorText(chunk.write_error)
                               : Text("FAILED_DOWNLOAD_FILE") + L"\n" + path + L": " + result.message;
    return false;
}

bool UpdateEngine::RestartChangedDownloads() {
    std::vector<std::wstring> doomed;
    std::wstring names;
    {
        Lock lock(state_lock);
        for (const DownloadJob& j : jobs)
            if (j.state == JobState::Failed) return false;
        task_queue.clear();
        active_tasks = 0;
        for (DownloadJob& j : jobs) {
            if (!j.server_changed) continue;
            doomed.push_back(j.part_path);
            doomed.push_back(j.state_path);
            doomed.push_back(j.out_path);
            j.server_changed = false;
            j.downloaded = 0;
            j.download_size = -1;
            j.segment_done.clear();
            j.segments_left = 0;
            j.segment_count = 0;
            j.state = JobState::Queued;
            // A new address, so no cache on the way can hand back the old file.
            j.url = UrlAddQuery(j.url, TickQuery(L"r="));
            names += (names.empty() ? L"" : L", ") + j.path;
        }
        download_failed = false;
        download_error.clear();
        server_file_changed = false;
    }
    // No connection runs between passes, so nothing writes these files now.
    for (const std::wstring& path : doomed) DeleteFileW(path.c_str());
    Log(L"Yarim indirme sunucudaki dosyaya uymuyor, bastan indiriliyor: %ls", names.c_str());
    return true;
}

void UpdateEngine::ScheduleRedownload(int job, const std::wstring& reason) {
    std::wstring part_path, state_path, out_path;
    {
        Lock lock(state_lock);
        part_path = jobs[job].part_path;
        state_path = jobs[job].state_path;
        out_path = jobs[job].out_path;
    }
    DeleteJobFiles(part_path, state_path, out_path);
    std::wstring path;
    {
        Lock lock(state_lock);
        DownloadJob& j = jobs[job];
        if (j.redownloads > 0) {
            j.state = JobState::Failed;
            if (!download_failed) {
                download_failed = true;
                download_error = reason;
            }
            return;
        }
        j.downloaded = 0;
        ++j.redownloads;
        j.download_size = -1;
        j.segment_done.clear();
        j.segments_left = 0;
        j.segment_count = 0;
        j.url = UrlAddQuery(j.url, TickQuery(L"r="));
        j.state = JobState::Queued;
        task_queue.push_back(TransferTask{job, -1, 0, 0, 0});
        path = j.path;
    }
    Log(L"Yeniden indirilecek: %ls (%ls)", path.c_str(), reason.c_str());
}

}  // namespace qn
