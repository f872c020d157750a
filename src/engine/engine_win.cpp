// The engine object: construction, the window's operations, status updates, Fail, the notice question and
// the retrying fetch of small documents.
#include "engine/engine.h"

#include "app/log.h"
#include "base/format.h"
#include "base/text.h"
#include "skin/skin.h"

namespace qn {
namespace {

constexpr DWORD kShutdownWaitMs = 1500;
constexpr DWORD kNoticeSliceMs = 100;
constexpr uint32_t kPauseStepMs = 50;
constexpr int kFetchAttempts = 3;

const wchar_t kCancelledText[] = L"İptal edildi";

// True when an argument after the program name is "--qn-updated" (any letter case). Arguments are split at
// spaces and tabs outside double quotes, the quotes dropped: enough for a flag, and no shell32 for it.
bool StartedBySelfUpdate() {
    const wchar_t* p = GetCommandLineW();
    std::vector<std::wstring> arguments;
    std::wstring current;
    bool quoted = false, any = false;
    for (; p && *p; ++p) {
        if (*p == L'"') {
            quoted = !quoted;
            any = true;
        } else if (!quoted && (*p == L' ' || *p == L'\t')) {
            if (any) arguments.push_back(current);
            current.clear();
            any = false;
        } else {
            current += *p;
            any = true;
        }
    }
    if (any) arguments.push_back(current);
    for (size_t i = 1; i < arguments.size(); ++i)
        if (ToLowerWide(arguments[i]) == L"--qn-updated") return true;
    return false;
}

}  // namespace

UpdateEngine::UpdateEngine(const Skin& skin_in, const std::wstring& game_dir_in, HWND window_in, bool preview_in)
    : skin(skin_in),
      game_dir(game_dir_in),
      exe_path(ExePath()),
      temp_dir(JoinPath(game_dir_in, L"temp")),
      window(window_in),
      preview(preview_in),
      started_after_update(StartedBySelfUpdate()) {}

void UpdateEngine::Start() {
    if (worker_thread && WaitForSingleObject(worker_thread.get(), 0) == WAIT_TIMEOUT) return;
    worker_thread.reset();
    cancel_requested.store(0);
    {
        Lock lock(state_lock);
        error_text.clear();
        stopped_by_user_shown = false;
        stopped_by_user = false;
        status_override.clear();
        inuse_pending_note.clear();
    }
    worker_thread.reset(CreateThread(nullptr, 0, WorkerEntry, this, 0, nullptr));
    if (!worker_thread) {
        // Without a worker nothing would ever end the run: report it like a failed run.
        Fail(L"Güncelleme başlatılamadı.\n" + Win32ErrorText(GetLastError()));
        PostMessageW(window, WM_QN_DONE, 0, 0);
    }
}

bool UpdateEngine::Shutdown() {
    Cancel();
    if (worker_thread && WaitForSingleObject(worker_thread.get(), kShutdownWaitMs) != WAIT_OBJECT_0) return false;
    delete this;
    return true;
}

void UpdateEngine::Cancel() {
    cancel_requested.store(1);
    notice_event.Set();
    inuse_event.Set();
}

void UpdateEngine::AnswerNotice(bool accept) {
    notice_answer.store(accept ? 1 : 0);
    notice_event.Set();
}

void UpdateEngine::AnswerInUse(int answer) {
    inuse_answer.store(answer);
    inuse_event.Set();
}

EngineStatus UpdateEngine::GetStatus() {
    Lock lock(state_lock);
    EngineStatus s;
    s.phase = phase;
    s.phase_text = phase_text;
    s.detail_text = detail_text;
    s.speed_text = speed_text;
    s.remaining_text = remaining_text;
    s.size_text = size_text;
    s.total_progress = total_progress;
    s.file_progress = file_progress;
    s.error_text = error_text;
    s.stopped_by_user = stopped_by_user_shown;
    s.revision = revision;
    return s;
}

InUseReport UpdateEngine::GetInUseReport() {
    Lock lock(state_lock);
    InUseReport report;
    report.files = inuse_files;
    report.programs = inuse_programs;
    report.note = inuse_note;
    return report;
}

RemoteConfig UpdateEngine::GetConfig() {
    Lock lock(state_lock);
    return config;
}

std::wstring UpdateEngine::GetRunPath() {
    Lock lock(state_lock);
    return config.run_path.empty() ? remembered_run_path : config.run_path;
}

void UpdateEngine::SetPhase(EnginePhase new_phase, const std::wstring& text) {
    Lock lock(state_lock);
    phase = new_phase;
    phase_text = text;
    detail_text.clear();
    speed_text.clear();
    remaining_text.clear();
    size_text.clear();
    total_progress = 0;
    file_progress = 0;
    ++revision;
}

void UpdateEngine::SetStatusOverride(const std::wstring& text) {
    Lock lock(state_lock);
    status_override = text;
    if (!text.empty()) detail_text = text;
    ++revision;
}

bool UpdateEngine::Fail(const std::wstring& message) {
    Log(L"HATA: %ls", message.c_str());
    Lock lock(state_lock);
    phase = EnginePhase::Failed;
    error_text = message;
    phase_text = message.substr(0, message.find(L'\n'));
    detail_text.clear();
    speed_text.clear();
    remaining_text.clear();
    stopped_by_user_shown = stopped_by_user;
    ++revision;
    return false;
}

std::wstring UpdateEngine::Text(const char* key) const { return skin.locale.Text(key); }

bool UpdateEngine::Pause(uint32_t ms) {
    if (pause_hook && pause_hook(ms)) return !IsCancelled();
    for (uint32_t waited = 0; waited < ms; waited += kPauseStepMs) {
        if (IsCancelled()) return false;
        Sleep(ms - waited < kPauseStepMs ? ms - waited : kPauseStepMs);
    }
    return !IsCancelled();
}

bool UpdateEngine::FetchWithRetry(const std::wstring& url, std::vector<uint8_t>* bytes, std::wstring* error,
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

bool UpdateEngine::AskNotice() {
    notice_event.Reset();
    notice_answer.exchange(-1);
    PostMessageW(window, WM_QN_NOTICE, 0, 0);
    while (!notice_event.Wait(kNoticeSliceMs))
        if (IsCancelled()) return false;
    // Cancel sets the same event: a closing window is not a refusal.
    if (IsCancelled()) return false;
    if (notice_answer.load() == 1) return true;
    Log(L"Duyuru reddedildi.");
    int32_t expected = 0;
    if (cancel_requested.compare_exchange_strong(expected, 1)) PostMessageW(window, WM_CLOSE, 0, 0);
    return false;
}

}  // namespace qn
