#pragma once
// The update engine as the window sees it: nine operations on an object that brings the game folder up to
// date on a worker thread of its own. The engine never touches a window; it only posts the WM_QN_*
// messages (no pointers in them) to the handle it was given, and the window pulls the status with
// GetStatus. Windows build only.

#include <windows.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/handles.h"
#include "base/signing.h"
#include "engine/records.h"
#include "inuse/close.h"
#include "inuse/inuse.h"
#include "skin/locale.h"

namespace qn {

constexpr UINT WM_QN_NOTICE = WM_APP + 10;          // a newer notice must be shown; answer with AnswerNotice
constexpr UINT WM_QN_DONE = WM_APP + 11;            // the run ended; wParam 1 success, 0 failure
constexpr UINT WM_QN_ASK_ELEVATION = WM_APP + 12;   // the game folder is not writable and we are not elevated
constexpr UINT WM_QN_EXIT = WM_APP + 13;            // the new patcher has been started
constexpr UINT WM_QN_INUSE = WM_APP + 14;           // files are held open; answer with AnswerInUse
constexpr UINT WM_QN_INUSE_CLEARED = WM_APP + 15;   // the files became free while the question was open
// WM_APP + 16 is the feed's.
constexpr UINT WM_QN_DISK_SPACE = WM_APP + 17;      // the drive lacks room for the update; answer with AnswerDiskSpace

// The answers to the files-in-use question.
enum class InUseAnswer : int32_t { Stop = 0, Retry = 1, Close = 2 };

// What the engine takes from the skin, by value: it keeps no reference to anything of the window's.
struct EngineSettings {
    EngineSettings() { locale.LoadDefaults(); }
    std::wstring game_dir;
    std::wstring remote_config_path;  // the url file's address of the remote configuration
    std::wstring local_config_path = L"varkelrilvane.config.xml";  // the url file's notice version file
    int connections = 4;  // connection count unless the configuration names one
    int segment_mb = 4;
    // What every connection of a run receives together at most, in bytes per second; 0: no limit.
    uint64_t max_bytes_per_second = 0;
    LocaleTable locale;
    bool preview = false;  // run the simulation instead of an update
    // Signed updates: with keys, the configuration and every file list must carry a signature by one of them,
    // and every file and the patcher its SHA-256.
    std::vector<PublicKeyP256> update_keys;
    int update_threshold = 1;      // valid signatures from this many different keys
    std::string channel = "live";  // the only channel whose releases are taken
    int64_t min_serial = 0;        // no release older than this, even on a fresh install
    bool require_https = false;  // refuse every plain http address
    // Send the update report (one small JSON document per run) to the configuration's qn_report_url.
    bool update_report = false;
    // This process was started by a self-update ("--qn-updated"): it never swaps the patcher again, so two
    // disagreeing descriptions of the patcher cannot restart it for ever.
    bool started_after_update = false;
};

// Where tests reach into the engine; the defaults are the real calls, and the window leaves them so.
struct EngineSeams {
    // Called at the start of every pause with its length, also for the retry pause of a download task (on
    // connection threads, so it must be thread-safe). True: the pause does not happen (the hook may have
    // called Cancel).
    std::function<bool(uint32_t ms)> pause_hook;
    // The executable that the self-update replaces; empty: this process's own.
    std::wstring exe_path;
    // Whether the process already runs elevated (write test, closing programs).
    std::function<bool()> is_elevated = IsProcessElevated;
    // Finding and closing the programs that hold files.
    std::function<std::vector<LockingProgram>(const std::vector<std::wstring>& paths)> find_locking_programs =
        FindLockingPrograms;
    std::function<CloseResult(uint32_t pid, uint64_t start_time)> close_program = CloseProgram;
    std::function<int(HWND owner, const std::vector<LockingProgram>& programs)> close_programs_elevated =
        [](HWND owner, const std::vector<LockingProgram>& programs) { return CloseProgramsElevated(owner, programs); };
};

class EngineCore;

// Created, used and destroyed on the UI thread; each operation may be called at any time.
class UpdateEngine {
public:
    // Messages go to `window`. Nothing starts before Start.
    UpdateEngine(EngineSettings settings, HWND window, EngineSeams seams = EngineSeams());
    // Shuts down unless a Shutdown already did. Always safe: a worker that outlives the wait keeps the state it
    // works on alive itself.
    ~UpdateEngine();
    UpdateEngine(const UpdateEngine&) = delete;
    UpdateEngine& operator=(const UpdateEngine&) = delete;

    // Starts a run unless one is still going.
    void Start();
    // Starts a repair run unless one is still going: the check reads and hashes every listed file whatever
    // the check cache says, downloads what differs and writes the cache afresh.
    void Repair();
    // Cancels and waits up to 1500 ms for the worker. False when it did not end in time; it then finishes on
    // its own, touching nothing of the caller's.
    bool Shutdown();
    // Asks every loop and wait of the run to stop; the run then ends without WM_QN_DONE.
    void Cancel();
    // Pauses or resumes the downloads. A pause stops every connection within a second and keeps what has
    // arrived; it lasts, also over later runs and restarts of the program (the temp folder remembers it),
    // until resumed. The status shows it (EngineStatus::paused).
    void SetPaused(bool paused);
    void AnswerNotice(bool accept);
    void AnswerInUse(InUseAnswer answer);
    // Retry measures the free space again; otherwise the run ends without downloading.
    void AnswerDiskSpace(bool retry);
    // The text of the open disk-space question: the drive, what the update needs and what is free.
    std::wstring GetDiskSpaceQuestion() const;
    // Copies, each taken at one moment.
    EngineStatus GetStatus() const;
    InUseReport GetInUseReport() const;
    RemoteConfig GetConfig() const;
    // The program to start: the configuration's run path, else the one remembered in the check cache.
    std::wstring GetRunPath() const;

private:
    friend struct EngineInternals;
    void StartRun(bool repair);
    std::shared_ptr<EngineCore> core_;
    UniqueHandle worker_;  // the running (or last) worker; the thread holds its own reference to core_
    bool abandoned_ = false;  // a Shutdown gave up waiting
};

}  // namespace qn
