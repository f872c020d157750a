// The engine object and its core: the window's operations, the worker thread's start and end, the
// questions' waiting, pauses and the retrying fetch of small documents.
#include "engine/engine.h"

#include "base/crc32.h"
#include "base/format.h"
#include "base/log.h"
#include "base/text.h"
#include "engine/core.h"

namespace qn {
namespace {

constexpr DWORD kShutdownWaitMs = 1500;
constexpr DWORD kReportWaitMs = 1000;
constexpr DWORD kNoticeSliceMs = 100;
constexpr uint32_t kPauseStepMs = 50;
constexpr uint32_t kThrottleSliceMs = 20;
constexpr int kFetchAttempts = 3;
constexpr int32_t kNoticeAccepted = 1;

const wchar_t kCancelledText[] = L"İptal edildi";

// The worker thread: one run, then WM_QN_DONE unless it was cancelled. It holds its own reference to the
// core, so an engine that gave up waiting for it can go.
DWORD WINAPI WorkerMain(void* parameter) {
    std::unique_ptr<std::shared_ptr<EngineCore>> reference(static_cast<std::shared_ptr<EngineCore>*>(parameter));
    EngineCore& core = **reference;
    const bool ok = core.settings.preview ? core.RunPreview() : core.RunUpdate();
    // A cancelled run ends silently: the window is closing or has asked to stop, and wants no dialog.
    if (core.IsCancelled()) return 0;
    PostMessageW(core.window, WM_QN_DONE, ok ? 1 : 0, 0);
    // After the message: the report never holds up the game's start or a retry.
    if (!core.settings.preview) core.SendUpdateReport(ok);
    return 0;
}

std::wstring ExeOrOwn(const std::wstring& exe_path) { return exe_path.empty() ? ExePath() : exe_path; }

}  // namespace

// ---- The window's operations ----

UpdateEngine::UpdateEngine(EngineSettings settings, HWND window, EngineSeams seams)
    : core_(std::make_shared<EngineCore>(std::move(settings), window, std::move(seams))) {}

UpdateEngine::~UpdateEngine() {
    // After a Shutdown that gave up, do not wait a second time: the worker keeps the core alive itself.
    if (!abandoned_) Shutdown();
}

void UpdateEngine::Start() { StartRun(false); }

void UpdateEngine::Repair() { StartRun(true); }

void UpdateEngine::StartRun(bool repair) {
    if (worker_ && WaitForSingleObject(worker_.get(), 0) == WAIT_TIMEOUT) return;
    worker_.reset();
    abandoned_ = false;
    core_->ClearCancel();
    core_->repair_run.store(repair ? 1 : 0);
    core_->status.ClearForStart();
    {
        Lock lock(core_->state_lock);
        core_->inuse_pending_note.clear();
    }
    auto* reference = new std::shared_ptr<EngineCore>(core_);
    worker_.reset(CreateThread(nullptr, 0, WorkerMain, reference, 0, nullptr));
    if (!worker_) {
        const DWORD code = GetLastError();
        delete reference;
        // Without a worker nothing would ever end the run: report it like a failed run.
        core_->Fail(core_->settings.locale.Text("QN_START_FAILED") + L"\n" +
                    Win32ErrorText(code, core_->settings.locale.Numbers()));
        PostMessageW(core_->window, WM_QN_DONE, 0, 0);
    }
}

bool UpdateEngine::Shutdown() {
    Cancel();
    if (worker_ && WaitForSingleObject(worker_.get(), kShutdownWaitMs) != WAIT_OBJECT_0) {
        abandoned_ = true;
        return false;
    }
    worker_.reset();
    abandoned_ = false;
    // A report on its way gets a moment more; then the process may end without it.
    core_->WaitForReport(kReportWaitMs);
    return true;
}

void UpdateEngine::Cancel() {
    core_->RequestCancel();
    core_->notice_question.Wake();
    core_->inuse_question.Wake();
    core_->disk_question.Wake();
}

void UpdateEngine::SetPaused(bool paused) {
    if (core_->SetPausedFlag(paused)) Log(paused ? L"Indirme duraklatildi." : L"Indirme devam ediyor.");
}

void UpdateEngine::AnswerNotice(bool accept) { core_->notice_question.Answer(accept ? kNoticeAccepted : 0); }

void UpdateEngine::AnswerInUse(InUseAnswer answer) { core_->inuse_question.Answer(static_cast<int32_t>(answer)); }

void UpdateEngine::AnswerDiskSpace(bool retry) { core_->disk_question.Answer(retry ? 1 : 0); }

std::wstring UpdateEngine::GetDiskSpaceQuestion() const {
    Lock lock(core_->state_lock);
    return core_->disk_question_text;
}

EngineStatus UpdateEngine::GetStatus() const { return core_->status.Snapshot(); }

InUseReport UpdateEngine::GetInUseReport() const {
    Lock lock(core_->state_lock);
    return core_->inuse_report;
}

RemoteConfig UpdateEngine::GetConfig() const {
    Lock lock(core_->state_lock);
    return core_->config;
}

std::wstring UpdateEngine::GetRunPath() const {
    Lock lock(core_->state_lock);
    return core_->config.run_path.empty() ? core_->remembered_run_path : core_->config.run_path;
}

// ---- Questions ----

void Question::Answer(int32_t answer) {
    answer_.store(answer);
    event_.Set();
}

void Question::Wake() { event_.Set(); }

Question::Outcome Question::Ask(HWND window, UINT message, DWORD slice_ms, int32_t unshown_answer,
                                const std::atomic<int32_t>& cancel, const std::function<bool()>& ended,
                                int32_t* answer) {
    Reset();
    if (!PostMessageW(window, message, 0, 0)) {
        // A window that is gone because it was closed gives no answer at all.
        if (cancel.load() != 0) return Outcome::Cancelled;
        *answer = unshown_answer;
        return Outcome::Answered;
    }
    while (!event_.Wait(slice_ms)) {
        if (cancel.load() != 0) return Outcome::Cancelled;
        if (ended && ended()) return Outcome::Ended;
    }
    // Cancel sets the same event: a closing window is not an answer.
    if (cancel.load() != 0) return Outcome::Cancelled;
    *answer = answer_.load();
    return Outcome::Answered;
}

void Question::Reset() {
    answer_.exchange(kUnanswered);
    event_.Reset();
}

bool Question::Signalled() const { return event_.Wait(0); }

// ---- The core ----

EngineCore::EngineCore(EngineSettings settings_in, HWND window_in, EngineSeams seams_in)
    : settings(std::move(settings_in)),
      seams(std::move(seams_in)),
      window(window_in),
      exe_path(ExeOrOwn(seams.exe_path)),
      temp_dir(JoinPath(settings.game_dir, L"temp")),
      downloads([](const std::wstring& state_path, const std::string& text) {
          // A lost state file only costs the next run a fresh start of this file.
          WriteFileAtomic(state_path, text.data(), text.size());
      }) {
    downloads.SetPlaces(JobPlaces{settings.game_dir, temp_dir, temp_dir, NewPatcherPath()});
}

std::wstring EngineCore::Text(const char* key) const { return settings.locale.Text(key); }

bool EngineCore::RequestCancel() {
    if (cancel_requested.exchange(1) != 0) return false;
    transfer_stop.fetch_add(1);
    downloads.Wake();
    return true;
}

void EngineCore::ClearCancel() {
    if (cancel_requested.exchange(0) != 0) transfer_stop.fetch_sub(1);
}

bool EngineCore::SetPausedFlag(bool pause) {
    if (paused.exchange(pause ? 1 : 0) == (pause ? 1 : 0)) return false;
    if (pause)
        transfer_stop.fetch_add(1);
    else
        transfer_stop.fetch_sub(1);
    downloads.Wake();
    return true;
}

std::wstring EngineCore::PauseMarkerPath() const { return JoinPath(temp_dir, L"Quenlor.paused"); }

bool EngineCore::Pause(uint32_t ms) {
    if (seams.pause_hook && seams.pause_hook(ms)) return !IsCancelled();
    for (uint32_t waited = 0; waited < ms; waited += kPauseStepMs) {
        if (IsCancelled()) return false;
        Sleep(ms - waited < kPauseStepMs ? ms - waited : kPauseStepMs);
    }
    return !IsCancelled();
}

double EngineCore::SteadyMs() {
    LARGE_INTEGER frequency;
    LARGE_INTEGER counter;
    // Never fails on Windows XP and later; the tick count stands in should it ever.
    if (!QueryPerformanceFrequency(&frequency) || frequency.QuadPart == 0 || !QueryPerformanceCounter(&counter))
        return static_cast<double>(GetTickCount64());
    return static_cast<double>(counter.QuadPart) * 1000.0 / static_cast<double>(frequency.QuadPart);
}

void EngineCore::Throttle(uint64_t bytes) {
    uint32_t wait_ms = bandwidth.Reserve(bytes, SteadyMs());
    while (wait_ms > 0 && transfer_stop.load() == 0) {
        const uint32_t step = wait_ms < kThrottleSliceMs ? wait_ms : kThrottleSliceMs;
        Sleep(step);
        wait_ms -= step;
    }
}

bool EngineCore::FetchWithRetry(const std::wstring& url, std::vector<uint8_t>* bytes, std::wstring* error,
                                uint64_t max_bytes) {
    for (int attempt = 0; attempt < kFetchAttempts; ++attempt) {
        if (IsCancelled()) {
            *error = kCancelledText;
            return false;
        }
        HttpResult result;
        if (HttpGetToMemory(http, url, bytes, &result, &cancel_requested, max_bytes)) return true;
        *error = result.message;
        Log(L"Indirilemedi (%d. deneme): %ls -> %ls", attempt + 1, url.c_str(), error->c_str());
        // A missing or forbidden document stays so; asking again only delays the message.
        if (result.status == 404 || result.status == 403) return false;
        if (!Pause(1000u << attempt)) {
            *error = kCancelledText;
            return false;
        }
    }
    return false;
}

bool EngineCore::AskNotice() {
    int32_t answer = 0;
    // A notice that cannot be shown counts as accepted: the update must not hang on it.
    if (notice_question.Ask(window, WM_QN_NOTICE, kNoticeSliceMs, kNoticeAccepted, cancel_requested, nullptr,
                            &answer) != Question::Outcome::Answered)
        return false;
    if (answer == kNoticeAccepted) return true;
    LogResult(L"Duyuru reddedildi.");
    int32_t expected = 0;
    if (cancel_requested.compare_exchange_strong(expected, 1)) {
        transfer_stop.fetch_add(1);
        downloads.Wake();
        PostMessageW(window, WM_CLOSE, 0, 0);
    }
    return false;
}

}  // namespace qn
