// Files in use: the silent steps, the question to the window and its answers, closing the holders, the
// notes for the next question. The holder is a real second process; time passes through the pause seam.
#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "harness.h"
#include "inuse/child_process.h"
#include "log_capture.h"

namespace qn {
namespace {

// A second process that holds a file open without sharing until it is released.
class Holder {
public:
    // Starts the child with the path and a named release event; check started() before relying on
    // it.
    explicit Holder(const std::wstring& path) {
        // The counter plus the process id give each holder, in any running test program, its own
        // event name.
        static int counter = 0;
        release_name_ = L"QnTestRelease_" + std::to_wstring(GetCurrentProcessId()) + L"_" + std::to_wstring(++counter);
        // The event is manual-reset, initially unset, and named so the child process can open the
        // same event.
        release_.reset(CreateEventW(nullptr, TRUE, FALSE, release_name_.c_str()));
        started_ = child_.Start(L"hold \"" + path + L"\" %EVENT% " + release_name_);
    }
    bool started() const { return started_; }
    // Lets go of the file and waits until the process has ended.
    void Release() {
        SetEvent(release_.get());
        child_.ExitCode(10000);
    }
    // Describes the child as the lock finder would report it: its id and start time, a fixed name,
    // and closable.
    LockingProgram Program() const {
        LockingProgram program;
        program.pid = child_.pid();
        program.start_time = child_.start_time();
        program.name = L"qn_test_child.exe";
        program.closable = true;
        return program;
    }
    const test::ChildProcess& child() const { return child_; }

private:
    std::wstring release_name_;
    UniqueHandle release_;
    test::ChildProcess child_;
    // False when the child could not be started.
    bool started_ = false;
};

// Each test begins with a.bin in the game folder holding "old" and its replacement qn_a.bin.out in
// temp holding "new". The download list holds a.bin plus a patcher entry.
class InUseTest : public ::testing::Test {
public:
    void SetUp() override {
        target = JoinPath(h.game.path(), L"a.bin");
        source = JoinPath(h.temp_dir(), L"qn_a.bin.out");
        ASSERT_TRUE(test::WriteTestFile(target, "old"));
        ASSERT_TRUE(CreateDirectories(h.temp_dir()));
        ASSERT_TRUE(test::WriteTestFile(source, "new"));
        job.path = L"a.bin";
        DownloadJob patcher;
        patcher.path = L"Quenlor.exe";
        patcher.is_patcher = true;
        h.core().downloads.Begin({job, patcher});
    }
    // Every pause is recorded and skipped; `on_pause` (may be null) sees the number of pauses so far.
    void CountPauses(std::function<void(int)> on_pause) {
        // The hook runs on the thread doing the step while the test thread reads the list, hence
        // the mutex. on_pause is called after the lock is released.
        h.pause_hook = [this, on_pause](uint32_t ms) {
            int n = 0;
            {
                std::lock_guard<std::mutex> lock(pauses_lock);
                pause_lengths.push_back(ms);
                n = static_cast<int>(pause_lengths.size());
            }
            if (on_pause) on_pause(n);
            // Returning true stands in for the pause, so no real time passes.
            return true;
        };
    }
    int PauseCount() {
        std::lock_guard<std::mutex> lock(pauses_lock);
        return static_cast<int>(pause_lengths.size());
    }
    // Runs `step` on a thread of its own while this thread plays the window, as during a real run.
    void RunPumping(const std::function<void()>& step) {
        // Set when step returns; the loop below watches it.
        Event done;
        std::thread worker([&] {
            step();
            done.Set();
        });
        HANDLE event = done.get();
        const ULONGLONG deadline = GetTickCount64() + 60000;
        // Wakes on any message or every 100 ms and pumps, giving up after 60 s.
        while (GetTickCount64() < deadline &&
               MsgWaitForMultipleObjects(1, &event, FALSE, 100, QS_ALLINPUT) != WAIT_OBJECT_0)
            h.Pump();
        // One more pump takes the messages that arrived with the final wake.
        h.Pump();
        if (!done.Wait(0)) h.engine().Cancel();  // never leave the test with the thread blocked
        worker.join();
        // After the join, the last messages posted by the step are dispatched too.
        h.Pump();
    }
    // The wait before a download, over the files of the download list.
    bool WaitFree() {
        bool result = false;
        RunPumping([&] { result = h.core().WaitUntilFilesFree(); });
        return result;
    }
    // Moves source over target for the job's path, with any failure described in error.
    bool Place(std::wstring* error) {
        bool result = false;
        RunPumping([&] { result = h.core().PlaceFile(source, target, job.path, error); });
        return result;
    }

    test::Harness h;
    std::wstring target, source;
    DownloadJob job;
    std::mutex pauses_lock;
    std::vector<uint32_t> pause_lengths;
};

// A holder that lets go within the five 500 ms silent steps is waited out without a question. No
// WM_QN_INUSE is posted, the status shows a waiting text meanwhile, and its override is cleared
// afterwards.
TEST_F(InUseTest, AShortHoldIsWaitedOutWithoutAQuestion) {
    struct Case {
        const char* name;
        bool placing;  // the file placement; else the wait before the download
        const char* log_line;
    };
    const Case cases[] = {
        {"before the download", false, "Guncellenecek 1 dosya kullanimda."},
        {"placing a file", true, "Dosya kullanimda, bekleniyor: a.bin ("},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Written again so that each case starts with the new file present.
        ASSERT_TRUE(test::WriteTestFile(source, "new"));
        Holder holder(target);
        ASSERT_TRUE(holder.started());
        test::LogCapture log;
        std::wstring shown;
        pause_lengths.clear();
        // Released during the fifth silent step: the last one before a question could come.
        UpdateEngine& engine = h.engine();
        CountPauses([&](int n) {
            // The first pause captures what the status says while waiting.
            if (n == 1) shown = engine.GetStatus().detail_text;
            if (n == 5) holder.Release();
        });
        std::wstring error;
        EXPECT_TRUE(c.placing ? Place(&error) : WaitFree()) << WideToUtf8(error);
        EXPECT_EQ(pause_lengths, std::vector<uint32_t>(5, 500));
        EXPECT_EQ(h.Count(WM_QN_INUSE), 0);
        EXPECT_EQ(shown, L"Dosya kullanımda, bekleniyor: a.bin");
        bool logged = false;
        // rfind at position 0 tests that a message starts with the expected prefix.
        for (const std::string& m : log.Messages()) logged = logged || m.rfind(c.log_line, 0) == 0;
        EXPECT_TRUE(logged);
        EXPECT_TRUE(h.core().status.Override().empty());
    }
    // The placing case has replaced the game file.
    EXPECT_EQ(test::ReadTestFile(target), "new");
}

TEST_F(InUseTest, AnswersToTheQuestion) {
    struct Case {
        const char* name;
        int answer;          // an InUseAnswer, or -1: no answer, the holder lets go
        bool placing;
        bool result;
        std::wstring error;  // of the placement
        const char* log_line;
    };
    const Case cases[] = {
        {"stop, waiting before the download", static_cast<int>(InUseAnswer::Stop), false, false, L"",
         "Kullanici guncellemeyi durdurdu (dosya kullanimda)."},
        {"stop, placing a file", static_cast<int>(InUseAnswer::Stop), true, false,
         L"Güncelleme durduruldu: dosya kullanımda.\na.bin", "Kullanici guncellemeyi durdurdu (dosya kullanimda)."},
        {"close the programs", static_cast<int>(InUseAnswer::Close), true, true, L"",
         "Program kapatiliyor: qn_test_child.exe (PID "},
        {"the file is freed while the question is open", -1, false, true, L"",
         "Dosya serbest kaldi, devam ediliyor."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each answer starts from a fresh engine and files: NewEngine shuts the old engine down,
        // and SetUp is run again by hand.
        h.NewEngine();
        SetUp();
        h.messages.clear();
        pause_lengths.clear();
        Holder holder(target);
        ASSERT_TRUE(holder.started());
        // The lock finder reports the holder process and checks that the target is the first path
        // asked about.
        h.find_locking_programs = [&](const std::vector<std::wstring>& paths) {
            EXPECT_EQ(paths.front(), target);
            return std::vector<LockingProgram>{holder.Program()};
        };
        CountPauses(nullptr);
        InUseReport report;
        // The window reads the report before answering. In the -1 case it answers nothing and
        // releases the holder, so the engine finds the file free by itself and posts
        // WM_QN_INUSE_CLEARED.
        h.on_inuse = [&](test::Harness* harness) {
            report = harness->engine().GetInUseReport();
            if (c.answer >= 0)
                harness->engine().AnswerInUse(static_cast<InUseAnswer>(c.answer));
            else
                holder.Release();
        };
        test::LogCapture log;
        std::wstring error;
        EXPECT_EQ(c.placing ? Place(&error) : WaitFree(), c.result);
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(PauseCount(), 5);  // the question came after the five silent steps
        EXPECT_EQ(h.Count(WM_QN_INUSE), 1);
        EXPECT_EQ(h.Count(WM_QN_INUSE_CLEARED), c.answer < 0 ? 1 : 0);
        EXPECT_EQ(report.files, std::vector<std::wstring>{L"a.bin"});
        ASSERT_EQ(report.programs.size(), 1u);
        EXPECT_EQ(report.programs[0].pid, holder.child().pid());
        bool logged = false;
        for (const std::string& m : log.Messages()) logged = logged || m.rfind(c.log_line, 0) == 0;
        EXPECT_TRUE(logged);
        // The log names the first file, how many more there are (+0 here) and the program count.
        EXPECT_TRUE(log.Contains("Dosya kullanimda: a.bin (+0 dosya), 1 program"));
        // Only a Stop answer marks the run as stopped by the user.
        EXPECT_EQ(h.core().status.StoppedByUser(), c.answer == static_cast<int>(InUseAnswer::Stop));
        if (c.answer == static_cast<int>(InUseAnswer::Close)) {
            EXPECT_EQ(holder.child().ExitCode(0), 1);  // terminated: it has no window
        }
        // A successful placement leaves the new content in the game file.
        if (c.placing && c.result) {
            EXPECT_EQ(test::ReadTestFile(target), "new");
        }
        if (c.placing && !c.result) {
            // A stopped placement leaves the game file exactly as it was, and the new file where it was.
            holder.Release();
            EXPECT_EQ(test::ReadTestFile(target), "old");
            EXPECT_EQ(test::ReadTestFile(source), "new");
        }
    }
}

// A Retry answer restarts the silent steps, so the second question comes five pauses after the
// first, at 10. The Stop that follows ends the wait with false.
TEST_F(InUseTest, RetryAsksAgainOnlyAfterFiveMoreSteps) {
    Holder holder(target);
    ASSERT_TRUE(holder.started());
    std::vector<int> asked_after;  // pauses before each question
    h.on_inuse = [&](test::Harness* harness) {
        asked_after.push_back(PauseCount());
        harness->engine().AnswerInUse(asked_after.size() < 2 ? InUseAnswer::Retry : InUseAnswer::Stop);
    };
    CountPauses(nullptr);
    EXPECT_FALSE(WaitFree());
    EXPECT_EQ(asked_after, (std::vector<int>{5, 10}));
}

// When every reported holder is marked not closable, the question comes only after 29 pauses
// instead of 5, and the log marks the holder as not closable.
TEST_F(InUseTest, FilesHeldOnlyBySystemComponentsAreWaitedForLonger) {
    Holder holder(target);
    ASSERT_TRUE(holder.started());
    LockingProgram scanner;
    scanner.pid = 1234;
    scanner.name = L"MsMpEng.exe";
    scanner.closable = false;
    // The finder reports only this non-closable holder, whatever the real child is.
    h.find_locking_programs = [&](const std::vector<std::wstring>&) { return std::vector<LockingProgram>{scanner}; };
    int asked_after = -1;
    h.on_inuse = [&](test::Harness* harness) {
        asked_after = PauseCount();
        harness->engine().AnswerInUse(InUseAnswer::Stop);
    };
    CountPauses(nullptr);
    test::LogCapture log;
    EXPECT_FALSE(WaitFree());
    EXPECT_EQ(asked_after, 29);
    EXPECT_TRUE(log.Contains("  kullanan: MsMpEng.exe (PID 1234, kapatilamaz) "));
}

// Cancel while the question is open ends the placement with the cancel message. The game file is
// untouched, the run does not count as stopped by the user, and the status override is cleared.
TEST_F(InUseTest, CancelDuringTheQuestionEndsTheWait) {
    Holder holder(target);
    ASSERT_TRUE(holder.started());
    h.on_inuse = [](test::Harness* harness) { harness->engine().Cancel(); };
    CountPauses(nullptr);
    std::wstring error;
    EXPECT_FALSE(Place(&error));
    EXPECT_EQ(error, L"İptal edildi");
    holder.Release();
    EXPECT_EQ(test::ReadTestFile(target), "old");
    EXPECT_FALSE(h.core().status.StoppedByUser());
    EXPECT_TRUE(h.core().status.Override().empty());
}

// CloseLockingPrograms asks the finder again and closes only programs in both lists whose id and
// start time agree. A start time of 0 matches any, and the fresh one is used, so 40 is closed as
// (40, 400). 10 is gone and only logged. 30 now has another start time (999, not 300), so it is
// left alone.
TEST_F(InUseTest, OnlyProgramsThatStillHoldTheFilesAreClosed) {
    auto program = [](uint32_t pid, uint64_t start_time) {
        LockingProgram p;
        p.pid = pid;
        p.start_time = start_time;
        p.name = L"editor.exe";
        p.closable = true;
        return p;
    };
    // While the question was open, 10 let go of the file and 30 ended, its id taken by a new holder; 20 and
    // 40 (whose start time is known only now) still hold it.
    const std::vector<LockingProgram> asked_about = {program(10, 100), program(20, 200), program(30, 300),
                                                     program(40, 0)};
    h.find_locking_programs = [&](const std::vector<std::wstring>&) {
        return std::vector<LockingProgram>{program(20, 200), program(30, 999), program(40, 400)};
    };
    std::vector<std::pair<uint32_t, uint64_t>> closed;
    h.close_program = [&](uint32_t pid, uint64_t start_time) {
        closed.emplace_back(pid, start_time);
        return CloseResult::Closed;
    };
    test::LogCapture log;
    // Called directly on the test thread; no question is asked here, so nothing needs pumping.
    h.core().CloseLockingPrograms(asked_about, {target});
    EXPECT_EQ(closed, (std::vector<std::pair<uint32_t, uint64_t>>{{20, 200}, {40, 400}}));
    EXPECT_TRUE(log.Contains("Program dosyalari artik kullanmiyor: editor.exe (PID 10)"));
}

TEST_F(InUseTest, CloseAttemptLeavesANoteForTheNextQuestion) {
    auto program = [](uint32_t pid, const wchar_t* name, bool closable) {
        LockingProgram p;
        p.pid = pid;
        p.name = name;
        p.closable = closable;
        return p;
    };
    struct Case {
        const char* name;
        // Results are given for one.exe and then two.exe. System, not closable, is never passed to
        // close_program.
        std::vector<CloseResult> results;  // per closable program, in order
        bool elevated;
        int elevated_result;  // -1: the elevated run must not happen
        std::wstring note;
    };
    const std::wstring need_admin = L"Şu program yönetici olarak çalıştığı için sonlandırmak yönetici izni istiyor: ";
    const std::wstring failed = L"Şu program sonlandırılamadı: ";
    // Denied programs lead to one elevated run, but only when the process is not elevated. A
    // refused prompt gives the admin note, a failed run turns it into a failure note listing both,
    // and a run that closes them leaves none. When already elevated, a denial is a plain failure.
    // A failure of another program takes precedence over the admin note and is the only name
    // listed.
    const Case cases[] = {
        {"all closed", {CloseResult::Closed, CloseResult::Closed}, false, -1, L""},
        {"admin needed, prompt refused", {CloseResult::AccessDenied, CloseResult::Closed}, false, kElevatedRefused,
         need_admin + L"one.exe"},
        {"admin needed, elevated run failed", {CloseResult::AccessDenied, CloseResult::AccessDenied}, false,
         kElevatedFailed, failed + L"one.exe, two.exe"},
        {"admin needed, elevated run closed them", {CloseResult::AccessDenied, CloseResult::Closed}, false,
         kElevatedClosed, L""},
        {"denied although elevated", {CloseResult::AccessDenied, CloseResult::Closed}, true, -1, failed + L"one.exe"},
        {"a failure replaces the admin note", {CloseResult::Failed, CloseResult::AccessDenied}, false,
         kElevatedRefused, failed + L"one.exe"},
    };
    // The harness and core are shared across cases, and each call replaces the pending note, even
    // with an empty one.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        size_t next = 0;
        std::vector<uint32_t> closed_ids;
        h.close_program = [&](uint32_t pid, uint64_t) {
            closed_ids.push_back(pid);
            return c.results[next++];
        };
        h.is_elevated = [&] { return c.elevated; };
        int elevated_runs = 0;
        std::vector<uint32_t> elevated_ids;
        h.close_programs_elevated = [&](HWND, const std::vector<LockingProgram>& programs) {
            ++elevated_runs;
            for (const LockingProgram& p : programs) elevated_ids.push_back(p.pid);
            return c.elevated_result;
        };
        const std::vector<LockingProgram> holders = {program(10, L"one.exe", true), program(4, L"System", false),
                                                      program(20, L"two.exe", true)};
        // The finder still reports all three, so every closable holder gets a close attempt.
        h.find_locking_programs = [this, holders](const std::vector<std::wstring>& paths) {
            EXPECT_EQ(paths, std::vector<std::wstring>{target});
            return holders;
        };
        h.core().CloseLockingPrograms(holders, {target});
        EXPECT_EQ(closed_ids, (std::vector<uint32_t>{10, 20}));  // the system component is never touched
        EXPECT_EQ(elevated_runs, c.elevated_result < 0 ? 0 : 1);
        // The note is read under state_lock.
        Lock lock(h.core().state_lock);
        EXPECT_EQ(h.core().inuse_pending_note, c.note);
    }

    // The next question shows the note once.
    {
        Lock lock(h.core().state_lock);
        // A failure note as a previous close attempt would leave it.
        h.core().inuse_pending_note = failed + L"one.exe";
    }
    Holder holder(target);
    ASSERT_TRUE(holder.started());
    std::vector<std::wstring> notes;
    h.on_inuse = [&](test::Harness* harness) {
        notes.push_back(harness->engine().GetInUseReport().note);
        // Retry once, then stop, so that a second question is asked.
        harness->engine().AnswerInUse(notes.size() < 2 ? InUseAnswer::Retry : InUseAnswer::Stop);
    };
    CountPauses(nullptr);
    EXPECT_FALSE(WaitFree());
    // The note goes out with the first question only; the second gets an empty one.
    EXPECT_EQ(notes, (std::vector<std::wstring>{failed + L"one.exe", L""}));
}

}  // namespace
}  // namespace qn
