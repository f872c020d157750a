#pragma once
// Inside the update engine: the state that the threads of a run share, kept by one EngineCore that the
// UpdateEngine and its worker thread hold together (so a worker that outlives the shutdown wait still has
// it), and the steps of the run. Only the engine's own files, its tests and benchmarks include this header;
// the window sees engine/engine.h. Windows build only.
//
// Who owns what:
//  - settings, seams, window, exe_path, temp_dir: fixed at construction, read by every thread.
//  - status: the StatusBoard (its own lock).
//  - downloads: the DownloadState of the current download phase (its own lock, named transitions only).
//  - the two questions: their event and answer.
//  - state_lock guards the fields marked so: configuration, check cache, files-in-use report and notes.
//  - the worker thread alone uses the fields under "worker thread"; connection and hashing threads only
//    read them while it waits for them.
// Lock order: question_lock, then state_lock. The status and download locks are taken alone, never while
// calling out of their class.

#include <windows.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/handles.h"
#include "base/workbuffer.h"
#include "engine/bandwidth.h"
#include "engine/downloads.h"
#include "engine/mirrors.h"
#include "engine/engine.h"
#include "engine/records.h"
#include "engine/report.h"
#include "engine/status.h"
#include "engine/streamfeed.h"
#include "engine/trust.h"
#include "engine/workpool.h"
#include "inuse/inuse.h"
#include "net/http.h"

namespace qn {

constexpr uint64_t kConfigLimitBytes = 1048576;
// A list's longest line: CRC, a size of 19 digits, both hashes, a path of 240 ASCII characters (its bound), CRLF
// and separators. 200,000 such files (a large online game, every path long) fit; a hostile list
// is still refused as it grows past the bound, before it holds more.
constexpr uint64_t kFileListMaxLineBytes = 414;
constexpr uint64_t kFileListLimitBytes = 100663296;
static_assert(kFileListLimitBytes >= 200000 * kFileListMaxLineBytes, "a 200,000-file list with long paths fits");
constexpr uint64_t kPatcherLimitBytes = 67108864;
// The second place of the highest accepted serial (beside temp\Quenlor.serial): a REG_QWORD per game folder,
// named by its lower-cased path. Outside the game folder, so deleting temp\ does not reset it.
constexpr wchar_t kSerialRegistryKey[] = L"Software\\Quenlor\\AcceptedSerial";

// One kind of question to the window. The engine thread posts the message and waits for the answer in
// short slices; the UI thread answers; Cancel wakes the wait. Questions of one kind never overlap (the
// caller sees to that).
class Question {
public:
    static constexpr int32_t kUnanswered = -1;
    enum class Outcome { Answered, Cancelled, Ended };

    // UI thread: stores the answer and wakes the waiting engine thread.
    void Answer(int32_t answer);
    // Any thread: wakes a waiting Ask, which then looks at the cancel flag.
    void Wake();
    // Engine thread. Posts `message` to `window` and waits for an answer in slices of `slice_ms`. After each
    // slice without one, a set `cancel` ends the wait (Cancelled), and so does `ended` when it returns true
    // (Ended; may be null). When the message cannot be posted nobody could answer: `unshown_answer` is the
    // answer, as for a dialog that could not be created.
    Outcome Ask(HWND window, UINT message, DWORD slice_ms, int32_t unshown_answer, const std::atomic<int32_t>& cancel,
                const std::function<bool()>& ended, int32_t* answer);
    // For tests standing in for the window: a question is open again, unanswered.
    void Reset();
    // Whether an answer (or a wake-up) arrived since the question was asked, and the last answer stored.
    bool Signalled() const;
    int32_t LastAnswer() const { return answer_.load(); }

private:
    mutable Event event_;
    std::atomic<int32_t> answer_{kUnanswered};
};

// One look at files that may be in use, for WaitWhileInUse.
struct InUseAttempt {
    enum class Result { Done, InUse, Failed } result = Result::Done;
    std::vector<std::wstring> locked_paths;  // InUse: full paths of the files in use
    std::vector<std::wstring> names;         // InUse: what the question lists; the first is on the status line
};

enum class InUseWaitResult { Done, Failed, Stopped };

// The text for a failed write: the short "QN_DISK_FULL" sentence for a full disk.
std::wstring WriteErrorText(const LocaleTable& locale, uint32_t code);

// The first existing folder between `root` (exclusive) and the file `path` under it that is a reparse point (a
// junction or a symbolic link, which could lead anywhere); empty when there is none.
std::wstring ReparsePointOnWay(const std::wstring& root, const std::wstring& path);
// The user text refusing to write `relative_path` through the reparse point `folder`.
std::wstring ReparsePointError(const LocaleTable& locale, const std::wstring& relative_path, const std::wstring& folder);

// The body of a job's first request when the whole file is small (kMemoryBodyBytes at most, within one
// segment): it stays in memory and is decoded from there, so a small file never has a part or state file.
// A work buffer, so that bodies coming and going never leave holes among the records.
struct FetchedBody {
    WorkBuffer bytes;
    bool in_memory = false;
};
// Bodies wait for a finishing thread in memory; up to this size each, the rest go to part files.
constexpr uint64_t kMemoryBodyBytes = 1048576;

// A decoded and verified file whose data may not be on the disk yet.
struct VerifiedFile {
    int job = 0;
    JobInfo info;
    UniqueHandle out;  // the out file, still open so that its data can be flushed
    Sha256Digest digest{};
    bool check_sha256 = false;
    bool in_memory = false;  // it never had a part or state file
    uint64_t bytes = 0;
};

class EngineCore;

// Where the download phase's time goes, for the benchmarks: with QN_STAGE_TIMES set in the environment the
// phase adds up the time spent in each stage over all threads and prints it on stderr when it ends.
struct StageTimes {
    enum Stage { Decode, Flush, Rename, PlaceWait, FinishWait, Count };
    static bool Enabled();
    static void Add(Stage stage, uint64_t start_us);
    static uint64_t NowUs();
    static void Report();
};

// Moves verified files over the game files in batches. A file's data must be on the disk before the rename
// makes it a game file (after a power cut a renamed but unwritten file would read as zeros, and the check
// cache would vouch for it); flushing each file on its own would cost the download a disk commit per file.
// So verified files wait here, with their out files open, until a batch is full (by count or bytes) or
// old enough; then the batch is flushed at once on several threads (the file system commits concurrent
// flushes together), renamed, and only then remembered by the check cache. A kill at any moment leaves
// every game file old or new; what was not placed is fetched again by the next run.
class PlacementQueue {
public:
    explicit PlacementQueue(EngineCore* core);
    // Finish.
    ~PlacementQueue();
    PlacementQueue(const PlacementQueue&) = delete;
    PlacementQueue& operator=(const PlacementQueue&) = delete;

    // Any thread: hands a file over; waits while too many files wait already.
    void Add(VerifiedFile file);
    // Once no file can come any more: places the rest (drops it when the run was cancelled) and ends the
    // placing thread.
    void Finish();

private:
    void Run();
    void PlaceBatch(std::vector<VerifiedFile>* batch);

    EngineCore* core_;
    std::mutex lock_;
    std::condition_variable added_;  // a file came, or Finish was called
    std::condition_variable taken_;  // a batch was taken: there is room again
    std::vector<VerifiedFile> waiting_;  // guarded by lock_
    uint64_t waiting_bytes_ = 0;         // guarded by lock_
    uint64_t first_ms_ = 0;              // guarded by lock_: when the oldest waiting file came
    bool finishing_ = false;             // guarded by lock_
    WorkPool flushers_;
    std::thread thread_;  // the placing thread; joined by Finish
};

class EngineCore {
public:
    EngineCore(EngineSettings settings, HWND window, EngineSeams seams);
    EngineCore(const EngineCore&) = delete;
    EngineCore& operator=(const EngineCore&) = delete;

    // ---- Fixed from construction on ----

    const EngineSettings settings;
    const EngineSeams seams;
    const HWND window;
    const std::wstring exe_path;
    const std::wstring temp_dir;  // part, state and out files, check cache, the patcher's download

    // ---- Shared by the threads of a run ----

    std::atomic<int32_t> cancel_requested{0};
    std::atomic<int32_t> repair_run{0};  // set before the worker starts: this run is a repair
    std::atomic<int32_t> paused{0};      // the downloads are paused
    // The flag the transfers stop on: one for a cancel plus one for a pause. Changed only by the functions
    // below, each adding or taking its one only when its own flag really changed, so no order of calls
    // from different threads can lose a stop.
    std::atomic<int32_t> transfer_stop{0};
    HttpSession http;  // opened by the worker at the start of a run; used by every thread of it
    StatusBoard status;
    DownloadState downloads;
    BandwidthLimit bandwidth;  // the run's limit, set when the download phase begins
    MirrorBoard mirrors;       // the sources' mirrors, set when the download phase begins
    // Set by the download phase while its connections run, before the first and after the last: where a
    // complete job is decoded (never on a connection) and where its verified file waits to be placed. Null
    // otherwise: a job is then finished and placed on the calling thread.
    WorkPool* finishers = nullptr;
    PlacementQueue* placements = nullptr;
    // Set with them: the files of several segments being decoded while they download, and the threads
    // that decode them (apart from the finishing threads: a decoder waits for its file's segments, and a
    // connection handing a small file to a busy finishing pool must never wait behind it).
    StreamBoard* streams = nullptr;
    WorkPool* stream_decoders = nullptr;
    std::mutex folders_lock;
    std::set<std::wstring> folders_made;  // guarded by folders_lock: game folders known to exist this phase
    Question notice_question;
    Question inuse_question;
    Question disk_question;
    CriticalSection question_lock;  // one files-in-use question at a time; taken before state_lock
    CriticalSection state_lock;
    RemoteConfig config;                 // guarded by state_lock
    std::wstring remembered_run_path;    // guarded by state_lock; kept in the check cache file
    CheckCache check_cache;              // guarded by state_lock
    InUseReport inuse_report;            // guarded by state_lock
    std::wstring disk_question_text;     // guarded by state_lock
    // The last update report's sender; replaced by the worker only, waited for by it and by Shutdown.
    UniqueHandle report_thread;          // guarded by state_lock
    std::wstring inuse_pending_note;     // guarded by state_lock; made by a close attempt, shown next time
    uint32_t new_patcher_crc = 0;        // guarded by state_lock: the CRC-32 NewPatcherPath was verified with
    bool new_patcher_crc_known = false;  // guarded by state_lock
    Sha256Digest new_patcher_sha256{};       // guarded by state_lock: with a key, the SHA-256 it was verified with
    bool new_patcher_sha256_known = false;  // guarded by state_lock

    // ---- The worker thread ----

    int connections = 4;
    uint64_t segment_size = 4194304;
    std::wstring own_exe_name;  // the executable's file name when it lies directly in the game folder, else ""
    uint32_t own_exe_crc = 0;
    bool own_exe_crc_known = false;  // a failed computation is tried again at the next need
    ProgressMeter progress;
    bool pause_shown = false;  // the status and the pause marker show a pause
    std::atomic<uint64_t> hashed_bytes{0};  // check progress, added to by the hashing threads

    // ---- Small helpers (any thread) ----

    bool IsCancelled() const { return cancel_requested.load() != 0; }
    bool IsRepair() const { return repair_run.load() != 0; }
    bool IsPaused() const { return paused.load() != 0; }
    // Any thread. True when this call changed the flag.
    bool RequestCancel();
    void ClearCancel();
    bool SetPausedFlag(bool pause);
    // temp_dir\Quenlor.paused: present while the downloads are paused, so that a restart stays paused.
    std::wstring PauseMarkerPath() const;
    std::wstring Text(const char* key) const;
    // Every user-visible failure of a run ends here: see StatusBoard::Fail.
    bool Fail(const std::wstring& message) { return status.Fail(message); }
    // Sleeps `ms` in 50 ms steps; false as soon as the run is cancelled.
    bool Pause(uint32_t ms);
    // A steady clock in milliseconds, finer than the tick count.
    static double SteadyMs();
    // Connection threads: `bytes` were just received; waits what the bandwidth limit asks before more is
    // read, in short slices that end early when the transfers are to stop.
    void Throttle(uint64_t bytes);
    // GET of a whole small resource, three attempts with 1 s and 2 s pauses; a 404 or 403 is final at once.
    // On failure `error` says why ("İptal edildi" when cancelled) and `bytes` holds nothing useful.
    bool FetchWithRetry(const std::wstring& url, std::vector<uint8_t>* bytes, std::wstring* error,
                        uint64_t max_bytes);

    // ---- The run (worker thread) ----

    bool RunUpdate();
    bool RunPreview();
    // Makes `parsed` the run's configuration and remembers a non-empty run path.
    void UseConfig(const RemoteConfig& parsed);
    std::wstring LocalConfigPath() const;
    int ReadNoticeVersion() const;
    void WriteNoticeVersion(int version) const;
    // Asks the notice question. True only when accepted; a refusal also closes the window.
    bool AskNotice();

    // ---- The check phase (worker thread) ----

    // `download` gets the entries that differ, in list order. The patcher's own entry never enters it; it
    // is returned in `patcher` with `patcher_needs_update` when its CRC differs. False only when cancelled.
    // `merged` is taken: its entries move over, so a big list is never held twice.
    bool CheckFiles(std::vector<FileEntry> merged, std::vector<FileEntry>* download, FileEntry* patcher,
                    bool* patcher_needs_update);
    // Records the file's current size and time with `crc32` (and `sha256` when given) in the check cache.
    // Any thread.
    void RememberFile(const std::wstring& relative_path, const std::wstring& full_path, uint32_t crc32,
                      const Sha256Digest* sha256 = nullptr);
    void LoadCheckCache();
    void SaveCheckCache();
    std::wstring CheckCachePath() const;

    // ---- The download phase (worker thread unless noted) ----

    // Downloads, decodes, verifies and places every entry of `download`, and the patcher's own new executable
    // as NewPatcherPath when `patcher` is given. True when every file is in place; otherwise the phase has
    // called Fail, unless it was cancelled.
    // `download` is taken: its entries are dropped once the jobs are made.
    bool DownloadAll(std::vector<FileEntry> download, const FileEntry* patcher);
    // One connection: takes tasks until none is left (connection threads).
    void RunConnection();
    // What this run's report will say (worker thread).
    RunFacts run_facts;
    // After a run that ended by itself: with the skin's update_report and the configuration's qn_report_url,
    // sends the run's report once on a thread of its own (worker thread). Nothing when neither is set.
    void SendUpdateReport(bool ok);
    // Waits up to `timeout_ms` for the report being sent; false when it is still on its way.
    bool WaitForReport(DWORD timeout_ms);
    // Before any download: the room the update needs on the game folder's drive against its free space.
    // While it lacks, the window asks to retry or cancel; false when the run ends (cancelled, or the
    // answer was cancel: then through Fail, as stopped by the user).
    bool EnsureDiskSpace(const std::vector<FileEntry>& download, const FileEntry* patcher);
    // The download lines of the status, from the jobs.
    void UpdateProgress();
    // Writes or deletes the pause marker after pause_shown.
    void SyncPauseMarker();
    // The title of the download phase: a repair says so.
    std::wstring DownloadingText() const {
        return Text(IsRepair() ? "QN_REPAIR_DOWNLOADING" : "RILVANE_STATE_DOWNLOADING");
    }
    // The working-file names of `relative_path` in temp_dir (qn::TempBasePath).
    std::wstring TempBasePath(const std::wstring& relative_path) const;
    // The resume state of a download of the listed file (`crc32`, `size`) whose part file exists; false when
    // there is none to trust.
    static bool ReadResumeState(const std::wstring& state_path, const std::wstring& part_path, uint32_t crc32,
                                uint64_t size, ResumeState* resume);
    // Queues a task for everything still missing, resuming from state files; finishes jobs whose segments
    // are all present already. No connection thread may run.
    void QueueJobs();
    // One request each (connection threads), on the mirror of the job's source that is least busy.
    // `finished` is set when the job's last missing segment arrived. On failure `error` says why; the
    // segment is not marked and its bytes are taken off the progress; `no_fault` is set when the task is
    // not to blame: a pause stopped the request, or its mirror failed and was set aside while another can
    // take the task at once.
    // The first request keeps a body that fits in one segment in `body` (when given) instead of a part file.
    bool FetchFirstSegment(const TransferTask& task, std::wstring* error, bool* finished, bool* no_fault,
                           FetchedBody* body = nullptr);
    bool FetchSegment(const TransferTask& task, std::wstring* error, bool* finished, bool* no_fault);
    // A request through mirror `mirror` of `job` failed with `result`: when the mirror is at fault (no
    // connection, a server error, a missing file, or `wrong_size`) and the source has others, it is set
    // aside; true when another can take the work at once.
    bool SetMirrorAside(const JobInfo& job, int mirror, const HttpResult& result, bool wrong_size);
    bool StoppedByPause(const HttpResult& result) const;
    // After a pass stopped by a changed server file: the changed jobs start afresh with an "r=" query.
    // False when a job has failed for good.
    bool RestartChangedDownloads();
    // Deletes the job's temp files and queues it once more with an "r=" query, away from the addresses that
    // served the bad copy; after as many refetches as its source has addresses the job fails with `reason`.
    // Any thread.
    void ScheduleRedownload(int job, const std::wstring& reason);
    // An answer to the first request of `job` refused by its head or first bytes (`refusal`, with the size it
    // declared when that was the reason): the error, a log line, and the address set aside, or else the job
    // refetched once (ScheduleRedownload). `no_fault` as for the fetches: true when another address takes it.
    void RefuseServedCopy(int job, const JobInfo& info, int mirror, const HttpResult& result, const wchar_t* refusal,
                          uint64_t declared_bytes, std::wstring* error, bool* no_fault);
    // Decodes the complete part file (or `body` when it was kept in memory), checks CRC and size, and places
    // the result (through `placements` when set) and remembers it (finishing threads, or the worker for a
    // job complete on resume). The outcome is the job's state.
    // With a `feed` the part file is read as its start arrives; nothing is placed or refetched before the
    // download is complete, and a pass that ends first leaves the part file as it is for the next run.
    void FinishJob(int job, const FetchedBody* body = nullptr, StreamFeed* feed = nullptr);
    // Decoding while downloading (connection threads, or the worker before they start). OpenStream, before
    // the rest of a file of several segments is queued: true when its decoder is to start (StartStream).
    bool OpenStream(int job);
    void StartStream(int job);
    // A segment of `job` arrived: its decoder may read further.
    void AdvanceStream(int job);
    // The last segment of `job` arrived: true when its decoder takes the job over (and ends the completing
    // task), false when the job has no decoder and is to be finished as a whole.
    bool CompleteStream(int job);
    // Hands a complete job to the finishing threads (or finishes it here without them); the task that
    // completed it ends when the job is decoded. Connection threads.
    void PostFinish(int job, FetchedBody body);
    // The verified and flushed out file of job `j` goes over the game file (or becomes the patcher's new
    // copy), the job's temp files go, and the check cache remembers it; a failed placement fails the job.
    // `in_memory`: the job never had a part or state file.
    // `out`: the out file, still open without delete sharing, renamed through that handle (by name when empty).
    void PlaceVerifiedJob(int job, const JobInfo& j, const Sha256Digest& digest, bool check_sha256,
                          bool in_memory = false, UniqueHandle out = UniqueHandle());
    // Creates the folder of a game file once per phase. False with the user text in `error` when a folder on
    // the way inside the game folder is a junction or link (ReparsePointOnWay): nothing may be written there.
    bool MakeFolderOf(const std::wstring& target_path, const std::wstring& relative_path, std::wstring* error);

    // ---- Delta downloads (delta_win.cpp) ----

    // For a listed file with a delta= token whose older version is in the game folder: fetches and checks
    // the block index, scans the old file and plans what to copy and what to fetch (worker thread, before
    // the connections start). Null when the file is to come whole: not eligible (silently), or with one log
    // line saying why (the index missing or bad, nothing worth reusing); also null when cancelled.
    std::shared_ptr<const DeltaJob> PrepareDelta(const FileEntry& entry);
    // One segment of a delta download's fetch file: one Range request of the container per run it covers
    // (connection threads). A server that does not answer with exactly the asked part of the container
    // gives the delta up (the job then comes whole); that counts as done here.
    bool FetchDeltaSegment(const TransferTask& task, const JobInfo& job, std::wstring* error, bool* finished,
                           bool* no_fault);
    // Assembles the new file from the old one and the fetched blocks, checks every fetched block and the
    // whole result against the list, and places it; any mismatch gives the delta up.
    void FinishDeltaJob(int job, const JobInfo& j);
    // Gives up job `job`'s delta download `delta` for the whole file, with one log line saying why (the first
    // caller only). Any thread.
    void FallBackFromDelta(int job, const DeltaJob* delta, const std::wstring& why);
    // temp_dir\qn_<path>.delta: the marker of a delta download's fetch file (FormatDeltaMarker).
    std::wstring DeltaMarkerPath(const std::wstring& relative_path) const { return TempBasePath(relative_path) + L".delta"; }

    // Moves `source` over `target`, waiting while the target is in use and asking the user when that takes
    // long. On failure `error` holds the user text and `source` is still there.
    // With `source_file` (the source, open with DELETE access) the rename goes through that handle.
    bool PlaceFile(const std::wstring& source, const std::wstring& target, const std::wstring& relative_path,
                   std::wstring* error, HANDLE source_file = nullptr);

    // ---- Files in use (engine threads) ----

    enum class InUseStep { Wait, Ask };
    // Waits until no target of the jobs (the patcher's own aside) is locked. False when cancelled or when
    // the user stopped the update.
    bool WaitUntilFilesFree();
    // The one wait for files in use: repeats `attempt` while it finds them in use, first silently, then with
    // the question to the user (InUseWaitPolicy), showing the first name on the status line meanwhile.
    // Done or Failed as soon as an attempt says so; Stopped when cancelled or when the user stopped.
    InUseWaitResult WaitWhileInUse(const std::function<InUseAttempt()>& attempt);
    // Step 1 to 5 wait; 6 to 29 wait while only system components hold the files; then ask.
    InUseStep InUseWaitPolicy(int step, const std::vector<std::wstring>& locked_paths);
    // One files-in-use question; the caller holds question_lock. True to try again (retry, files freed or
    // programs closed), false to stop.
    bool AskFilesInUse(const std::vector<std::wstring>& locked_paths, const std::vector<std::wstring>& names);
    // Closes the closable programs that still hold one of `locked_paths` and leaves a note for the next
    // question.
    void CloseLockingPrograms(const std::vector<LockingProgram>& programs,
                              const std::vector<std::wstring>& locked_paths);

    // ---- Self-update and cleanup (worker thread) ----

    enum class SelfUpdateResult {
        NotDone,  // nothing to replace, or a problem that was logged: the run goes on with this patcher
        Started,  // the new patcher was started
        Refused,  // with a key, the new patcher failed its signed identity: the run has failed
    };
    // Replaces the patcher when the configuration names another CRC for it. Every failure is logged and the
    // run goes on, except an executable that a signed configuration does not vouch for.
    SelfUpdateResult SelfUpdate();
    std::wstring NewPatcherPath() const;
    // Swaps the executable with NewPatcherPath and starts it with "--qn-updated". The new file must still
    // have the CRC it was verified with (new_patcher_crc), and with a key its SHA-256 (new_patcher_sha256);
    // a run that a self-update started never swaps. True when the new process was started.
    bool ReplaceSelfAndRestart();
    void CleanLeftovers();
    // Deletes the downloads' own files ("qn_" names with their suffixes) in the temp folder, never anything
    // else there. `keep` holds lower-cased full paths to leave, or is null.
    void DeleteTempDownloads(const std::vector<std::wstring>* keep);
    // The lower-cased full paths of the downloads' own files now in the temp folder.
    std::set<std::wstring> ExistingTempDownloads() const;

    // ---- Signed updates and https only (verify_win.cpp; worker thread unless noted) ----
    // Every refusal below goes through Fail with its own locale text and a detail naming the document or
    // file, and returns false; the run then ends with nothing placed and nothing started.

    // True when the settings carry update keys. Any thread.
    bool SignedUpdates() const { return !settings.update_keys.empty(); }
    // With require_https, refuses an address that is not https (`what` names where it came from).
    bool AllowAddress(const std::wstring& url, const std::wstring& what);
    // The skin's trust settings as the shared rules take them. Any thread.
    UpdatePolicy Policy() const;
    // With a key: fetches the document's detached signature (its address with ".sig", a fresh "t=" query)
    // and checks `body` against it. `name` names the document in the messages. True without a key; false
    // when refused or cancelled.
    bool VerifyDocument(const std::wstring& document_url, const std::vector<uint8_t>& body, const std::wstring& name);
    // As VerifyDocument, without Fail: on refusal `refusal` holds the whole message (locale text, line feed,
    // detail), so the caller can try the document from another address first. Empty when cancelled.
    bool CheckDocumentSignature(const std::wstring& document_url, const std::vector<uint8_t>& body,
                                const std::wstring& name, std::wstring* refusal);
    // The shared trust rules for a parsed configuration (engine/trust.h), against the highest serial
    // accepted before in either of its places and the skin's minimum; a higher serial is remembered in both.
    bool AcceptConfig(const RemoteConfig& parsed);
    // The shared trust rules for one source's list (its pin, channel, serial and hashes). On refusal false
    // with the whole message in `refusal`.
    bool CheckListTrust(const std::vector<uint8_t>& body, const std::vector<FileEntry>& list,
                        const RemoteConfig& run_config, const std::wstring& source, const std::wstring& name,
                        std::wstring* refusal);
    // The highest serial accepted before: temp\Quenlor.serial and the registry copy, the higher one, never
    // below the skin's minimum. A copy missing after signed runs is noticed in the log; `places_agree` is
    // false when the two places do not hold the same number.
    int64_t AcceptedSerial(bool* places_agree);
    void RememberSerial(int64_t serial);
    // One identity for the patcher: the configuration's. A list entry for the patcher's own file that names
    // another CRC-32 (or SHA-256) than the configuration is dropped with a warning, and so is one that would
    // replace the patcher in a run that a self-update started.
    void ApplyPatcherIdentity(const RemoteConfig& run_config, std::vector<FileEntry>* merged);
    // temp\Quenlor.serial: the highest qn_serial accepted.
    std::wstring SerialPath() const;
};

// What tests reach through an UpdateEngine. The window has no use for it.
struct EngineInternals {
    static EngineCore& Core(UpdateEngine& engine) { return *engine.core_; }
    static HANDLE Worker(const UpdateEngine& engine) { return engine.worker_.get(); }
};

}  // namespace qn
