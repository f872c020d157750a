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
    // Records the file's current size and time with `crc32` in the check cache. Any thread.
    void RememberFile(const FileEntry& entry, const std::wstring& full_path, uint32_t crc32);
    void LoadCheckCache();
    void SaveCheckCache();
    std::wstring CheckCachePath() const;

    bool RunUpdate();
    bool RunPreview();
    static DWORD WINAPI WorkerEntry(void* engine);

    // ---- Download phase, self-update and cleanup ----

    bool DownloadAll(const std::vector<FileEntry>& download, const FileEntry* patcher);
    bool SelfUpdate();
    std::wstring NewPatcherPath() const;
    bool ReplaceSelfAndRestart();
    void CleanLeftovers();
    // `keep` holds lower-cased full paths to leave, or is null.
    void DeleteTempDownloads(const std::vector<std::wstring>* keep);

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

    // Seams for tests. `pause_hook`, when set, is called at the start of every Pause with its length; when
    // it returns true the pause does not sleep (it may have called Cancel). `is_elevated` answers the write
    // test's question whether the process already runs elevated.
    std::function<bool(uint32_t ms)> pause_hook;
    std::function<bool()> is_elevated = IsProcessElevated;

private:
    ~UpdateEngine() = default;
};

}  // namespace qn
