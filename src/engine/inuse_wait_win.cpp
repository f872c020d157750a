// Waiting for files in use: silent steps first, then the question to the window, and closing the programs
// that hold the files when the user asks for it.
#include "engine/engine.h"

#include "app/log.h"
#include "skin/skin.h"

namespace qn {
namespace {

constexpr uint32_t kSilentStepMs = 500;
constexpr int kSilentSteps = 5;
constexpr int kLastExaminedStep = 29;
constexpr DWORD kAnswerSliceMs = 400;

void AppendName(std::wstring* list, const std::wstring& name) {
    if (!list->empty()) *list += L", ";
    *list += name;
}

}  // namespace

bool UpdateEngine::WaitUntilFilesFree() {
    std::vector<std::pair<std::wstring, std::wstring>> targets;  // full path, relative path
    {
        Lock lock(state_lock);
        for (const DownloadJob& job : jobs)
            if (!job.is_patcher) targets.emplace_back(job.target_path, job.path);
    }
    int step = 0;
    bool waited = false;
    for (;;) {
        std::vector<std::wstring> locked_paths, names;
        for (const auto& target : targets) {
            if (!IsFileLocked(target.first)) continue;
            locked_paths.push_back(target.first);
            names.push_back(target.second);
        }
        if (locked_paths.empty()) {
            if (waited) SetStatusOverride(std::wstring());
            return true;
        }
        if (!waited) Log(L"Guncellenecek %u dosya kullanimda.", static_cast<unsigned>(locked_paths.size()));
        waited = true;
        SetStatusOverride(skin.locale.Format("QN_FILE_IN_USE", {names.front()}));
        ++step;
        if (InUseWaitPolicy(step, locked_paths) == InUseStep::Ask) {
            bool retry = false;
            {
                Lock question(question_lock);
                retry = WaitForFilesInUse(locked_paths, names);
            }
            if (!retry || IsCancelled()) {
                SetStatusOverride(std::wstring());
                return false;
            }
            step = 0;
        } else if (!Pause(kSilentStepMs)) {
            SetStatusOverride(std::wstring());
            return false;
        }
    }
}

UpdateEngine::InUseStep UpdateEngine::InUseWaitPolicy(int step, const std::vector<std::wstring>& locked_paths) {
    if (step <= kSilentSteps) return InUseStep::Wait;
    if (step > kLastExaminedStep) return InUseStep::Ask;
    // A virus scanner or the search indexer lets go by itself; the user is asked only about programs the
    // patcher could close, or when nobody can be named at all.
    const std::vector<LockingProgram> programs = find_locking_programs(locked_paths);
    if (programs.empty()) return InUseStep::Ask;
    for (const LockingProgram& program : programs)
        if (program.closable) return InUseStep::Ask;
    return InUseStep::Wait;
}

bool UpdateEngine::WaitForFilesInUse(const std::vector<std::wstring>& locked_paths,
                                     const std::vector<std::wstring>& names) {
    {
        Lock lock(state_lock);
        if (download_failed || stopped_by_user) return false;
    }
    if (IsCancelled()) return false;
    const bool probe = AnyFileLocked(locked_paths);
    const std::vector<LockingProgram> programs = find_locking_programs(locked_paths);
    Log(L"Dosya kullanimda: %ls (+%u dosya), %u program", names.empty() ? L"" : names.front().c_str(),
        static_cast<unsigned>(names.empty() ? 0 : names.size() - 1), static_cast<unsigned>(programs.size()));
    for (const LockingProgram& program : programs)
        Log(L"  kullanan: %ls (PID %u%ls) %ls", program.name.c_str(), static_cast<unsigned>(program.pid),
            program.closable ? L"" : L", kapatilamaz", program.image_path.c_str());
    {
        Lock lock(state_lock);
        inuse_files = names;
        inuse_programs = programs;
        inuse_note = inuse_pending_note;
        inuse_pending_note.clear();
    }
    inuse_answer.exchange(-1);
    inuse_event.Reset();
    PostMessageW(window, WM_QN_INUSE, 0, 0);
    while (!inuse_event.Wait(kAnswerSliceMs)) {
        if (IsCancelled()) return false;
        // Only a file seen locked when the question was asked can be seen to become free.
        if (probe && !AnyFileLocked(locked_paths)) {
            Log(L"Dosya serbest kaldi, devam ediliyor.");
            PostMessageW(window, WM_QN_INUSE_CLEARED, 0, 0);
            return true;
        }
    }
    // Cancel sets the same event: a closing window is not an answer.
    if (IsCancelled()) return false;
    switch (inuse_answer.load()) {
        case kInUseClose:
            CloseLockingPrograms(programs, locked_paths);
            return !IsCancelled();
        case kInUseRetry:
            return true;
        default:
            Log(L"Kullanici guncellemeyi durdurdu (dosya kullanimda).");
            Lock lock(state_lock);
            stopped_by_user = true;
            return false;
    }
}

void UpdateEngine::CloseLockingPrograms(const std::vector<LockingProgram>& programs,
                                        const std::vector<std::wstring>& locked_paths) {
    std::wstring failed;
    std::vector<LockingProgram> needs_admin;
    for (const LockingProgram& found : programs) {
        if (!found.closable) continue;
        // The question may have been open for minutes: only a program that still holds one of the files,
        // and is still the one the user was shown, is closed.
        LockingProgram program;
        if (!FindCurrentHolder(found, find_locking_programs(locked_paths), &program)) {
            Log(L"Program dosyalari artik kullanmiyor: %ls (PID %u)", found.name.c_str(),
                static_cast<unsigned>(found.pid));
            continue;
        }
        if (!program.closable) continue;
        Log(L"Program kapatiliyor: %ls (PID %u) %ls", program.name.c_str(), static_cast<unsigned>(program.pid),
            program.image_path.c_str());
        {
            const std::wstring text = skin.locale.Format("QN_INUSE_CLOSING", {program.name});
            Lock lock(state_lock);
            status_override = text;
            if (!text.empty()) detail_text = text;
            ++revision;
        }
        const CloseResult result = close_program(program.pid, program.start_time);
        if (result == CloseResult::Closed) continue;
        if (result == CloseResult::AccessDenied && !is_elevated())
            needs_admin.push_back(program);
        else
            AppendName(&failed, program.name);
    }

    std::wstring note;
    if (!needs_admin.empty()) {
        std::wstring names;
        for (const LockingProgram& program : needs_admin) AppendName(&names, program.name);
        Log(L"Yonetici izni gerekiyor: %ls", names.c_str());
        const int result = close_programs_elevated(window, needs_admin);
        if (result == kElevatedRefused)
            note = skin.locale.Format("QN_INUSE_NEED_ADMIN", {names});
        else if (result != kElevatedClosed)
            AppendName(&failed, names);
    }
    if (!failed.empty()) {
        Log(L"Program sonlandirilamadi: %ls", failed.c_str());
        note = skin.locale.Format("QN_INUSE_CLOSE_FAILED", {failed});
    }
    Lock lock(state_lock);
    inuse_pending_note = note;
}

}  // namespace qn
