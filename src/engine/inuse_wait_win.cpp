// Waiting for files in use: silent steps first, then the question to the window, and closing the programs
// that hold the files when the user asks for it. The wait before the downloads and the placing of one file
// both go through WaitWhileInUse.
#include "engine/core.h"

#include "base/log.h"

namespace qn {
namespace {

constexpr uint32_t kSilentStepMs = 500;
constexpr int kSilentSteps = 5;
constexpr int kLastExaminedStep = 29;
constexpr DWORD kAnswerSliceMs = 400;
constexpr int kProbeThreads = 8;

void AppendName(std::wstring* list, const std::wstring& name) {
    if (!list->empty()) *list += L", ";
    *list += name;
}

}  // namespace

bool EngineCore::WaitUntilFilesFree() {
    std::vector<std::pair<std::wstring, std::wstring>> targets;  // full path, relative path
    const int count = downloads.JobCount();
    for (int j = 0; j < count; ++j) {
        const JobInfo job = downloads.Job(j);
        // Only a file that is there can be held open; looking costs far less than the probe, which opens it.
        if (!job.is_patcher && GetFileAttributesW(job.target_path.c_str()) != INVALID_FILE_ATTRIBUTES)
            targets.emplace_back(job.target_path, job.path);
    }
    bool logged = false;
    return WaitWhileInUse([&] {
        InUseAttempt attempt;
        // The probes run side by side: each is a wait for the file system (under Wine for its server process),
        // and a big update has tens of thousands of targets.
        std::vector<uint8_t> locked(targets.size(), 0);
        {
            WorkPool probes(kProbeThreads);
            const size_t step = (targets.size() + kProbeThreads - 1) / kProbeThreads;
            for (size_t first = 0; first < targets.size(); first += step) {
                probes.Post([&, first] {
                    for (size_t i = first; i < targets.size() && i < first + step; ++i)
                        locked[i] = IsFileLocked(targets[i].first) ? 1 : 0;
                });
            }
        }
        for (size_t i = 0; i < targets.size(); ++i) {
            if (!locked[i]) continue;
            attempt.locked_paths.push_back(targets[i].first);
            attempt.names.push_back(targets[i].second);
        }
        if (attempt.locked_paths.empty()) return attempt;
        if (!logged) Log(L"Guncellenecek %u dosya kullanimda.", static_cast<unsigned>(attempt.locked_paths.size()));
        logged = true;
        attempt.result = InUseAttempt::Result::InUse;
        return attempt;
    }) == InUseWaitResult::Done;
}

InUseWaitResult EngineCore::WaitWhileInUse(const std::function<InUseAttempt()>& attempt) {
    int step = 0;
    bool waiting = false;
    for (;;) {
        const InUseAttempt found = attempt();
        if (found.result != InUseAttempt::Result::InUse) {
            if (waiting) status.SetOverride(std::wstring());
            return found.result == InUseAttempt::Result::Done ? InUseWaitResult::Done : InUseWaitResult::Failed;
        }
        waiting = true;
        status.SetOverride(settings.locale.Format("QN_FILE_IN_USE", {found.names.front()}));
        ++step;
        bool go_on = false;
        if (InUseWaitPolicy(step, found.locked_paths) == InUseStep::Ask) {
            bool retry = false;
            {
                Lock question(question_lock);
                retry = AskFilesInUse(found.locked_paths, found.names);
            }
            if (retry) step = 0;
            go_on = retry && !IsCancelled();
        } else {
            go_on = Pause(kSilentStepMs);
        }
        if (go_on) continue;
        status.SetOverride(std::wstring());
        return InUseWaitResult::Stopped;
    }
}

EngineCore::InUseStep EngineCore::InUseWaitPolicy(int step, const std::vector<std::wstring>& locked_paths) {
    if (step <= kSilentSteps) return InUseStep::Wait;
    if (step > kLastExaminedStep) return InUseStep::Ask;
    // A virus scanner or the search indexer lets go by itself; the user is asked only about programs the
    // patcher could close, or when nobody can be named at all.
    const std::vector<LockingProgram> programs = seams.find_locking_programs(locked_paths);
    if (programs.empty()) return InUseStep::Ask;
    for (const LockingProgram& program : programs)
        if (program.closable) return InUseStep::Ask;
    return InUseStep::Wait;
}

bool EngineCore::AskFilesInUse(const std::vector<std::wstring>& locked_paths, const std::vector<std::wstring>& names) {
    if (downloads.Failed() || status.StoppedByUser() || IsCancelled()) return false;
    const bool probe = AnyFileLocked(locked_paths);
    const std::vector<LockingProgram> programs = seams.find_locking_programs(locked_paths);
    Log(L"Dosya kullanimda: %ls (+%u dosya), %u program", names.empty() ? L"" : names.front().c_str(),
        static_cast<unsigned>(names.empty() ? 0 : names.size() - 1), static_cast<unsigned>(programs.size()));
    for (const LockingProgram& program : programs)
        Log(L"  kullanan: %ls (PID %u%ls) %ls", program.name.c_str(), static_cast<unsigned>(program.pid),
            program.closable ? L"" : L", kapatilamaz", program.image_path.c_str());
    {
        Lock lock(state_lock);
        inuse_report.files = names;
        inuse_report.programs = programs;
        inuse_report.note = inuse_pending_note;
        inuse_pending_note.clear();
    }
    int32_t answer = 0;
    // A question that cannot be shown counts as retry: the files are then waited for again.
    const Question::Outcome outcome = inuse_question.Ask(
        window, WM_QN_INUSE, kAnswerSliceMs, static_cast<int32_t>(InUseAnswer::Retry), cancel_requested,
        [&] {
            // Only a file seen locked when the question was asked can be seen to become free.
            if (!probe || AnyFileLocked(locked_paths)) return false;
            Log(L"Dosya serbest kaldi, devam ediliyor.");
            PostMessageW(window, WM_QN_INUSE_CLEARED, 0, 0);
            return true;
        },
        &answer);
    if (outcome == Question::Outcome::Cancelled) return false;
    if (outcome == Question::Outcome::Ended) return true;
    switch (static_cast<InUseAnswer>(answer)) {
        case InUseAnswer::Close:
            CloseLockingPrograms(programs, locked_paths);
            return !IsCancelled();
        case InUseAnswer::Retry:
            return true;
        default:
            LogResult(L"Kullanici guncellemeyi durdurdu (dosya kullanimda).");
            status.StopByUser();
            return false;
    }
}

void EngineCore::CloseLockingPrograms(const std::vector<LockingProgram>& programs,
                                      const std::vector<std::wstring>& locked_paths) {
    std::wstring failed;
    std::vector<LockingProgram> needs_admin;
    for (const LockingProgram& found : programs) {
        if (!found.closable) continue;
        // The question may have been open for minutes: only a program that still holds one of the files,
        // and is still the one the user was shown, is closed.
        LockingProgram program;
        if (!FindCurrentHolder(found, seams.find_locking_programs(locked_paths), &program)) {
            Log(L"Program dosyalari artik kullanmiyor: %ls (PID %u)", found.name.c_str(),
                static_cast<unsigned>(found.pid));
            continue;
        }
        if (!program.closable) continue;
        Log(L"Program kapatiliyor: %ls (PID %u) %ls", program.name.c_str(), static_cast<unsigned>(program.pid),
            program.image_path.c_str());
        status.SetOverride(settings.locale.Format("QN_INUSE_CLOSING", {program.name}));
        const CloseResult result = seams.close_program(program.pid, program.start_time);
        if (result == CloseResult::Closed) continue;
        if (result == CloseResult::AccessDenied && !seams.is_elevated())
            needs_admin.push_back(program);
        else
            AppendName(&failed, program.name);
    }

    std::wstring note;
    if (!needs_admin.empty()) {
        std::wstring names;
        for (const LockingProgram& program : needs_admin) AppendName(&names, program.name);
        Log(L"Yonetici izni gerekiyor: %ls", names.c_str());
        const int result = seams.close_programs_elevated(window, needs_admin);
        if (result == kElevatedRefused)
            note = settings.locale.Format("QN_INUSE_NEED_ADMIN", {names});
        else if (result != kElevatedClosed)
            AppendName(&failed, names);
    }
    if (!failed.empty()) {
        Log(L"Program sonlandirilamadi: %ls", failed.c_str());
        note = settings.locale.Format("QN_INUSE_CLOSE_FAILED", {failed});
    }
    Lock lock(state_lock);
    inuse_pending_note = note;
}

}  // namespace qn
