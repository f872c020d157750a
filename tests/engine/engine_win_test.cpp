// The engine object: the window's operations, its lifetime and the preview simulation.
#include <gtest/gtest.h>

#include <atomic>

#include "base/format.h"
#include "base/handles.h"
#include "harness.h"
#include "log_capture.h"

namespace qn {
namespace {

// GetRunPath prefers config.run_path, falls back to remembered_run_path, and gives an empty string
// when neither is set. Each step changes one field and checks which one wins.
TEST(EngineState, RunPathFallsBackToTheRememberedOne) {
    test::Harness h;
    EngineCore& core = h.core();
    EXPECT_EQ(h.engine().GetRunPath(), L"");
    {
        // The braces release the lock before GetRunPath is called.
        Lock lock(core.state_lock);
        core.remembered_run_path = L"old.exe";
    }
    EXPECT_EQ(h.engine().GetRunPath(), L"old.exe");
    {
        Lock lock(core.state_lock);
        core.config.run_path = L"new.exe";
    }
    EXPECT_EQ(h.engine().GetRunPath(), L"new.exe");
}

// LocalConfigPath always lies inside the game folder. An empty name gives the default file name
// and slashes become backslashes. A name that climbs out with .. or is absolute falls back to the
// default.
TEST(EngineState, LocalConfigPathStaysInTheGameFolder) {
    struct Case {
        const wchar_t* name;
        const wchar_t* expected;
    };
    const Case cases[] = {
        {L"", L"varkelrilvane.config.xml"},
        {L"conf/local.xml", L"conf\\local.xml"},
        {L"..\\outside.xml", L"varkelrilvane.config.xml"},
        {L"C:\\abs.xml", L"varkelrilvane.config.xml"},
    };
    for (const Case& c : cases) {
        // Each case needs a fresh harness, because Settings() may only be changed before the
        // engine exists.
        test::Harness h;
        h.Settings().local_config_path = c.name;
        // The case name is streamed as UTF-8 so that a failure shows which input it was.
        EXPECT_EQ(h.core().LocalConfigPath(), JoinPath(h.game.path(), c.expected)) << WideToUtf8(c.name);
    }
}

// ReadNoticeVersion gives 0 both for a missing file and for a file whose XML does not parse.
// WriteNoticeVersion writes a one-element document at LocalConfigPath.
TEST(EngineState, NoticeVersionFile) {
    test::Harness h;
    EngineCore& core = h.core();
    EXPECT_EQ(core.ReadNoticeVersion(), 0);  // missing
    core.WriteNoticeVersion(7);
    EXPECT_EQ(test::ReadTestFile(core.LocalConfigPath()), "<rilvane_config notice_ver='7'/>");
    EXPECT_EQ(core.ReadNoticeVersion(), 7);
    // Without the self-closing slash the element is never closed, so the file no longer parses.
    ASSERT_TRUE(test::WriteTestFile(core.LocalConfigPath(), "<rilvane_config notice_ver='7'>"));
    EXPECT_EQ(core.ReadNoticeVersion(), 0);  // broken
}

// Nothing of the window's is needed: the engine took its settings by value.
TEST(EngineState, SettingsAreTheEnginesOwnCopy) {
    // The engine is made with no window at all.
    HWND window = nullptr;
    std::unique_ptr<UpdateEngine> engine;
    {
        // The settings live only in this block and are destroyed before the engine is inspected
        // below.
        EngineSettings settings;
        settings.game_dir = L"C:\\oyun";
        settings.local_config_path = L"notice.xml";
        ASSERT_TRUE(settings.locale.LoadXml("<strings><string key='QN_PREVIEW'>Deneme</string></strings>", nullptr));
        // This is the two-argument constructor, without test seams.
        engine = std::make_unique<UpdateEngine>(settings, window);
    }
    const EngineCore& core = EngineInternals::Core(*engine);
    EXPECT_EQ(core.LocalConfigPath(), L"C:\\oyun\\notice.xml");
    EXPECT_EQ(core.Text("QN_PREVIEW"), L"Deneme");
    // temp_dir is derived from game_dir as its temp subfolder.
    EXPECT_EQ(core.temp_dir, L"C:\\oyun\\temp");
}

// Blocks the worker in its first pause until released, ignoring cancel: a worker stuck in a call.
struct Gate {
    // Set once the worker is inside its first pause.
    Event entered;
    // Set by the test to let that first pause return.
    Event release;
    // Counts every pause. Only the call that sees 0 before its increment blocks.
    std::atomic<int> pauses{0};
    std::function<bool(uint32_t)> Hook() {
        return [this](uint32_t) {
            if (pauses.fetch_add(1) == 0) {
                entered.Set();
                release.Wait(INFINITE);
            }
            // Returning true stands in for the pause, so every pause after the first passes
            // without delay.
            return true;
        };
    }
};

// A second Start while the worker is held in its first pause must keep the same worker and must
// not begin another simulation.
TEST(EngineLifecycle, StartWhileRunningChangesNothing) {
    test::Harness h(true);
    Gate gate;
    h.pause_hook = gate.Hook();
    h.engine().Start();
    // Waiting for the first pause guarantees the worker exists before its handle is read.
    ASSERT_TRUE(gate.entered.Wait(10000));
    HANDLE first = EngineInternals::Worker(h.engine());
    h.engine().Start();
    EXPECT_EQ(EngineInternals::Worker(h.engine()), first);
    gate.release.Set();
    ASSERT_TRUE(h.PumpUntilWorkerEnds(20000));
    // The 143 pauses of one preview are one for loading the configuration, 21 checking steps and
    // 121 download steps.
    EXPECT_EQ(gate.pauses.load(), 1 + 21 + 121);  // one simulation, not two
    // DoneResult is 1 only when exactly one WM_QN_DONE arrived, with wParam 1.
    EXPECT_EQ(h.DoneResult(), 1);
}

TEST(EngineLifecycle, ShutdownLeavesAStuckWorkerAlive) {
    // Both orders are tried: keeping the engine for a second Shutdown, and dropping it while the
    // worker is still blocked.
    for (const bool keep_engine : {true, false}) {
        SCOPED_TRACE(keep_engine ? "a later Shutdown finds the worker ended" : "the engine goes at once");
        test::Harness h(true);
        Gate gate;
        h.pause_hook = gate.Hook();
        h.engine().Start();
        ASSERT_TRUE(gate.entered.Wait(10000));
        HANDLE worker = nullptr;
        // A private SYNCHRONIZE copy of the worker handle stays waitable after the engine object
        // has been destroyed.
        ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), EngineInternals::Worker(h.engine()), GetCurrentProcess(),
                                    &worker, SYNCHRONIZE, FALSE, 0));
        UniqueHandle worker_owner(worker);
        const ULONGLONG before = GetTickCount64();
        // Shutdown gives up on the blocked worker and returns false, but only after waiting at
        // least 1400 ms for it.
        EXPECT_FALSE(h.engine().Shutdown());
        EXPECT_GE(GetTickCount64() - before, 1400u);
        // The worker keeps what it works on alive itself, so the engine object may go while it still runs.
        if (!keep_engine) h.DropEngine();
        gate.release.Set();
        // Pumping continues until the duplicated handle shows the worker thread has exited.
        ASSERT_TRUE(h.PumpUntilEnded(worker, 20000));
        EXPECT_EQ(h.Count(WM_QN_DONE), 0);  // it was cancelled
        if (keep_engine) {
            // With the worker already ended, a second Shutdown succeeds.
            EXPECT_TRUE(h.engine().Shutdown());
        }
    }
}

TEST(EnginePreview, RunsExactlyItsSteps) {
    test::Harness h(true);
    struct Step {
        uint32_t ms;
        EngineStatus status;
    };
    std::vector<Step> steps;
    UpdateEngine& engine = h.engine();
    // Each pause records its length and a status snapshot taken at that moment, so the list is the
    // simulation's timeline.
    h.pause_hook = [&](uint32_t ms) {
        steps.push_back({ms, engine.GetStatus()});
        return true;
    };
    ASSERT_TRUE(h.Run());
    EXPECT_EQ(h.DoneResult(), 1);
    // w runs from 0 to 20 and E from 0 to 120, which gives the 21 and 121 steps.
    ASSERT_EQ(steps.size(), 1u + 21 + 121);

    EXPECT_EQ(steps[0].ms, 700u);
    EXPECT_EQ(steps[0].status.phase, EnginePhase::LoadingConfig);
    EXPECT_EQ(steps[0].status.phase_text, L"Yapılandırma yükleniyor...");

    const wchar_t* const samples[] = {L"pack\\root.vrk", L"pack\\locale.vrk", L"pack\\icon.vrk", L"varkelclient.bin"};
    // Checking step w waits 100 ms, cycles through the four sample names and reports w/20 for both
    // progress values. For example, w = 5 shows pack\locale.vrk at 0.25.
    for (int w = 0; w <= 20; ++w) {
        const Step& s = steps[1 + w];
        SCOPED_TRACE(w);
        EXPECT_EQ(s.ms, 100u);
        EXPECT_EQ(s.status.phase, EnginePhase::Checking);
        EXPECT_EQ(s.status.phase_text, L"Dosyalar kontrol ediliyor...");
        EXPECT_EQ(s.status.detail_text, samples[w % 4]);
        EXPECT_FLOAT_EQ(s.status.total_progress, w / 20.0f);
        EXPECT_EQ(s.status.file_progress, s.status.total_progress);
    }
    // Worked out by hand: step E shows sample (4E)/121 at (400E - 12000 i)/120 percent.
    struct Expected {
        int e;
        const wchar_t* detail;
        const wchar_t* remaining;
    };
    // Tracing E = 31: 4·31/121 = 1 picks pack\locale.vrk, and (12400 − 12000)/120 = 3 gives %3. E
    // = 90 gives sample 2 at (36000 − 24000)/120 = 100.
    const Expected expected[] = {
        {0, L"pack\\root.vrk (%0)", L"7 sn"},       {29, L"pack\\root.vrk (%96)", L"5 sn"},
        {30, L"pack\\root.vrk (%100)", L"5 sn"},    {31, L"pack\\locale.vrk (%3)", L"5 sn"},
        {90, L"pack\\icon.vrk (%100)", L"2 sn"},    {91, L"varkelclient.bin (%3)", L"2 sn"},
        {120, L"varkelclient.bin (%100)", L"1 sn"},
    };
    for (const Expected& x : expected) {
        // Download steps start at index 22, after the 1 + 21 earlier pauses.
        const Step& s = steps[22 + x.e];
        SCOPED_TRACE(x.e);
        EXPECT_EQ(s.ms, 50u);
        EXPECT_EQ(s.status.phase, EnginePhase::Downloading);
        EXPECT_EQ(s.status.phase_text, L"İndiriliyor...");
        EXPECT_EQ(s.status.detail_text, x.detail);
        EXPECT_EQ(s.status.remaining_text, x.remaining);
        EXPECT_FLOAT_EQ(s.status.total_progress, x.e / 120.0f);
        // The reported speed is the same at every download step.
        EXPECT_EQ(s.status.speed_text, FormatSpeed(7654604.8));
    }
    // The total 299892736 is 286 × 1048576 bytes. The done side is 0 at E = 0, 143 MiB at E = 60
    // and all 286 MiB at E = 120.
    EXPECT_EQ(steps[22].status.size_text, L"0 B / " + FormatSize(299892736));
    EXPECT_EQ(steps[22 + 120].status.size_text, FormatSize(286ull * 1048576) + L" / " + FormatSize(299892736));
    EXPECT_EQ(steps[22 + 60].status.size_text, FormatSize(143ull * 1048576) + L" / " + FormatSize(299892736));

    // After the run the status is left at Finished, with full progress and with the speed and
    // remaining texts cleared.
    const EngineStatus end = h.engine().GetStatus();
    EXPECT_EQ(end.phase, EnginePhase::Finished);
    EXPECT_EQ(end.phase_text, L"Güncelleme tamamlandı!");
    EXPECT_EQ(end.detail_text, L"Önizleme");
    EXPECT_TRUE(end.speed_text.empty());
    EXPECT_TRUE(end.remaining_text.empty());
    EXPECT_EQ(end.total_progress, 1.0f);
    EXPECT_EQ(end.file_progress, 1.0f);
    // Nothing was written: no temp folder, no cache, no notice file.
    EXPECT_FALSE(DirectoryExists(h.temp_dir()));
}

// Cancelling at pause 1 (loading), 2 (first check), 30 (download step E = 7) or 143 (the last
// download step) must stop the run. No further pause may follow, no WM_QN_DONE may be posted, and
// the run must stop short of Finished.
TEST(EnginePreview, CancelDuringAnyWaitEndsSilently) {
    for (int stop_at : {1, 2, 30, 143}) {
        SCOPED_TRACE(stop_at);
        test::Harness h(true);
        int pauses = 0;
        UpdateEngine& engine = h.engine();
        h.pause_hook = [&](uint32_t) {
            // Cancel is called on the worker's own thread, from within the pause.
            if (++pauses == stop_at) engine.Cancel();
            return true;
        };
        ASSERT_TRUE(h.Run());
        // No pause after the cancelling one ran.
        EXPECT_EQ(pauses, stop_at);
        EXPECT_EQ(h.Count(WM_QN_DONE), 0);
        // Even cancelling at the very last pause keeps the run from reaching Finished.
        EXPECT_NE(engine.GetStatus().phase, EnginePhase::Finished);
    }
}

}  // namespace
}  // namespace qn
