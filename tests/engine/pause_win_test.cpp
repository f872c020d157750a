// Pausing and resuming downloads against a slow loopback server: a pause stops every connection and keeps
// what arrived, outlives a restart of the program, and a resume finishes every file right.
#include <gtest/gtest.h>

#include <functional>

#include "log_capture.h"
#include "server_test.h"

namespace qn {
namespace {

using test::GameFiles;

class PauseTest : public test::ServerTest {
public:
    // Pumps the harness window until `done` holds; false when the worker ended first or `timeout_ms` passed.
    bool PumpUntil(const std::function<bool()>& done, DWORD timeout_ms = 30000) {
        const ULONGLONG deadline = GetTickCount64() + timeout_ms;
        while (!done()) {
            if (GetTickCount64() >= deadline) return false;
            if (h.PumpUntilWorkerEnds(10)) return done();
        }
        return true;
    }
    size_t LzRequests() {
        size_t count = 0;
        for (const std::string& head : servers.RequestHeads("paused"))
            count += head.substr(0, head.find("\r\n")).find(".lz") != std::string::npos;
        return count;
    }
};

TEST_F(PauseTest, PausedMidDownloadThenClosedRestartedAndResumed) {
    const GameFiles game = {
        {L"big.pak", test::RandomBytes(2600000, 101)},
        {L"data\\second.bin", test::RandomBytes(1300000, 102)},
        {L"data\\third.txt", test::TextBytes(90000, 103)},
        {L"fourth.idx", test::RecordBytes(700000, 104)},
    };
    ASSERT_TRUE(Publish(L"src", game));
    // About 1.6 MB/s per connection: the download lasts long enough to be paused in the middle.
    ServeConfig({FaultUrl(L"chunk=32768;pause_ms=20;id=paused", L"src")});
    h.Settings().segment_mb = 1;
    h.Settings().connections = 3;
    const std::wstring marker = JoinPath(h.temp_dir(), L"Quenlor.paused");
    h.messages.clear();
    h.engine().Start();
    // Paused once the big file has a segment in its state file, with more of it on the way.
    const std::wstring big_state = JoinPath(h.temp_dir(), L"qn_big.pak.state");
    ASSERT_TRUE(PumpUntil([&] {
        const std::string text = test::ReadTestFile(big_state);
        return text.substr(text.find_last_of(' ') + 1).find('1') != std::string::npos;
    }));
    h.engine().SetPaused(true);

    // Every connection lets go; what arrived stays; the status says so in Turkish, without speed or time.
    ASSERT_TRUE(PumpUntil([&] {
        const EngineStatus s = h.engine().GetStatus();
        return s.paused && h.core().downloads.Snapshot().active_tasks == 0;
    }));
    EngineStatus s = h.engine().GetStatus();
    EXPECT_EQ(s.phase, EnginePhase::Downloading);
    EXPECT_EQ(s.phase_text, L"İndirme duraklatıldı");
    EXPECT_TRUE(s.speed_text.empty());
    EXPECT_TRUE(s.remaining_text.empty());
    EXPECT_TRUE(FileExists(marker));
    const uint64_t kept = h.core().downloads.Totals().bytes_received;
    const size_t asked = LzRequests();
    EXPECT_GT(kept, 0u);
    // While paused nothing is asked for and nothing arrives.
    EXPECT_FALSE(PumpUntil([&] { return h.core().downloads.Totals().bytes_received != kept; }, 600));
    EXPECT_EQ(LzRequests(), asked);

    // The window closes while paused; the state files keep what arrived.
    h.NewEngine();
    EXPECT_TRUE(FileExists(marker));
    EXPECT_FALSE(TempDownloadFiles().empty());

    // The next start stays paused until told otherwise, then continues from the state files.
    test::LogCapture log;
    h.messages.clear();
    h.engine().Start();
    ASSERT_TRUE(PumpUntil([&] { return h.engine().GetStatus().paused; }));
    EXPECT_EQ(h.engine().GetStatus().phase_text, L"İndirme duraklatıldı");
    EXPECT_FALSE(PumpUntil([&] { return LzRequests() != asked; }, 400));
    h.engine().SetPaused(false);
    ASSERT_TRUE(h.PumpUntilWorkerEnds(60000));
    ExpectFinished();
    ExpectGame(game);
    EXPECT_TRUE(log.Contains("Indirme duraklatilmis olarak basliyor."));
    bool resumed = false;
    for (const std::string& m : log.Messages()) resumed |= m.rfind("Kaldigi yerden devam: ", 0) == 0;
    EXPECT_TRUE(resumed);
    EXPECT_FALSE(FileExists(marker));
    EXPECT_TRUE(TempDownloadFiles().empty());
}

TEST_F(PauseTest, PauseAndResumeInOneRunLoseNoAttemptsAndNoFiles) {
    const GameFiles game = {{L"a.bin", test::RandomBytes(1500000, 111)}, {L"b.bin", test::RandomBytes(900000, 112)}};
    ASSERT_TRUE(Publish(L"src", game));
    ServeConfig({FaultUrl(L"chunk=32768;pause_ms=20;id=paused", L"src")});
    h.Settings().segment_mb = 1;
    test::LogCapture log;
    h.messages.clear();
    h.engine().Start();
    // Paused and resumed several times, each time with requests in flight.
    for (int round = 0; round < 3; ++round) {
        const uint64_t before = h.core().downloads.Totals().bytes_received;
        if (!PumpUntil([&] { return h.core().downloads.Totals().bytes_received > before + 100000; })) break;
        h.engine().SetPaused(true);
        ASSERT_TRUE(PumpUntil([&] { return h.engine().GetStatus().paused; }));
        h.engine().SetPaused(false);
        ASSERT_TRUE(PumpUntil([&] { return !h.engine().GetStatus().paused; }) || h.DoneResult() == 1);
    }
    ASSERT_TRUE(h.PumpUntilWorkerEnds(60000));
    ExpectFinished();
    ExpectGame(game);
    for (const std::string& m : log.Messages()) EXPECT_NE(m.rfind("Tekrar denenecek", 0), 0u) << m;
    EXPECT_FALSE(FileExists(JoinPath(h.temp_dir(), L"Quenlor.paused")));
}

// A file of several segments is decoded while it downloads: its out file is there before its last segment.
// A pause holds the decoder where the data stops and the file then completes; a cancel ends the decoder at
// once, places nothing and keeps the part and state files, from which the next run resumes.
TEST_F(PauseTest, PauseAndCancelWhileAFileIsDecodedAsItDownloads) {
    h.Settings().segment_mb = 1;
    h.Settings().connections = 2;
    for (const bool cancel : {false, true}) {
        SCOPED_TRACE(cancel ? "cancel, then a new run" : "pause, then resume");
        const uint32_t seed = cancel ? 130 : 120;
        const GameFiles game = {{L"big.pak", test::RecordBytes(1200000, seed) + test::RandomBytes(2800000, seed + 1)},
                                {L"small.txt", test::TextBytes(20000, seed + 2)}};
        const std::wstring source = cancel ? L"cancelled" : L"paused";
        ASSERT_TRUE(Publish(source, game));
        h.NewEngine();
        ServeConfig({FaultUrl(L"chunk=32768;pause_ms=20;id=" + source, source)});
        const std::wstring state = JoinPath(h.temp_dir(), L"qn_big.pak.state");
        const std::wstring part = JoinPath(h.temp_dir(), L"qn_big.pak.part");
        const std::wstring out = JoinPath(h.temp_dir(), L"qn_big.pak.out");
        const std::string before = test::ReadTestFile(JoinPath(h.game.path(), L"big.pak"));
        h.messages.clear();
        h.engine().Start();
        // The decoder has begun while segments are still missing.
        ASSERT_TRUE(PumpUntil([&] {
            const std::string text = test::ReadTestFile(state);
            const std::string flags = text.substr(text.find_last_of(' ') + 1);
            return FileExists(out) && flags.find('1') != std::string::npos && flags.find('0') != std::string::npos;
        }));
        if (cancel) {
            h.engine().Cancel();
            ASSERT_TRUE(h.PumpUntilWorkerEnds(10000));
            EXPECT_EQ(h.Count(WM_QN_DONE), 0);
            EXPECT_EQ(test::ReadTestFile(JoinPath(h.game.path(), L"big.pak")), before);
            EXPECT_FALSE(FileExists(out));
            EXPECT_TRUE(FileExists(part));
            EXPECT_TRUE(FileExists(state));
            h.NewEngine();
            test::LogCapture log;
            ASSERT_TRUE(h.Run());
            ExpectFinished();
            ExpectGame(game);
            EXPECT_TRUE(test::StartsWithAny(log.Messages(), "Kaldigi yerden devam: big.pak ("));
        } else {
            h.engine().SetPaused(true);
            ASSERT_TRUE(PumpUntil([&] {
                return h.engine().GetStatus().paused && h.core().downloads.Snapshot().active_tasks == 0;
            }));
            // Nothing arrives and nothing is placed while the decoder waits.
            EXPECT_FALSE(PumpUntil([&] { return h.DoneResult() != -1; }, 500));
            EXPECT_EQ(test::ReadTestFile(JoinPath(h.game.path(), L"big.pak")), before);
            h.engine().SetPaused(false);
            ASSERT_TRUE(h.PumpUntilWorkerEnds(60000));
            ExpectFinished();
            ExpectGame(game);
        }
        EXPECT_TRUE(TempDownloadFiles().empty());
    }
}

}  // namespace
}  // namespace qn
