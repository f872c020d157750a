#pragma once
// The update engine: one object that owns everything an update run needs (folders, HTTP session, remote
// configuration, check cache, download jobs, status) and runs the run on a worker thread of its own. The
// window talks to it only through the operations in the first block below; the engine never touches a
// window, it only posts the WM_QN_* messages (no pointers in them) to the handle it was given.
// Windows build only.

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "base/handles.h"
#include "engine/records.h"
#include "inuse/close.h"
#include "inuse/inuse.h"
#include "net/http.h"

namespace qn {

class Skin;

constexpr UINT WM_QN_NOTICE = WM_APP + 10;          // a newer notice must be shown; answer with AnswerNotice
constexpr UINT WM_QN_DONE = WM_APP + 11;            // the run ended; wParam 1 success, 0 failure
constexpr UINT WM_QN_ASK_ELEVATION = WM_APP + 12;   // the game folder is not writable and we are not elevated
constexpr UINT WM_QN_EXIT = WM_APP + 13;            // the new patcher has been started
constexpr UINT WM_QN_INUSE = WM_APP + 14;           // files are held open; answer with AnswerInUse
constexpr UINT WM_QN_INUSE_CLEARED = WM_APP + 15;   // the files became free while the question was open

constexpr int kInUseStop = 0;
constexpr int kInUseRetry = 1;
constexpr int kInUseClose = 2;

constexpr uint64_t kConfigLimitBytes = 1048576;
constexpr uint64_t kFileListLimitBytes = 33554432;
constexpr uint64_t kPatcherLimitBytes = 67108864;

class UpdateEngine {
public:
    // `skin` must outlive the engine. The engine must be created with new: only Shutdown destroys it.
    UpdateEngine(const Skin& skin, const std::wstring& game_dir, HWND window, bool preview);
    UpdateEngine(const UpdateEngine&) = delete;
    UpdateEngine& operator=(const UpdateEngine&) = delete;

    // ---- Operations of the window (UI thread, any time) ----

    // Starts a run unless one is still going.
    void Start();
    // Cancels, waits up to 1500 ms for the worker and then destroys the engine. When the worker does not end
    // in time the engine is left alive for it and false is returned; the caller must forget the pointer
    // either way.
    bool Shutdown();
    // Asks every loop and wait of the run to stop; the run then ends without WM_QN_DONE.
    void Cancel();
    void AnswerNotice(bool accept);
    void AnswerInUse(int answer);  // kInUseStop, kInUseRetry or kInUseClose
    EngineStatus GetStatus();
    InUseReport GetInUseReport();
    RemoteConfig GetConfig();
    // The program to start: the configuration's run path, else the one remembered in the check cache.
    std::wstring GetRunPath();

    // ---- Status updates (any engine thread; each takes state_lock) ----

    void SetPhase(EnginePhase phase, const std::wstring& text);
    // While non-empty the text replaces the detail line of every progress update.
    void SetStatusOverride(const std::wstring& text);
    // Logs "HATA: ..." and shows `message` (its first line as the title). Always returns false.
    bool Fail(const std::wstring& message);
    // Text of a locale key.
    std::wstring Text(const char* key) const;

    // ---- Steps of the run (worker thread unless noted) ----

    // GET of a whole small resource, three attempts with 1 s and 2 s pauses; a 404 or 403 is final at once.
    // On failure `error` says why ("İptal edildi" when cancelled) and `bytes` holds nothing useful.
    bool FetchWithRetry(const std::wstring& url, std::vector<uint8_t>* bytes, std::wstring* error,
                        uint64_t max_bytes);
    // Sleeps `ms` in 50 ms steps; false as soon as cancel_requested is set.
    bool Pause(uint32_t ms);
    bool IsCancelled() const { return cancel_requested.load() != 0; }

    // Parses the body into `config` (under state_lock) and remembers a non-empty run path. On failure
    // `config` is unchanged.
    bool ParseRemoteConfig(const std::vector<uint8_t>& body, std::wstring* error);
    // Makes `parsed` the run's configuration (under state_lock) and remembers a non-empty run path.
    void UseConfig(const RemoteConfig& parsed);
    std::wstring LocalConfigPath() const;
    int ReadNoticeVersion() const;
    void WriteNoticeVersion(int version) const;
    // Posts WM_QN_NOTICE and waits for the answer. True only when accepted; a refusal also closes the window.
    bool AskNotice();

    // The check phase: `download` gets the entries that differ, in list order. The patcher's own entry never
    // enters it; it is returned in `patcher` with `patcher_needs_update` when its CRC differs. False only when
    // cancelled.
    bool CheckFiles(const std::vector<FileEntry>& merged, std::vector<FileEntry>* download, FileEntry* patcher,
                    bool* patcher_needs_update);
    static DWORD WINAPI HashWorker(void* engine);
    // Records the file's current size and time with `crc32` (and `sha256` when given) in the check cache.
    // Any thread.
    void RememberFile(const FileEntry& entry, const std::wstring& full_path, uint32_t crc32,
                      const Sha256Digest* sha256 = nullptr);
    void LoadCheckCache();
    void SaveCheckCache();
    std::wstring CheckCachePath() const;

    bool RunUpdate();
    bool RunPreview();
    static DWORD WINAPI WorkerEntry(void* engine);

    // ---- Download phase (worker thread unless noted) ----

    // Downloads, decodes, verifies and places every entry of `download`, and the patcher's own new executable
    // as NewPatcherPath when `patcher` is given. True when every file is in place; otherwise the phase has
    // called Fail, unless it was cancelled.
    bool DownloadAll(const std::vector<FileEntry>& download, const FileEntry* patcher);
    // Thread body of one download connection: takes tasks from task_queue until it is empty and idle.
    static DWORD WINAPI ConnectionWorker(void* engine);
    // Recomputes progress, detail, speed, remaining time and sizes from the jobs.
    void UpdateProgress();
    // temp_dir\"qn_" + the path with every separator replaced by '#'; ".part", ".state" and ".out" follow.
    std::wstring TempBasePath(const FileEntry& entry) const;
    // Queues a task for everything still missing, resuming from state files; finishes jobs whose segments
    // are all present already. No connection thread may run.
    void QueueJobs();
    // One request each (connection threads). `finished` is set when the job's last missing segment arrived.
    // On failure `error` says why; the segment is not marked and its bytes are taken off the progress.
    bool FetchFirstSegment(const TransferTask& task, std::wstring* error, bool* finished);
    bool FetchSegment(const TransferTask& task, std::wstring* error, bool* finished);
    // Restores jobs[job] from its state file when that file still describes the listed file and its part
    // file exists. Reads files; takes state_lock only to store the result.
    bool ReadResumeState(int job);
    // Writes jobs[job]'s state file. The caller holds state_lock, so two threads never write it at once.
    void WriteResumeState(const DownloadJob& job);
    void RollbackProgress(int job, uint64_t bytes);
    // After a pass stopped by a changed server file: queues the changed jobs afresh with an "r=" query.
    // False when a job has failed for good.
    bool RestartChangedDownloads();
    // Deletes the job's temp files and queues it once more with an "r=" query; the second time the job fails
    // with `reason`. Any thread.
    void ScheduleRedownload(int job, const std::wstring& reason);
    // The text for a failed write: the short "QN_DISK_FULL" sentence for a full disk.
    std::wstring WriteErrorText(DWORD code) const;
    // Decodes the complete part file, checks CRC and size, places the result and remembers it (connection
    // threads, or the worker for a job complete on resume). The outcome is the job's state.
    void FinishJob(int job);
    // Moves `source` over `target`, waiting for a target in use and asking the user when that takes long.
    // On failure `error` holds the user text and `source` is still there.
    bool PlaceFile(const std::wstring& source, const std::wstring& target, const DownloadJob& job,
                   std::wstring* error);

    // ---- Files in use ----

    enum class InUseStep { Wait, Ask };
    // Waits until no target of the jobs (the patcher's own aside) is locked. False when cancelled or when
    // the user stopped the update.
    bool WaitUntilFilesFree();
    // Step 1 to 5 wait; 6 to 29 wait while only system components hold the files; then ask.
    InUseStep InUseWaitPolicy(int step, const std::vector<std::wstring>& locked_paths);
    // One files-in-use question; the caller holds question_lock. True to try again (retry, files freed or
    // programs closed), false to stop.
    bool WaitForFilesInUse(const std::vector<std::wstring>& locked_paths, const std::vector<std::wstring>& names);
    // Closes the closable programs and leaves a note for the next question.
    void CloseLockingPrograms(const std::vector<LockingProgram>& programs);

    // ---- Self-update and cleanup (worker thread) ----

    // Replaces the patcher when the configuration names another CRC for it. True only when the new
    // patcher was started; every failure is logged and the run goes on.
    bool SelfUpdate();
    std::wstring NewPatcherPath() const;
    // Swaps the executable with NewPatcherPath and starts it with "--qn-updated". The new file must still
    // have the CRC it was verified with (new_patcher_crc), and with a key its SHA-256 (new_patcher_sha256);
    // a run started after a self-update never swaps. True when the new process was started.
    bool ReplaceSelfAndRestart();
    void CleanLeftovers();
    // `keep` holds lower-cased full paths to leave, or is null.
    void DeleteTempDownloads(const std::vector<std::wstring>* keep);

    // ---- Signed updates and https only (verify_win.cpp; worker thread unless noted) ----
    // Every refusal below goes through Fail with its own locale text and a detail naming the document or file,
    // and returns false; the run then ends with nothing placed and nothing started.

    // True when the skin carries update keys. Any thread.
    bool SignedUpdates() const;
    // With require_https, refuses an address that is not https ("what" names where it came from).
    bool AllowAddress(const std::wstring& url, const std::wstring& what);
    // With a key: fetches the document's detached signature (its address with ".sig", a fresh "t=" query) and
    // checks `body` against it. `name` names the document in the messages. True without a key; false when
    // refused or cancelled.
    bool VerifyDocument(const std::wstring& document_url, const std::vector<uint8_t>& body, const std::wstring& name);
    // The rules a parsed configuration must pass before it is used: with require_https no http source or
    // patcher address; with a key a valid qn_serial no lower than the highest one accepted before (a higher
    // one is remembered at once).
    bool AcceptConfig(const RemoteConfig& parsed);
    // With a key, a list must carry a qn_serial no lower than the configuration's (a replayed older list,
    // signed as it is, would take the game back to an older release) and every entry its SHA-256.
    bool AcceptSignedList(const std::vector<uint8_t>& body, const std::vector<FileEntry>& list,
                          const std::wstring& name);
    // One identity for the patcher: the configuration's. A list entry for the patcher's own file that names
    // another CRC-32 (or SHA-256) than the configuration is dropped with a warning, and so is one that would
    // replace the patcher in a run that a self-update started. Reads config.
    void ApplyPatcherIdentity(std::vector<FileEntry>* merged);
    // temp\Quenlor.serial: the highest qn_serial accepted.
    std::wstring SerialPath() const;
    // True once this run has called Fail.
    bool HasFailed();

    // ---- Fields ----
    // state_lock guards every field marked "locked". Lock order: question_lock, then state_lock.

    const Skin& skin;
    std::wstring game_dir;
    std::wstring exe_path;
    std::wstring temp_dir;
    HWND window;
    bool preview;
    HttpSession http;
    CriticalSection state_lock;
    UniqueHandle worker_thread;
    std::atomic<int32_t> cancel_requested{0};

    EnginePhase phase = EnginePhase::Idle;  // locked
    std::wstring phase_text;                // locked
    std::wstring detail_text;               // locked
    std::wstring speed_text;                // locked
    std::wstring remaining_text;            // locked
    std::wstring size_text;                 // locked
    float total_progress = 0;               // locked
    float file_progress = 0;                // locked
    std::wstring error_text;                // locked
    bool stopped_by_user_shown = false;     // locked
    int revision = 0;                       // locked
    RemoteConfig config;                    // locked

    Event notice_event;
    std::atomic<int32_t> notice_answer{0};
    std::wstring remembered_run_path;  // locked

    CriticalSection question_lock;  // one files-in-use question at a time
    Event inuse_event;
    std::atomic<int32_t> inuse_answer{0};
    std::vector<std::wstring> inuse_files;        // locked
    std::vector<LockingProgram> inuse_programs;   // locked
    std::wstring inuse_note;                      // locked
    std::wstring inuse_pending_note;              // locked
    std::wstring status_override;                 // locked
    bool stopped_by_user = false;                 // locked

    std::vector<DownloadJob> jobs;          // locked
    std::deque<TransferTask> task_queue;    // locked
    int active_tasks = 0;                   // locked
    bool download_failed = false;           // locked
    bool server_file_changed = false;       // locked
    std::wstring download_error;            // locked
    uint64_t bytes_received = 0;            // locked
    bool patcher_placed = false;            // locked
    CheckCache check_cache;                 // locked
    int connections = 4;
    uint64_t segment_size = 4194304;
    std::deque<ProgressSample> speed_samples;  // locked
    std::deque<ProgressSample> done_samples;   // locked

    // The check phase's work list; set only while CheckFiles runs.
    const std::vector<FileEntry>* hash_list = nullptr;
    uint8_t* hash_flags = nullptr;  // one per work entry, each written by one hashing thread only
    std::atomic<int32_t> hash_next{0};
    uint64_t hashed_bytes = 0;  // locked
    uint64_t hash_total = 0;

    std::wstring own_exe_name;  // the executable's file name when it lies directly in game_dir, else ""
    uint32_t own_exe_crc = 0;
    bool own_exe_crc_known = false;
    // The CRC-32 (and with a key the SHA-256) the file at NewPatcherPath was verified with, once this run has
    // put one there.
    uint32_t new_patcher_crc = 0;       // locked
    bool new_patcher_crc_known = false; // locked
    Sha256Digest new_patcher_sha256{};          // locked
    bool new_patcher_sha256_known = false;      // locked
    // This process was started by a self-update ("--qn-updated"): it never swaps the patcher again, so two
    // disagreeing descriptions of the patcher cannot restart it for ever.
    bool started_after_update = false;

    // Seams for tests. `pause_hook`, when set, is called at the start of every Pause with its length, and
    // with the length of every retry pause of a download task (from connection threads, so it must be
    // thread-safe); when it returns true the pause does not happen (it may have called Cancel).
    // `is_elevated` answers whether the process already runs elevated (write test, closing programs).
    // The files-in-use steps find and close programs through the last three.
    std::function<bool(uint32_t ms)> pause_hook;
    std::function<bool()> is_elevated = IsProcessElevated;
    std::function<std::vector<LockingProgram>(const std::vector<std::wstring>& paths)> find_locking_programs =
        FindLockingPrograms;
    std::function<CloseResult(uint32_t pid, uint64_t start_time)> close_program = CloseProgram;
    std::function<int(HWND owner, const std::vector<LockingProgram>& programs)> close_programs_elevated =
        [](HWND owner, const std::vector<LockingProgram>& programs) { return CloseProgramsElevated(owner, programs); };

private:
    ~UpdateEngine() = default;
};

}  // namespace qn
