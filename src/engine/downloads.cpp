/*
 * Keeps the download phase's jobs and its task queue behind one mutex, and worker threads pull
 * work from it. Begin installs the jobs. Resume, QueuePlanned or QueueFirstRequest then fill the
 * queue with either one whole-file first request or per-segment tasks. TakeTask hands out a task
 * and counts it active, and every task taken must be closed through TaskEnded, Interrupted,
 * Requeue or a false TaskFailed. Each state change bumps a counter and notifies waiters, which is
 * what WaitForChange sleeps on. Arrivals record segments and write resume state through the writer
 * callback, and Totals and Snapshot read the same state for display.
 */
#include "engine/downloads.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include "base/format.h"
#include "base/text.h"
#include "base/values.h"
#include "engine/mirrors.h"

namespace qn {
namespace {

// The last 2 % of a file are earned when it has been decoded and placed.
constexpr double kDownloadShare = 0.98;

// Rounds up for positive operands: 10 and 4 give 2 + 1 = 3.
int64_t CeilDiv(int64_t a, int64_t b) { return a / b + (a % b != 0 ? 1 : 0); }

// Only the last segment can be shorter. With download_size 10 and segment_size 4, segment 2 starts
// at 8 and has min(4, 2) = 2 bytes.
uint64_t SegmentLength(const DownloadJob& job, int segment) {
    const int64_t first = static_cast<int64_t>(segment) * job.segment_size;
    return static_cast<uint64_t>(std::min(job.segment_size, job.download_size - first));
}

// A first request carries -1 where a segment task carries its index, because the sizes are not
// known yet.
TransferTask FirstRequestOf(int job) { return TransferTask{job, -1, 0, 0, 0, false}; }
TransferTask SegmentOf(const DownloadJob& job, int index, int segment) {
    return TransferTask{index, segment, 0, 0, 0, job.delta != nullptr};
}

// A delta job weighs what it actually fetches, not the decoded size. An empty file weighs 1 so
// that it still moves the total when done.
double WeightOf(const DownloadJob& job) {
    const uint64_t bytes = job.delta ? job.delta->plan.fetched_file_bytes : job.size;
    return bytes == 0 ? 1.0 : static_cast<double>(bytes);
}

}  // namespace

std::wstring TempBasePath(const std::wstring& temp_dir, const std::wstring& relative_path) {
    // One name per path: a separator becomes '#', so a '#' of the path itself (and '%', the escape) is
    // written as %23 (%25). "a\\b.bin" and "a#b.bin" would share their files otherwise. Paths without either
    // keep the names of earlier versions, so their downloads resume.
    std::wstring name = L"qn_";
    // Only a lower bound; each escaped character adds two more.
    name.reserve(3 + relative_path.size());
    for (const wchar_t c : relative_path) {
        if (c == L'\\' || c == L'/')
            name += L'#';
        else if (c == L'#')
            name += L"%23";
        else if (c == L'%')
            name += L"%25";
        else
            name += c;
    }
    return JoinPath(temp_dir, name);
}

// With no source_url the path is joined to an empty base. The CRC query changes the address
// whenever the file's content changes.
std::wstring JobAddress(const DownloadJob& job) {
    std::wstring url = UrlAddQuery(UrlJoin(job.source_url ? *job.source_url : std::wstring(),
                                           Utf8ToWide(job.url_path) + L".lz"),
                                   L"v=" + Utf8ToWide(FormatHex32(job.crc32)));
    // A new address for each refetch, so no cache on the way can hand back the old file.
    if (!job.refetch_query.empty()) url = UrlAddQuery(url, job.refetch_query);
    return url;
}

DownloadState::DownloadState(ResumeWriter write_resume_state, JobPlaces places)
    : write_resume_state_(std::move(write_resume_state)), places_(std::move(places)) {}

// Takes the lock because InfoOf and StatePath read places_ from other threads.
void DownloadState::SetPlaces(JobPlaces places) {
    std::lock_guard<std::mutex> hold(lock_);
    places_ = std::move(places);
}

// Every caller already holds lock_. Delta jobs use their own .dpart/.dstate names, so a delta and
// a whole-file download of one path never share temp files.
JobInfo DownloadState::InfoOf(const DownloadJob& job) const {
    JobInfo info;
    info.path = job.path;
    info.url = JobAddress(job);
    if (job.source_url) info.source_url = *job.source_url;
    info.target_path = job.is_patcher ? places_.patcher_path : JoinPath(places_.game_dir, job.path);
    const std::wstring base = TempBasePath(places_.temp_dir, job.path);
    info.part_path = base + (job.delta ? L".dpart" : L".part");
    info.state_path = base + (job.delta ? L".dstate" : L".state");
    info.out_path = TempBasePath(places_.out_dir, job.path) + L".out";
    info.crc32 = job.crc32;
    info.size = job.size;
    info.sha256 = job.sha256;
    info.sha256_known = job.sha256_known;
    info.download_size = job.download_size;
    info.segment_size = job.segment_size;
    info.state = job.state;
    info.is_patcher = job.is_patcher;
    info.served_by = job.served_by;
    info.avoid_mirrors = job.avoid_mirrors;
    info.delta = job.delta;
    return info;
}

// Must give the same name as InfoOf's state_path, since resume state written here is read back
// under that name.
std::wstring DownloadState::StatePath(const DownloadJob& job) const {
    return TempBasePath(places_.temp_dir, job.path) + (job.delta ? L".dstate" : L".state");
}

// changes_ is not reset, so a waiter holding an older hint still sees a difference and wakes.
void DownloadState::Begin(std::vector<DownloadJob> jobs) {
    std::lock_guard<std::mutex> hold(lock_);
    jobs_ = std::move(jobs);
    queue_.clear();
    active_ = 0;
    failed_ = false;
    error_.clear();
    server_file_changed_ = false;
    patcher_placed_ = false;
    bytes_received_ = 0;
    current_ = -1;
    Changed();
}

// Takes the sizes and done flags from saved state, rebuilds downloaded from the done segments, and
// queues only the missing ones. Returns true when nothing is missing.
bool DownloadState::Resume(int job, const ResumeState& resume) {
    std::lock_guard<std::mutex> hold(lock_);
    DownloadJob& j = jobs_[job];
    j.download_size = resume.download_size;
    j.segment_size = resume.segment_size;
    j.segment_count = static_cast<int>(resume.segment_done.size());
    j.segment_done = resume.segment_done;
    j.segments_left = 0;
    j.downloaded = 0;
    for (int s = 0; s < j.segment_count; ++s) {
        if (j.segment_done[s])
            j.downloaded += SegmentLength(j, s);
        else
            ++j.segments_left;
    }
    j.state = JobState::Downloading;
    for (int s = 0; s < j.segment_count; ++s)
        if (!j.segment_done[s]) queue_.push_back(SegmentOf(j, job, s));
    Changed();
    return j.segments_left == 0;
}

// A non-positive segment size becomes 1. download_size 10 with segment size 4 gives 3 segments,
// and a size of 0 gives none, so the call returns true.
bool DownloadState::QueuePlanned(int job, int64_t segment_size) {
    std::lock_guard<std::mutex> hold(lock_);
    DownloadJob& j = jobs_[job];
    j.segment_size = segment_size > 0 ? segment_size : 1;
    j.segment_count = j.download_size > 0 ? static_cast<int>(CeilDiv(j.download_size, j.segment_size)) : 0;
    j.segment_done.assign(j.segment_count, 0);
    j.segments_left = j.segment_count;
    j.downloaded = 0;
    for (int s = 0; s < j.segment_count; ++s) queue_.push_back(SegmentOf(j, job, s));
    Changed();
    return j.segment_count == 0;
}

void DownloadState::QueueFirstRequest(int job) {
    std::lock_guard<std::mutex> hold(lock_);
    queue_.push_back(FirstRequestOf(job));
    Changed();
}

// Gives up if any job has Failed. Otherwise it empties the queue and sets the active count to
// zero. For each job the server changed, it hands back the three temp files and appends the path
// to the comma-joined names. Refetch marks those jobs Queued but puts no task in the queue.
bool DownloadState::RestartChanged(const std::wstring& query, std::vector<std::wstring>* files, std::wstring* names) {
    std::lock_guard<std::mutex> hold(lock_);
    for (const DownloadJob& j : jobs_)
        if (j.state == JobState::Failed) return false;
    queue_.clear();
    active_ = 0;
    for (DownloadJob& j : jobs_) {
        if (!j.server_changed) continue;
        const JobInfo info = InfoOf(j);
        files->push_back(info.part_path);
        files->push_back(info.state_path);
        files->push_back(info.out_path);
        j.server_changed = false;
        Refetch(&j, query);
        *names += (names->empty() ? L"" : L", ") + j.path;
    }
    failed_ = false;
    error_.clear();
    server_file_changed_ = false;
    Changed();
    return true;
}

// Goes to the front so it is taken next, and no attempt is counted against it.
void DownloadState::Interrupted(TransferTask task) {
    std::lock_guard<std::mutex> hold(lock_);
    --active_;
    queue_.push_front(task);
    Changed();
}

bool DownloadState::NothingLeft() const {
    std::lock_guard<std::mutex> hold(lock_);
    return failed_ || (queue_.empty() && active_ == 0);
}

// Due tasks are taken in queue order. due ends as the earliest pause among the skipped tasks, or 0
// when none was skipped. With now 200 and tasks due at 500 and 300, it returns Wait with due 300.
TakeResult DownloadState::TakeTask(uint64_t now_ms, TransferTask* task, WaitHint* hint) {
    std::lock_guard<std::mutex> hold(lock_);
    if (failed_) return TakeResult::End;
    // A task waiting out its retry pause does not hold up the ones behind it.
    uint64_t due = 0;
    for (auto it = queue_.begin(); it != queue_.end(); ++it) {
        if (it->not_before > now_ms) {
            if (due == 0 || it->not_before < due) due = it->not_before;
            continue;
        }
        *task = *it;
        // The front is taken nearly always; erasing there is cheap for a deque.
        if (it == queue_.begin())
            queue_.pop_front();
        else
            queue_.erase(it);
        ++active_;
        return TakeResult::Task;
    }
    // End needs the queue empty and nothing in flight, because a running task may still requeue
    // itself.
    if (queue_.empty() && active_ == 0) return TakeResult::End;
    if (hint) {
        hint->changes = changes_;
        hint->due_ms = due;
    }
    return TakeResult::Wait;
}

// The hint's counter was read under this same lock, so a change made between TakeTask and this
// wait is not missed; the wait returns at once.
void DownloadState::WaitForChange(const WaitHint& hint, uint32_t max_ms) const {
    std::unique_lock<std::mutex> hold(lock_);
    changed_.wait_for(hold, std::chrono::milliseconds(max_ms), [&] { return changes_ != hint.changes; });
}

uint64_t DownloadState::Changes() const {
    std::lock_guard<std::mutex> hold(lock_);
    return changes_;
}

void DownloadState::Wake() {
    std::lock_guard<std::mutex> hold(lock_);
    Changed();
}

void DownloadState::TaskEnded() {
    std::lock_guard<std::mutex> hold(lock_);
    --active_;
    Changed();
}

// attempts grows on the caller's copy. A true return means retry: the task stays counted active,
// so NothingLeft cannot turn true meanwhile. On false the first error of the phase is kept and the
// task stops counting.
bool DownloadState::TaskFailed(TransferTask* task, const std::wstring& error) {
    std::lock_guard<std::mutex> hold(lock_);
    ++task->attempts;
    if (!failed_ && task->attempts < kMaxAttempts) return true;  // still active, so no thread ends early
    if (!failed_) FailPhase(error);
    --active_;
    Changed();
    return false;
}

// Goes to the back with its pause, so due tasks ahead of it are not delayed.
void DownloadState::Requeue(TransferTask task, uint64_t not_before_ms) {
    std::lock_guard<std::mutex> hold(lock_);
    task.not_before = not_before_ms;
    queue_.push_back(task);
    --active_;
    Changed();
}

// Discards progress counted by an earlier attempt of the same request.
void DownloadState::BeginFirstRequest(int job) {
    std::lock_guard<std::mutex> hold(lock_);
    jobs_[job].state = JobState::Downloading;
    jobs_[job].downloaded = 0;
}

void DownloadState::BeginSegment(int job) {
    std::lock_guard<std::mutex> hold(lock_);
    if (jobs_[job].state == JobState::Queued) jobs_[job].state = JobState::Downloading;
}

// Bytes from a delta transfer that FallBack has already replaced do not move the job's progress.
// They still count toward bytes_received_.
void DownloadState::AddReceived(int job, uint64_t bytes, const DeltaJob* delta) {
    std::lock_guard<std::mutex> hold(lock_);
    if (jobs_[job].delta.get() == delta) {
        jobs_[job].downloaded += bytes;
        current_ = job;
    }
    bytes_received_ += bytes;
}

void DownloadState::ServedBy(int job, int mirror) {
    std::lock_guard<std::mutex> hold(lock_);
    jobs_[job].served_by |= MirrorBoard::Bit(mirror);
}

// Stops at zero rather than wrapping below it.
void DownloadState::Rollback(int job, uint64_t bytes) {
    std::lock_guard<std::mutex> hold(lock_);
    DownloadJob& j = jobs_[job];
    j.downloaded = j.downloaded > bytes ? j.downloaded - bytes : 0;
}

// The whole file came in one response: one segment, already done. Zero bytes still gets segment
// size 1, keeping later divisions valid. No resume state is written.
bool DownloadState::WholeFileArrived(int job, uint64_t bytes) {
    std::lock_guard<std::mutex> hold(lock_);
    DownloadJob& j = jobs_[job];
    j.download_size = static_cast<int64_t>(bytes);
    j.segment_size = bytes ? static_cast<int64_t>(bytes) : 1;
    j.segment_count = 1;
    j.segment_done.assign(1, 1);
    j.segments_left = 0;
    return true;
}

// Needs total and segment_size above 0, since segment 0 is marked. Pushing from the last index to
// the front leaves segment 1 first: total 10 and size 4 put 1, 2 at the front.
bool DownloadState::FirstSegmentArrived(int job, int64_t total, int64_t segment_size) {
    std::lock_guard<std::mutex> hold(lock_);
    DownloadJob& j = jobs_[job];
    j.download_size = total;
    j.segment_size = segment_size;
    j.segment_count = static_cast<int>(CeilDiv(total, segment_size));
    j.segment_done.assign(j.segment_count, 0);
    j.segment_done[0] = 1;
    j.segments_left = j.segment_count - 1;
    for (int s = j.segment_count - 1; s >= 1; --s) queue_.push_front(SegmentOf(j, job, s));
    Changed();
    StoreResumeState(j);
    return j.segments_left == 0;
}

// A repeated arrival does not count twice. Only the arrival that fills the last missing segment
// returns true.
bool DownloadState::SegmentArrived(int job, int segment, const DeltaJob* delta) {
    std::lock_guard<std::mutex> hold(lock_);
    DownloadJob& j = jobs_[job];
    if (j.delta.get() != delta || segment < 0 || segment >= j.segment_count) return false;
    const bool was_missing = !j.segment_done[segment];
    if (was_missing) {
        j.segment_done[segment] = 1;
        --j.segments_left;
    }
    StoreResumeState(j);
    return was_missing && j.segments_left == 0;
}

// A second call for the same delta finds the pointer already reset and returns false. The job's
// remaining tasks are removed and replaced by one whole-file first request.
bool DownloadState::FallBack(int job, const DeltaJob* delta) {
    std::lock_guard<std::mutex> hold(lock_);
    DownloadJob& j = jobs_[job];
    if (!delta || j.delta.get() != delta) return false;
    j.delta.reset();
    j.downloaded = 0;
    j.download_size = -1;
    j.segment_done.clear();
    j.segments_left = 0;
    j.segment_count = 0;
    j.state = JobState::Queued;
    for (auto it = queue_.begin(); it != queue_.end();)
        it = it->job == job ? queue_.erase(it) : it + 1;
    queue_.push_back(FirstRequestOf(job));
    Changed();
    return true;
}

void DownloadState::ServerFileChanged(int job, const std::wstring& error) {
    std::lock_guard<std::mutex> hold(lock_);
    jobs_[job].server_changed = true;
    server_file_changed_ = true;
    FailPhase(error);
}

void DownloadState::BeginWriting(int job) {
    std::lock_guard<std::mutex> hold(lock_);
    jobs_[job].state = JobState::Writing;
    current_ = job;
}

void DownloadState::JobDone(int job) {
    std::lock_guard<std::mutex> hold(lock_);
    jobs_[job].state = JobState::Done;
    if (jobs_[job].is_patcher) patcher_placed_ = true;
}

void DownloadState::FailJob(int job, const std::wstring& error) {
    std::lock_guard<std::mutex> hold(lock_);
    FailPhase(error);
    jobs_[job].state = JobState::Failed;
}

// A job is redownloaded at most mirror_count times (at least once). Mirrors that served it are
// avoided next time. Once every mirror's bit is set, the set is cleared so some mirror remains.
bool DownloadState::Redownload(int job, const std::wstring& reason, const std::wstring& query, int mirror_count) {
    std::lock_guard<std::mutex> hold(lock_);
    DownloadJob& j = jobs_[job];
    if (j.redownloads >= std::max(mirror_count, 1)) {
        j.state = JobState::Failed;
        FailPhase(reason);
        return false;
    }
    j.avoid_mirrors |= j.served_by;
    j.served_by = 0;
    uint32_t every = 0;
    for (int m = 0; m < mirror_count; ++m) every |= MirrorBoard::Bit(m);
    if (every != 0 && (j.avoid_mirrors & every) == every) j.avoid_mirrors = 0;
    ++j.redownloads;
    Refetch(&j, query);
    queue_.push_back(FirstRequestOf(job));
    Changed();
    return true;
}

DownloadSnapshot DownloadState::Snapshot() const {
    std::lock_guard<std::mutex> hold(lock_);
    DownloadSnapshot snapshot;
    for (const DownloadJob& j : jobs_) snapshot.jobs.push_back(InfoOf(j));
    snapshot.queued_tasks = queue_.size();
    snapshot.active_tasks = active_;
    snapshot.failed = failed_;
    snapshot.error = error_;
    snapshot.server_file_changed = server_file_changed_;
    snapshot.patcher_placed = patcher_placed_;
    snapshot.bytes_received = bytes_received_;
    return snapshot;
}

JobInfo DownloadState::Job(int job) const {
    std::lock_guard<std::mutex> hold(lock_);
    return InfoOf(jobs_[job]);
}

// Counts only leading done segments, capped at download_size. With 10 bytes, size 4 and done flags
// 1,1,0 it gives 8. When all are done it gives min(12, 10) = 10.
uint64_t DownloadState::ContiguousBytes(int job) const {
    std::lock_guard<std::mutex> hold(lock_);
    const DownloadJob& j = jobs_[job];
    if (j.download_size <= 0) return 0;
    int present = 0;
    while (present < j.segment_count && j.segment_done[present]) ++present;
    return std::min(static_cast<uint64_t>(present) * static_cast<uint64_t>(j.segment_size),
                    static_cast<uint64_t>(j.download_size));
}

int DownloadState::JobCount() const {
    std::lock_guard<std::mutex> hold(lock_);
    return static_cast<int>(jobs_.size());
}

bool DownloadState::PatcherPlaced() const {
    std::lock_guard<std::mutex> hold(lock_);
    return patcher_placed_;
}

bool DownloadState::ServerFileChangedSeen() const {
    std::lock_guard<std::mutex> hold(lock_);
    return server_file_changed_;
}

// A job that is not Done earns its downloaded fraction times 0.98. A 1000-weight job at 50 of 100
// bytes adds 490.
DownloadTotals DownloadState::Totals() const {
    std::lock_guard<std::mutex> hold(lock_);
    DownloadTotals totals;
    for (const DownloadJob& j : jobs_) {
        const double weight = WeightOf(j);
        totals.total += weight;
        if (j.state == JobState::Done)
            totals.done += weight;
        else if (j.download_size > 0)
            totals.done +=
                static_cast<double>(j.downloaded) / static_cast<double>(j.download_size) * weight * kDownloadShare;
    }
    // The file on the detail line is the one that moved last: a job that is only queued (resumed, or waiting
    // out a retry pause) would stand still there while others arrive.
    const DownloadJob* current = nullptr;
    // Falls back to the first Downloading or Writing job when the last one to move is no longer
    // active.
    if (current_ >= 0 && (jobs_[current_].state == JobState::Writing || jobs_[current_].state == JobState::Downloading))
        current = &jobs_[current_];
    for (size_t i = 0; !current && i < jobs_.size(); ++i)
        if (jobs_[i].state == JobState::Writing || jobs_[i].state == JobState::Downloading) current = &jobs_[i];
    if (current) {
        const DownloadJob& j = *current;
        totals.has_current = true;
        totals.current_path = j.path;
        totals.current_writing = j.state == JobState::Writing;
        totals.current_fraction =
            j.download_size > 0 ? static_cast<double>(j.downloaded) / static_cast<double>(j.download_size) : 0.0;
    }
    totals.bytes_received = bytes_received_;
    return totals;
}

bool DownloadState::Failed(std::wstring* error) const {
    std::lock_guard<std::mutex> hold(lock_);
    if (error) *error = error_;
    return failed_;
}

// Hands back the path of the first job that is not Done.
bool DownloadState::AllDone(std::wstring* path) const {
    std::lock_guard<std::mutex> hold(lock_);
    for (const DownloadJob& j : jobs_) {
        if (j.state == JobState::Done) continue;
        *path = j.path;
        return false;
    }
    return true;
}

// Caller holds lock_. The first error of the phase is kept and later ones are dropped.
void DownloadState::FailPhase(const std::wstring& error) {
    if (failed_) return;
    failed_ = true;
    error_ = error;
    Changed();
}

// Caller holds lock_, so the counter a waiter compares against is always read under the lock.
void DownloadState::Changed() {
    ++changes_;
    changed_.notify_all();
}

void DownloadState::Refetch(DownloadJob* job, const std::wstring& query) {
    job->downloaded = 0;
    job->download_size = -1;
    job->segment_done.clear();
    job->segments_left = 0;
    job->segment_count = 0;
    job->served_by = 0;
    // A new address, so no cache on the way can hand back the old file.
    job->refetch_query += (job->refetch_query.empty() ? L"" : L"&") + query;
    job->state = JobState::Queued;
}

void DownloadState::StoreResumeState(const DownloadJob& job) {
    // Runs the writer while lock_ is held, so state files for one job are written in the order the
    // arrivals were recorded.
    if (write_resume_state_) write_resume_state_(StatePath(job), FormatResumeStateText(job));
}

}  // namespace qn
