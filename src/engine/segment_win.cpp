// Download jobs in segments: the temp file names, the first request that learns a file's size, the segment
// requests, resuming from the state files, the restart after a changed server file and the one fresh
// re-download after a bad result. The job fields change only through the download state's transitions.
#include "engine/core.h"

#include <algorithm>
#include <set>

#include "base/crc32.h"
#include "base/format.h"
#include "base/log.h"
#include "base/text.h"
#include "base/values.h"

namespace qn {
namespace {

constexpr uint64_t kStateFileLimitBytes = 1048576;
// A state file must stay readable (1 MiB) and segment_count is an int: a server that claims a larger file
// than this many segments can hold is answering nonsense, and believing it would only exhaust memory.
constexpr int64_t kMaxSegments = 1000000;

// The sink of one request: the bytes go to the part file at the handle's current position. A first request
// decides at its first byte: a body that is the whole file and fits in one segment goes to `memory`, any
// other opens the part file `part_path`.
struct ChunkContext {
    EngineCore* core = nullptr;
    int job = 0;
    HANDLE file = nullptr;
    const std::wstring* part_path = nullptr;  // first request: the part file to open when the body needs one
    UniqueHandle opened;                      // the part file this sink opened
    FetchedBody* memory = nullptr;            // first request: where a small whole body goes
    bool decided = false;
    DWORD create_error = 0;                   // the part file could not be created
    const HttpResult* result = nullptr;  // the answer's head is read before the first byte of its body
    uint64_t segment_bytes = 0;          // what a 206 answer may carry: the rest belongs to the next segment
    uint64_t written = 0;
    DWORD write_error = 0;
    uint8_t head[4] = {};  // the body's first bytes
    size_t head_bytes = 0;
    bool overlong = false;
    // What the listed file allows. No answer may bring more than the most its ".lz" can take, and a first
    // request's ".lz" must declare the listed size: both are known from the answer's head and first bytes,
    // so a lying server is stopped before it writes more than one block.
    uint64_t limit_bytes = UINT64_MAX;  // for the whole answer, counted from its first byte
    bool check_head = false;
    uint64_t listed_size = 0;
    const wchar_t* refusal = nullptr;  // why the answer was refused; null while it is not
    uint64_t declared_bytes = 0;       // the refused answer's Content-Length or Content-Range total
};

const wchar_t kDeclaredTooLarge[] = L"sunucunun bildirdiği boyut listedeki dosyaya sığmaz";
const wchar_t kBodyTooLong[] = L"yanıt listedeki dosyanın sıkıştırılmış halinden uzun";
const wchar_t kWrongHeader[] = L"dosya boyutu farklı";

// The refusal of an answer by its head alone, before any byte of it is kept.
const wchar_t* RefuseAnswerHead(ChunkContext* chunk) {
    const HttpResult& result = *chunk->result;
    if (result.status == 206 && result.hasRange && result.rangeTotal > chunk->limit_bytes) {
        chunk->declared_bytes = result.rangeTotal;
        return kDeclaredTooLarge;
    }
    if (result.status == 200 && result.hasLength && result.contentLength > chunk->limit_bytes) {
        chunk->declared_bytes = result.contentLength;
        return kDeclaredTooLarge;
    }
    return nullptr;
}

// Takes the body's first bytes into `head`; false when they are all there and the ".lz" header they make
// declares another size than the list.
bool HeadMatches(ChunkContext* chunk, const uint8_t* data, size_t size) {
    if (chunk->head_bytes == sizeof(chunk->head)) return true;
    for (size_t i = 0; i < size && chunk->head_bytes < sizeof(chunk->head); ++i)
        chunk->head[chunk->head_bytes++] = data[i];
    if (!chunk->check_head || chunk->head_bytes < sizeof(chunk->head)) return true;
    const uint64_t declared = static_cast<uint64_t>(chunk->head[0]) | static_cast<uint64_t>(chunk->head[1]) << 8 |
                              static_cast<uint64_t>(chunk->head[2]) << 16 | static_cast<uint64_t>(chunk->head[3]) << 24;
    return declared == chunk->listed_size;
}

// Whether the answer to a first request is the whole file within one segment.
bool WholeBodyFits(const HttpResult& result, uint64_t segment_bytes) {
    if (result.status == 206)
        return result.hasRange && result.rangeFirst == 0 && result.rangeTotal != 0 && result.rangeTotal <= segment_bytes;
    return result.status == 200 && result.hasLength && result.contentLength <= segment_bytes;
}

// The first byte of a first request's body: memory or the part file.
bool ChooseTarget(ChunkContext* chunk) {
    chunk->decided = true;
    if (chunk->memory && WholeBodyFits(*chunk->result, std::min(chunk->segment_bytes, kMemoryBodyBytes))) {
        chunk->memory->in_memory = true;
        chunk->memory->bytes.Release();
        // Without the room the body still comes: Append grows the buffer or reports the shortage.
        chunk->memory->bytes.Reserve(static_cast<size_t>(
            chunk->result->status == 206 ? chunk->result->rangeTotal : chunk->result->contentLength));
        return true;
    }
    chunk->opened.reset(CreateFileW(chunk->part_path->c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                    nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!chunk->opened) {
        chunk->create_error = GetLastError();
        return false;
    }
    chunk->file = chunk->opened.get();
    return true;
}

bool WriteChunk(void* context, const uint8_t* data, size_t size) {
    auto* chunk = static_cast<ChunkContext*>(context);
    if (chunk->written == 0 && chunk->head_bytes == 0) chunk->refusal = RefuseAnswerHead(chunk);
    if (!chunk->refusal && size > chunk->limit_bytes - chunk->written) chunk->refusal = kBodyTooLong;
    if (!chunk->refusal && !HeadMatches(chunk, data, size)) chunk->refusal = kWrongHeader;
    if (chunk->refusal) return false;
    if (!chunk->decided && chunk->part_path && !ChooseTarget(chunk)) return false;
    // A partial answer that goes on past its segment would overwrite the next segment in the part file,
    // which may have arrived already: keep the segment's bytes and fail the request.
    if (chunk->result->status == 206 && size > chunk->segment_bytes - chunk->written) {
        chunk->overlong = true;
        size = static_cast<size_t>(chunk->segment_bytes - chunk->written);
    }
    if (chunk->memory && chunk->memory->in_memory) {
        // A body longer than the length it announced would not fit its segment: refused as too long.
        if (size > chunk->segment_bytes - chunk->written) {
            chunk->overlong = true;
            return false;
        }
        if (!chunk->memory->bytes.Append(data, size)) {
            chunk->write_error = ERROR_NOT_ENOUGH_MEMORY;
            return false;
        }
    }
    size_t done = chunk->memory && chunk->memory->in_memory ? size : 0;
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
    chunk->core->downloads.AddReceived(chunk->job, size);
    chunk->core->Throttle(size);
    return !chunk->overlong;
}

const wchar_t kOverlongBody[] = L"parçalı indirme yanıtı parçadan uzun (HTTP 206)";

int64_t CeilDiv(int64_t a, int64_t b) { return a / b + (a % b != 0 ? 1 : 0); }

std::wstring TickQuery(const wchar_t* name) { return std::wstring(name) + std::to_wstring(GetTickCount64()); }

// Opens the part file for one request: truncated for the first one, kept for a segment.
UniqueHandle OpenPartFile(const std::wstring& path, bool truncate) {
    return UniqueHandle(CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                    truncate ? CREATE_ALWAYS : OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
}

}  // namespace

std::wstring WriteErrorText(const LocaleTable& locale, uint32_t code) {
    if (code == ERROR_DISK_FULL || code == ERROR_HANDLE_DISK_FULL) {
        const std::wstring text = locale.Text("QN_DISK_FULL");
        return text.substr(0, text.find(L'.')) + L".";
    }
    return locale.Text("FAILED_WRITE_FILE") + L" " + Win32ErrorText(code);
}

std::wstring EngineCore::TempBasePath(const std::wstring& relative_path) const {
    return qn::TempBasePath(temp_dir, relative_path);
}

bool EngineCore::ReadResumeState(const std::wstring& state_path, const std::wstring& part_path, uint32_t crc32,
                                 uint64_t size, ResumeState* resume) {
    std::vector<uint8_t> bytes;
    return ReadWholeFile(state_path, &bytes, kStateFileLimitBytes) && FileExists(part_path) &&
           ParseResumeStateText(bytes, crc32, size, resume);
}

void EngineCore::QueueJobs() {
    const int count = downloads.JobCount();
    std::vector<int> complete;
    // One listing of the temp folder spares every job without files there a failed open and two deletes.
    const std::set<std::wstring> present = ExistingTempDownloads();
    for (int index = 0; index < count; ++index) {
        const JobInfo job = downloads.Job(index);
        if (job.state == JobState::Done) continue;
        if (!job.delta && !present.count(ToLowerWide(job.state_path)) && !present.count(ToLowerWide(job.part_path))) {
            downloads.QueueFirstRequest(index);
            continue;
        }
        // The state file is trusted only while it still describes the listed file and its part file exists;
        // a delta download's also only while its marker names the same token, old file and plan.
        ResumeState resume;
        std::string marker;
        bool marker_holds = true;
        if (job.delta) {
            marker = FormatDeltaMarker(*job.delta);
            std::vector<uint8_t> kept;
            marker_holds = ReadWholeFile(DeltaMarkerPath(job.path), &kept, kStateFileLimitBytes) &&
                           std::string(kept.begin(), kept.end()) == marker;
        }
        // A whole-file download is never larger than the listed file's ".lz" can be.
        if (marker_holds && ReadResumeState(job.state_path, job.part_path, job.crc32, job.size, &resume) &&
            (job.delta ? resume.download_size == job.download_size
                       : static_cast<uint64_t>(resume.download_size) <= LzWorstCaseBytes(job.size))) {
            const int count = static_cast<int>(resume.segment_done.size());
            const int present = static_cast<int>(std::count(resume.segment_done.begin(), resume.segment_done.end(), 1));
            Log(L"Kaldigi yerden devam: %ls (%d/%d parca)", job.path.c_str(), present, count);
            if (downloads.Resume(index, resume))
                complete.push_back(index);
            else if (!job.delta && OpenStream(index))
                StartStream(index);  // its present start is decoded while the rest comes
            continue;
        }
        DeleteFileW(job.part_path.c_str());
        DeleteFileW(job.state_path.c_str());
        if (job.delta) {
            // Without its marker a fetch file would not be resumed: written before any of it.
            WriteFileAtomic(DeltaMarkerPath(job.path), marker.data(), marker.size());
            const uint64_t bytes = DeltaSegmentBytes(job.delta->plan.fetch_bytes, connections, segment_size);
            if (downloads.QueuePlanned(index, static_cast<int64_t>(bytes))) complete.push_back(index);
            continue;
        }
        downloads.QueueFirstRequest(index);
    }
    for (int job : complete) {
        if (downloads.Failed() || IsCancelled()) break;
        FinishJob(job);
    }
}

bool EngineCore::StoppedByPause(const HttpResult& result) const {
    // The transfer flag stopped it while the run goes on: only a pause does that, even one already lifted.
    return result.cancelled && !IsCancelled();
}

bool EngineCore::SetMirrorAside(const JobInfo& job, int mirror, const HttpResult& result, bool wrong_size) {
    if (transfer_stop.load() != 0 || mirrors.Count(job.source_url) < 2) return false;
    // No connection, a broken-off or malformed answer, a server error or a missing file is the mirror's. A
    // request the server calls wrong (another 4xx) would be wrong on any mirror; a full disk is the caller's.
    const bool client_error = result.status >= 400 && result.status < 500 && result.status != 403 &&
                              result.status != 404 && result.status != 410;
    const bool at_fault = wrong_size || (!result.cancelled && !client_error);
    if (!at_fault) return false;
    const bool others = mirrors.SetAside(job.source_url, mirror, GetTickCount64());
    Log(L"Ayna bir sure kullanilmayacak: %ls (%ls)", mirrors.Address(job.source_url, mirror, job.source_url).c_str(),
        wrong_size ? L"dosya boyutu farkli" : result.message.c_str());
    return others;
}

bool EngineCore::FetchFirstSegment(const TransferTask& task, std::wstring* error, bool* finished, bool* no_fault,
                                   FetchedBody* body) {
    *finished = false;
    *no_fault = false;
    const JobInfo job = downloads.Job(task.job);
    FetchedBody own_body;
    if (!body) body = &own_body;
    body->in_memory = false;
    body->bytes.Release();
    downloads.BeginFirstRequest(task.job);
    ChunkContext chunk;
    chunk.core = this;
    chunk.job = task.job;
    chunk.part_path = &job.part_path;
    chunk.memory = body;
    HttpResult result;
    chunk.result = &result;
    chunk.segment_bytes = segment_size;
    chunk.limit_bytes = LzWorstCaseBytes(job.size);
    chunk.check_head = true;
    chunk.listed_size = job.size;
    const int mirror = mirrors.Acquire(job.source_url, GetTickCount64(), job.avoid_mirrors);
    const bool ok = HttpGet(http, mirrors.Address(job.source_url, mirror, job.url), 0,
                            static_cast<int64_t>(segment_size) - 1, &result, WriteChunk, &chunk, &transfer_stop, false);
    mirrors.Release(job.source_url, mirror);
    chunk.opened.reset();
    chunk.file = nullptr;
    if (!ok) {
        downloads.Rollback(task.job, chunk.written);
        body->bytes.Release();
        body->in_memory = false;
        if (chunk.refusal && !IsCancelled()) {
            RefuseServedCopy(task.job, job, mirror, result, chunk.refusal, chunk.declared_bytes, error, no_fault);
            return !*no_fault;
        }
        if (chunk.create_error) {
            *error = Text("FAILED_CREATE_FILE") + L" " + Win32ErrorText(chunk.create_error);
            return false;
        }
        *error = chunk.write_error ? WriteErrorText(settings.locale, chunk.write_error)
                                   : Text("FAILED_DOWNLOAD_FILE") + L"\n" + job.path + L": " +
                                         (chunk.overlong ? std::wstring(kOverlongBody) : result.message);
        *no_fault = StoppedByPause(result) || (chunk.write_error == 0 && SetMirrorAside(job, mirror, result, false));
        return false;
    }
    // An empty body never reached the sink: an empty file, kept in memory.
    if (!chunk.decided) body->in_memory = true;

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
        downloads.Rollback(task.job, chunk.written);
        body->bytes.Release();
        body->in_memory = false;
        *error = Text("FAILED_DOWNLOAD_FILE") + L"\n" + job.path + L": " + problem;
        *no_fault = SetMirrorAside(job, mirror, result, false);
        return false;
    }
    downloads.ServedBy(task.job, mirror);
    // Otherwise the whole file came in one answer (a server that ignores Range, or a file within one segment).
    if (partial && total > engine_segment) {
        // The decoder's feed exists before the other segments can be taken, so whichever connection brings
        // the last one finds it.
        const bool streamed = !job.delta && OpenStream(task.job);
        *finished = downloads.FirstSegmentArrived(task.job, total, engine_segment);
        if (streamed) StartStream(task.job);
        return true;
    }
    *finished = downloads.WholeFileArrived(task.job, chunk.written);
    return true;
}

bool EngineCore::FetchSegment(const TransferTask& task, std::wstring* error, bool* finished, bool* no_fault) {
    *finished = false;
    *no_fault = false;
    const JobInfo job = downloads.Job(task.job);
    if (task.delta || job.delta) {
        // A segment of a delta download that was given up meanwhile has nothing left to do.
        if (!task.delta || !job.delta) return true;
        return FetchDeltaSegment(task, job, error, finished, no_fault);
    }
    const int64_t first = static_cast<int64_t>(task.segment) * job.segment_size;
    const int64_t end = std::min(first + job.segment_size, job.download_size);

    UniqueHandle file = OpenPartFile(job.part_path, false);
    LARGE_INTEGER position;
    position.QuadPart = first;
    if (!file || !SetFilePointerEx(file.get(), position, nullptr, FILE_BEGIN)) {
        const DWORD code = GetLastError();
        *error = Text("FAILED_CREATE_FILE") + L" " + Win32ErrorText(code);
        return false;
    }
    downloads.BeginSegment(task.job);
    ChunkContext chunk;
    chunk.core = this;
    chunk.job = task.job;
    chunk.file = file.get();
    HttpResult result;
    chunk.result = &result;
    chunk.segment_bytes = static_cast<uint64_t>(end - first);
    const int mirror = mirrors.Acquire(job.source_url, GetTickCount64(), job.avoid_mirrors);
    const bool ok = HttpGet(http, mirrors.Address(job.source_url, mirror, job.url), first, end - 1, &result,
                            WriteChunk, &chunk, &transfer_stop, true);
    mirrors.Release(job.source_url, mirror);
    file.reset();
    if (chunk.overlong) result.message = kOverlongBody;

    const bool changed = result.status == 200 || result.status == 416 ||
                         (result.status == 206 && result.hasRange &&
                          result.rangeTotal != static_cast<uint64_t>(job.download_size));
    if (changed && !IsCancelled()) {
        downloads.Rollback(task.job, chunk.written);
        const std::wstring detail = result.message.empty()
                                        ? L"sunucudaki dosya değişmiş (HTTP " + std::to_wstring(result.status) + L")"
                                        : result.message;
        *error = Text("FAILED_DOWNLOAD_FILE") + L"\n" + job.path + L": " + detail;
        // A mirror holding another file than the one begun is set aside; only a file that differs on every
        // mirror has changed.
        if (SetMirrorAside(job, mirror, result, true)) {
            *no_fault = true;
            return false;
        }
        downloads.ServerFileChanged(task.job, *error);
        return false;
    }
    if (ok && result.status == 206 && result.hasRange && result.rangeFirst == static_cast<uint64_t>(first) &&
        chunk.written == static_cast<uint64_t>(end - first)) {
        downloads.ServedBy(task.job, mirror);
        *finished = downloads.SegmentArrived(task.job, task.segment);
        AdvanceStream(task.job);
        return true;
    }
    if (ok) result.message = L"parçalı indirme yanıtı hatalı (HTTP " + std::to_wstring(result.status) + L")";
    downloads.Rollback(task.job, chunk.written);
    *error = chunk.write_error ? WriteErrorText(settings.locale, chunk.write_error)
                               : Text("FAILED_DOWNLOAD_FILE") + L"\n" + job.path + L": " + result.message;
    *no_fault = StoppedByPause(result) || (chunk.write_error == 0 && SetMirrorAside(job, mirror, result, false));
    return false;
}

bool EngineCore::RestartChangedDownloads() {
    std::vector<std::wstring> doomed;
    std::wstring names;
    if (!downloads.RestartChanged(TickQuery(L"r="), &doomed, &names)) return false;
    // No connection runs between passes, so nothing writes these files now.
    for (const std::wstring& path : doomed) DeleteFileW(path.c_str());
    Log(L"Yarim indirme sunucudaki dosyaya uymuyor, bastan indiriliyor: %ls", names.c_str());
    return true;
}

void EngineCore::RefuseServedCopy(int job, const JobInfo& info, int mirror, const HttpResult& result,
                                  const wchar_t* refusal, uint64_t declared_bytes, std::wstring* error,
                                  bool* no_fault) {
    std::wstring detail = refusal;
    if (declared_bytes) detail += L" (" + std::to_wstring(declared_bytes) + L" bayt)";
    *error = Text("FAILED_DOWNLOAD_FILE") + L"\n" + info.path + L": " + detail;
    Log(L"Yanit reddedildi: %ls: %ls", mirrors.Address(info.source_url, mirror, info.url).c_str(), detail.c_str());
    // Another address takes the request at once; with none left the copy counts as bad data: fetched once
    // more at a new address (past any cache), then refused.
    *no_fault = SetMirrorAside(info, mirror, result, true);
    if (*no_fault) return;
    downloads.ServedBy(job, mirror);
    ScheduleRedownload(job, *error);
}

void EngineCore::ScheduleRedownload(int job, const std::wstring& reason) {
    const JobInfo info = downloads.Job(job);
    DeleteFileW(info.part_path.c_str());
    DeleteFileW(info.state_path.c_str());
    DeleteFileW(info.out_path.c_str());
    // An address that alone served a bad copy is set aside for every file; the refetch avoids each address
    // that served part of it, so the file comes from the others before the run fails.
    const int count = mirrors.Count(info.source_url);
    int only = -1;
    for (int m = 0; m < count && m < 32; ++m)
        if (info.served_by == MirrorBoard::Bit(m)) only = m;
    if (count >= 2 && only >= 0 && transfer_stop.load() == 0) {
        mirrors.SetAside(info.source_url, only, GetTickCount64());
        Log(L"Ayna bir sure kullanilmayacak: %ls (bozuk veri)",
            mirrors.Address(info.source_url, only, info.source_url).c_str());
    }
    if (downloads.Redownload(job, reason, TickQuery(L"r="), count))
        Log(L"Yeniden indirilecek: %ls (%ls)", info.path.c_str(), reason.c_str());
}

}  // namespace qn
