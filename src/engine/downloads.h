#pragma once
// The state of one download phase and its one owner: the jobs, the task queue, the count of tasks being
// worked on, and the first failure. Every change is one of the named transitions below, each taking the
// owner's lock for itself; nobody else writes a job's fields. A new job state or a new kind of step adds
// its transition here. Portable (no files, clock or network: the caller passes them in), so the
// transitions are tested natively too.
//
// A job moves Queued -> Downloading (its first request, or a resumed state file) -> Writing (decoding and
// placing) -> Done, or -> Failed. A refetch (a changed server file, or bad data the first time) sends it
// back to Queued with its address made new. The phase fails with the first error that stops it; later
// errors leave that one.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "engine/records.h"

namespace qn {

// Where a phase's files live. Every working-file name of a job is derived from these and its path, here
// and nowhere else, so the names the downloads write are the names the cleanup and the resume look for.
struct JobPlaces {
    std::wstring game_dir;      // the game files (targets)
    std::wstring temp_dir;      // part and state files
    std::wstring out_dir;       // decoded files before they are placed (on the game's volume, for the rename)
    std::wstring patcher_path;  // where the patcher's own new executable goes
};

// temp_dir\"qn_" + the path with every separator replaced by '#' (and '#', '%' escaped as %23, %25): one
// name per path. ".part", ".state", ".out", ".dpart", ".dstate" and ".delta" follow.
std::wstring TempBasePath(const std::wstring& temp_dir, const std::wstring& relative_path);

// The address a job's data comes from: its source, its path with ".lz", "v=<crc>" so that no cache on the way
// hands back another version, and what refetches appended.
std::wstring JobAddress(const DownloadJob& job);

// A job's fields without its segment flags, copied out for work done outside the lock, with its address and
// working-file names made for the copy.
struct JobInfo {
    std::wstring path;
    std::wstring url;
    std::wstring source_url;
    std::wstring target_path;
    std::wstring part_path;
    std::wstring state_path;
    std::wstring out_path;
    uint32_t crc32 = 0;
    uint64_t size = 0;
    Sha256Digest sha256{};  // of the final content; checked when the skin carries a key
    bool sha256_known = false;
    int64_t download_size = -1;
    int64_t segment_size = 0;
    JobState state = JobState::Queued;
    bool is_patcher = false;
    uint32_t served_by = 0;      // see DownloadJob
    uint32_t avoid_mirrors = 0;  // see DownloadJob
    std::shared_ptr<const DeltaJob> delta;  // see DownloadJob
};

// The phase as a whole, copied at one moment.
struct DownloadSnapshot {
    std::vector<JobInfo> jobs;
    size_t queued_tasks = 0;
    int active_tasks = 0;
    bool failed = false;
    std::wstring error;  // of the first failure
    bool server_file_changed = false;
    bool patcher_placed = false;
    uint64_t bytes_received = 0;
};

// What the progress display needs, computed under the lock without copying the jobs. A job weighs its size
// (an empty file weighs 1; a delta download the size of the blocks it fetches, so the totals, speed and time
// left are about what really comes over the network); bytes in its part file count 98 % of that, a placed
// job all of it.
struct DownloadTotals {
    double total = 0;
    double done = 0;
    bool has_current = false;  // a job is being downloaded or written: the first such one
    std::wstring current_path;
    bool current_writing = false;
    double current_fraction = 0;  // of its download
    uint64_t bytes_received = 0;
};

enum class TakeResult {
    Task,  // `task` is filled and counts as active until TaskEnded, TaskFailed or Requeue
    Wait,  // tasks remain, but none may start yet or others are still being worked on: WaitForChange
    End,   // nothing left to do, or the phase failed: the connection ends
};

// What a connection that found nothing to take waits for: the next change of the queue (a task queued or
// ended, a failure, a wake-up), or the moment the first paused task may start.
struct WaitHint {
    uint64_t changes = 0;  // the change count the connection saw
    uint64_t due_ms = 0;   // the earliest not_before of a queued task; 0 when none waits for its time
};

class DownloadState {
public:
    // Stores a job's resume-state text (`FormatResumeStateText`) at `state_path`. Called with the lock
    // held, so two threads never write one state file at once and its text always matches the flags.
    using ResumeWriter = std::function<void(const std::wstring& state_path, const std::string& text)>;
    // Retried requests: a task is tried this often in all before its error stops the phase.
    static constexpr int kMaxAttempts = 5;

    explicit DownloadState(ResumeWriter write_resume_state, JobPlaces places = JobPlaces());
    DownloadState(const DownloadState&) = delete;
    DownloadState& operator=(const DownloadState&) = delete;

    // ---- The phase (the worker thread, while no connection runs) ----

    // The folders the jobs' names are made in (no phase may be under way).
    void SetPlaces(JobPlaces places);
    // A new phase with `jobs` (all Queued): the queue emptied, no task active, no failure, nothing received,
    // the patcher not placed.
    void Begin(std::vector<DownloadJob> jobs);
    // Continues job `job` from its state file: Downloading, with a task for each missing segment in
    // ascending order. True when no segment is missing (the caller finishes the job then).
    bool Resume(int job, const ResumeState& resume);
    // Queues the first request of job `job` (the whole file from byte 0).
    void QueueFirstRequest(int job);
    // A delta download starting afresh: its fetch file (download_size bytes, known from the plan) cut into
    // `segment_size` segments, all queued. True when there is nothing to fetch (the caller finishes the job).
    bool QueuePlanned(int job, int64_t segment_size);
    // After a pass stopped by a changed server file: false (nothing changes) when a job has failed for good.
    // Otherwise the queue is emptied, no task counts as active, each changed job is refetched with `query`
    // appended to its address, and the failure is cleared. `files` gets the part, state and out files of the
    // refetched jobs (to delete), `names` their paths joined by ", ".
    bool RestartChanged(const std::wstring& query, std::vector<std::wstring>* files, std::wstring* names);

    // ---- Tasks (connection threads) ----

    // Takes the first task whose pause has run out at `now_ms`. On Wait, `hint` (may be null) says what to
    // wait for.
    TakeResult TakeTask(uint64_t now_ms, TransferTask* task, WaitHint* hint = nullptr);
    // Blocks until the queue changed since `hint` was taken, or for at most `max_ms`. Any thread.
    void WaitForChange(const WaitHint& hint, uint32_t max_ms) const;
    // The number of changes so far (for a wait that begins later).
    uint64_t Changes() const;
    // Wakes every waiting connection (a pause ended, the run was cancelled).
    void Wake();
    // A taken task is over (it succeeded, or its failure needs no retry, as when the run was cancelled).
    void TaskEnded();
    // A taken task failed with `error`: its attempts grow by one. True when it is to be tried again: it
    // stays active until Requeue. False when it is over: the phase failed already, or this was its last
    // attempt and `error` fails the phase.
    bool TaskFailed(TransferTask* task, const std::wstring& error);
    // Puts a failed task back at the end of the queue, not to start before `not_before_ms` (0: at once).
    void Requeue(TransferTask task, uint64_t not_before_ms);
    // A taken task was stopped by a pause, or failed through a mirror that was set aside while another can
    // take it: not the task's fault, so it goes back to the front of the queue as it was (no attempt
    // counted, no retry pause) and is no longer active.
    void Interrupted(TransferTask task);

    // ---- Requests (connection threads) ----

    // The first request of a job starts: Downloading, nothing downloaded.
    void BeginFirstRequest(int job);
    // A segment request starts: a Queued job becomes Downloading.
    void BeginSegment(int job);
    // `bytes` of job `job` were written to its part file. `delta` is the delta download the request was
    // for (null for the whole file): bytes of one that was given up count for the speed only.
    void AddReceived(int job, uint64_t bytes, const DeltaJob* delta = nullptr);
    // A request to the source's address `mirror` delivered bytes of job `job` that were kept.
    void ServedBy(int job, int mirror);
    // A failed request takes its `bytes` off the job's progress (not below 0).
    void Rollback(int job, uint64_t bytes);
    // The first request brought the whole file (`bytes` long): one segment, present. Always true: the job is
    // complete and is finished at once, so it needs no resume state (a kill before it is placed costs one
    // request of at most a segment; a stale state file was deleted before the request).
    bool WholeFileArrived(int job, uint64_t bytes);
    // The first request brought segment 0 of a `total`-byte file cut into `segment_size` segments: the rest
    // is queued at the front, in order, so a started file completes before others begin. Writes the resume
    // state. True when that was the only segment.
    bool FirstSegmentArrived(int job, int64_t total, int64_t segment_size);
    // Segment `segment` is in the part file. Writes the resume state. True only for the call that completed
    // the job, so a job is finished once. A segment of a delta download that was given up meanwhile
    // (`delta` is no longer the job's) changes nothing: false.
    bool SegmentArrived(int job, int segment, const DeltaJob* delta = nullptr);
    // Gives up the job's delta download `delta` (the first caller only: true): the job starts again as a
    // whole-file download with the whole file's part and state files, its delta tasks leave the queue, and
    // requests still running for it are ignored when they end. False when `delta` is no longer the job's.
    bool FallBack(int job, const DeltaJob* delta);
    // The server's file is not the one the job was downloading: the job is marked changed and `error`
    // fails the phase (first failure wins).
    void ServerFileChanged(int job, const std::wstring& error);

    // ---- Finishing (the thread that completed the job) ----

    // Decoding and placing begins.
    void BeginWriting(int job);
    // The file is in place. For the patcher's own file the phase remembers that it was placed.
    void JobDone(int job);
    // The job failed for good; `error` fails the phase (first failure wins).
    void FailJob(int job, const std::wstring& error);
    // The job's data was bad: the addresses that served it are avoided from now on. While it was refetched
    // fewer times than its source has addresses (`mirror_count`, at least 1), it is refetched with `query`
    // appended to its address and its first request queued at the end: true. Then it fails for good with
    // `reason`: false. With every address avoided the refetch may go to any of them.
    bool Redownload(int job, const std::wstring& reason, const std::wstring& query, int mirror_count = 1);

    // ---- Reading (any thread) ----

    // A copy of every job: for tests and small phases; a big phase reads one job at a time with Job.
    DownloadSnapshot Snapshot() const;
    JobInfo Job(int job) const;
    // How many bytes of job `job`'s download are in its part file from the first byte on without a gap.
    uint64_t ContiguousBytes(int job) const;
    int JobCount() const;
    bool PatcherPlaced() const;
    // The failed pass stopped for a changed server file.
    bool ServerFileChangedSeen() const;
    DownloadTotals Totals() const;
    // True when the phase has failed; `error` (may be null) gets the first failure's text.
    bool Failed(std::wstring* error = nullptr) const;
    // True when every job is placed; otherwise `path` gets the first job that is not.
    bool AllDone(std::wstring* path) const;
    // True when no task is queued or being worked on, or the phase has failed: a connection has nothing
    // left to wait for.
    bool NothingLeft() const;

private:
    // Each needs lock_ held.
    void FailPhase(const std::wstring& error);
    // The queue, the active count or the failure changed: wakes the waiting connections.
    void Changed();
    void Refetch(DownloadJob* job, const std::wstring& query);
    void StoreResumeState(const DownloadJob& job);
    JobInfo InfoOf(const DownloadJob& job) const;
    std::wstring StatePath(const DownloadJob& job) const;

    ResumeWriter write_resume_state_;
    JobPlaces places_;  // guarded by lock_
    mutable std::mutex lock_;
    std::vector<DownloadJob> jobs_;        // guarded by lock_
    std::deque<TransferTask> queue_;       // guarded by lock_
    int active_ = 0;                       // guarded by lock_: tasks taken and not yet over
    bool failed_ = false;                  // guarded by lock_
    std::wstring error_;                   // guarded by lock_
    bool server_file_changed_ = false;     // guarded by lock_
    bool patcher_placed_ = false;          // guarded by lock_
    uint64_t bytes_received_ = 0;          // guarded by lock_
    int current_ = -1;                     // guarded by lock_: the job that last received bytes or began writing
    uint64_t changes_ = 0;                 // guarded by lock_
    mutable std::condition_variable changed_;  // signalled with lock_ by Changed
};

}  // namespace qn
