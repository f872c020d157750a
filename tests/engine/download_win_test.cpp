// Whole update runs that download: a small game published with the real LZO1X-999 compressor and served by
// nginx (or by the fault server where a test needs a misbehaving one), then brought into the game folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>

#include "base/crc32.h"
#include "base/format.h"
#include "base/handles.h"
#include "inuse/child_process.h"
#include "log_capture.h"
#include "server_test.h"
#include "skin/locale.h"
#include "support/wine_host.h"

namespace qn {
namespace {

using test::GameFiles;
using test::HeadsFor;
using test::StartsWithAny;

constexpr uint64_t kMiB = 1048576;

// Files of 0 bytes to several MiB, nested folders, spaces and Turkish letters in the names.
const GameFiles& SmallGame() {
    static const GameFiles game = {
        {L"empty.dat", ""},
        {L"readme.txt", test::TextBytes(40000, 1)},
        {L"bin\\game.exe", test::RecordBytes(300000, 2) + test::RandomBytes(300000, 3)},
        {L"data\\pack\\çalışma şeyi.bin", test::RecordBytes(200000, 4)},
        {L"maps\\Öğe Ünü\\İçerik dosyası.idx", test::TextBytes(5000, 5)},
        {L"data\\big.pak", test::RandomBytes(2500000, 6) + test::RecordBytes(1000000, 7)},
    };
    return game;
}

uint64_t TotalSize(const GameFiles& files) {
    uint64_t total = 0;
    for (const auto& file : files) total += file.second.size();
    return total;
}

class DownloadTest : public test::ServerTest {
public:
    void SetUp() override {
        ServerTest::SetUp();
        h.Settings().segment_mb = 1;
    }
    // Every retry pause is recorded and skipped.
    void SkipPauses() {
        h.pause_hook = [this](uint32_t ms) {
            std::lock_guard<std::mutex> lock(pauses_lock);
            pauses.push_back(ms);
            return true;
        };
    }
    std::vector<uint32_t> Pauses() {
        std::lock_guard<std::mutex> lock(pauses_lock);
        return pauses;
    }

    std::mutex pauses_lock;
    std::vector<uint32_t> pauses;
};

TEST_F(DownloadTest, EmptyFolderThenNothingToDo) {
    const GameFiles& game = SmallGame();
    ASSERT_TRUE(Publish(L"src", game));
    ServeConfig({Url(L"src")});
    {
        test::LogCapture log;
        ASSERT_TRUE(h.Run());
        ExpectFinished();
        ExpectGame(game);
        const std::vector<std::string> messages = log.Messages();
        EXPECT_TRUE(StartsWithAny(messages, "Indirme basliyor: 6 dosya, " + WideToUtf8(FormatSize(TotalSize(game))) +
                                                ", 4 baglanti, parca 1,0 MB"));
        for (const auto& file : game)
            EXPECT_TRUE(StartsWithAny(messages, "Guncellendi: " + WideToUtf8(file.first) + " (")) << WideToUtf8(file.first);
        EXPECT_FALSE(StartsWithAny(messages, "Tekrar denenecek"));
        EXPECT_TRUE(TempDownloadFiles().empty());
        const EngineStatus s = h.engine().GetStatus();
        EXPECT_EQ(s.detail_text, L"");
        // Everything done: both halves show the whole, where the empty file weighs one byte.
        EXPECT_EQ(s.size_text, FormatSize(TotalSize(game) + 1) + L" / " + FormatSize(TotalSize(game) + 1));
        EXPECT_EQ(h.Count(WM_QN_INUSE), 0);
    }
    // A new start finds everything current through the cache and fetches nothing.
    h.NewEngine();
    test::LogCapture log;
    ASSERT_TRUE(h.Run());
    ExpectFinished();
    EXPECT_EQ(h.engine().GetStatus().detail_text, L"Oyun güncel.");
    EXPECT_TRUE(log.Contains("Kontrol: 6 dosyadan 0 tanesi guncellenecek (0 B)"));
    EXPECT_FALSE(StartsWithAny(log.Messages(), "Indirme basliyor"));
}

TEST_F(DownloadTest, OnlyChangedFilesAreReplaced) {
    const GameFiles& old_game = SmallGame();
    GameFiles new_game = old_game;
    new_game[L"readme.txt"] = test::TextBytes(41000, 11);
    new_game[L"bin\\game.exe"] = test::RecordBytes(300000, 12) + test::RandomBytes(300000, 3);
    new_game[L"data\\yeni dosya.dat"] = test::RandomBytes(70000, 13);
    new_game[L"empty.dat"] = "artık boş değil";
    ASSERT_TRUE(test::WriteGame(h.game.path(), old_game));
    ASSERT_TRUE(PutGameFile(L"saves\\mine.sav", "not listed"));
    const std::wstring exe = JoinPath(h.game.path(), L"bin\\game.exe");
    ASSERT_TRUE(SetFileAttributesW(exe.c_str(), FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN));
    ASSERT_TRUE(Publish(L"src", new_game));
    ServeConfig({Url(L"src")});
    test::LogCapture log;
    ASSERT_TRUE(h.Run());
    ExpectFinished();
    ExpectGame(new_game);
    EXPECT_TRUE(StartsWithAny(log.Messages(), "Kontrol: 7 dosyadan 4 tanesi guncellenecek"));
    EXPECT_EQ(GetFileAttributesW(exe.c_str()) & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN), 0u);
    EXPECT_EQ(test::ReadTestFile(JoinPath(h.game.path(), L"saves\\mine.sav")), "not listed");
    EXPECT_FALSE(StartsWithAny(log.Messages(), "Guncellendi: data\\big.pak"));
}

TEST_F(DownloadTest, TargetHeldForAWhileIsPlacedWithoutAQuestion) {
    const GameFiles old_game = {{L"readme.txt", "old text"}, {L"other.txt", "old other"}};
    const GameFiles new_game = {{L"readme.txt", test::TextBytes(9000, 101)}, {L"other.txt", "old other"}};
    ASSERT_TRUE(test::WriteGame(h.game.path(), old_game));
    ASSERT_TRUE(Publish(L"src", new_game));
    ServeConfig({Url(L"src")});
    // Another program has the file open, without sharing, and lets go after the third silent step.
    const std::wstring release_name = L"QnTestRelease_" + std::to_wstring(GetCurrentProcessId());
    UniqueHandle release(CreateEventW(nullptr, TRUE, FALSE, release_name.c_str()));
    test::ChildProcess holder;
    ASSERT_TRUE(holder.Start(L"hold \"" + JoinPath(h.game.path(), L"readme.txt") + L"\" %EVENT% " + release_name));
    std::vector<std::wstring> shown;
    UpdateEngine& engine = h.engine();
    h.pause_hook = [&](uint32_t ms) {
        shown.push_back(engine.GetStatus().detail_text);
        if (shown.size() == 3) {
            SetEvent(release.get());
            holder.ExitCode(10000);
        }
        return true;
    };
    test::LogCapture log;
    ASSERT_TRUE(h.Run());
    ExpectFinished();
    ExpectGame(new_game);
    EXPECT_EQ(h.Count(WM_QN_INUSE), 0);
    EXPECT_EQ(shown, std::vector<std::wstring>(3, L"Dosya kullanımda, bekleniyor: readme.txt"));
    EXPECT_TRUE(log.Contains("Guncellenecek 1 dosya kullanimda."));
    EXPECT_TRUE(h.core().status.Override().empty());
}

TEST_F(DownloadTest, ConnectionCountIsClamped) {
    struct Case {
        int connections;
        int threads;
    };
    const Case cases[] = {{0, 1}, {-3, 1}, {5, 5}, {20, 8}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.connections);
        h.NewEngine();
        h.core().connections = c.connections;
        test::LogCapture log;
        // Nothing to fetch: the phase still runs its course and succeeds.
        EXPECT_TRUE(h.core().DownloadAll({}, nullptr));
        EXPECT_TRUE(log.Contains("Indirme basliyor: 0 dosya, 0 B, " + std::to_string(c.threads) +
                                 " baglanti, parca 4,0 MB"));
    }
}

TEST_F(DownloadTest, ServerThatIgnoresRangeSendsEachFileOnce) {
    const GameFiles& game = SmallGame();
    ASSERT_TRUE(Publish(L"src", game));
    ServeConfig({FaultUrl(L"range=ignore;id=norange", L"src")});
    ASSERT_TRUE(h.Run());
    ExpectFinished();
    ExpectGame(game);
    // 3.5 MB in 1 MB segments would be four requests; the whole file came with the first.
    const std::vector<std::string> heads = HeadsFor(servers, "norange", "big.pak.lz");
    ASSERT_EQ(heads.size(), 1u);
    EXPECT_NE(heads[0].find("Range: bytes=0-1048575\r\n"), std::string::npos) << heads[0];
}

TEST_F(DownloadTest, ServerErrorsAreRetriedFiveTimesAtMost) {
    struct Case {
        const char* name;
        int failures;
        bool ok;
    };
    const Case cases[] = {{"four failures", 4, true}, {"five failures", 5, false}};
    const GameFiles game = {{L"a.bin", test::TextBytes(3000, 21)}};
    const GameFiles old_game = {{L"a.bin", "old"}};
    ASSERT_TRUE(Publish(L"src", game));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        h.NewEngine();
        ASSERT_TRUE(test::WriteGame(h.game.path(), old_game));
        const std::wstring id = L"fail" + std::to_wstring(c.failures);
        const std::wstring options = L"fail=" + std::to_wstring(c.failures) + L";id=" + id;
        // Each path counts its own failures: the list's are used up here, so only the file's remain.
        HttpSession session;
        ASSERT_TRUE(session.Open(L"test"));
        for (int i = 0; i < c.failures; ++i) {
            std::vector<uint8_t> body;
            HttpResult result;
            HttpGetToMemory(session, FaultUrl(options, L"src/crclist"), &body, &result, nullptr, 1 << 20);
        }
        ServeConfig({FaultUrl(options, L"src")});
        SkipPauses();
        pauses.clear();
        test::LogCapture log;
        ASSERT_TRUE(h.Run());
        EXPECT_EQ(Pauses(), (std::vector<uint32_t>{2000, 4000, 8000, 16000}));
        EXPECT_EQ(HeadsFor(servers, WideToUtf8(id), "a.bin.lz").size(), 5u);
        EXPECT_TRUE(log.Contains("Tekrar denenecek (4): Dosyanın indirilmesi başarısız oldu."));
        if (c.ok) {
            ExpectFinished();
            ExpectGame(game);
        } else {
            ExpectFailure(L"Dosyanın indirilmesi başarısız oldu.\na.bin: HTTP 500");
            ExpectGame(old_game);
        }
    }
}

TEST_F(DownloadTest, RetryPausesRunInRealTimeWithoutHoldingUpOtherFiles) {
    // a.bin fails twice on its own source; b.bin and c.bin come from another one meanwhile.
    const GameFiles healthy = {{L"b.bin", test::TextBytes(2000, 31)}, {L"c.bin", test::TextBytes(2000, 32)}};
    const GameFiles flaky = {{L"a.bin", test::TextBytes(2000, 33)}};
    ASSERT_TRUE(Publish(L"one", healthy));
    ASSERT_TRUE(Publish(L"two", flaky));
    // Each path counts its own failures: the flaky source's list uses its two up here.
    HttpSession session;
    ASSERT_TRUE(session.Open(L"test"));
    for (int i = 0; i < 2; ++i) {
        std::vector<uint8_t> body;
        HttpResult result;
        HttpGetToMemory(session, FaultUrl(L"fail=2", L"two/crclist"), &body, &result, nullptr, 1 << 20);
    }
    ServeConfig({Url(L"one"), FaultUrl(L"fail=2", L"two")});
    test::LogCapture log;
    ASSERT_TRUE(h.Run());
    ExpectFinished();
    ExpectGame(healthy);
    ExpectGame(flaky);
    long first_failure = -1, second_failure = -1, a_done = -1, b_done = -1, c_done = -1;
    for (const auto& line : log.Timed()) {
        if (line.second.rfind("Tekrar denenecek (1)", 0) == 0) first_failure = line.first;
        if (line.second.rfind("Tekrar denenecek (2)", 0) == 0) second_failure = line.first;
        if (line.second.rfind("Guncellendi: a.bin", 0) == 0) a_done = line.first;
        if (line.second.rfind("Guncellendi: b.bin", 0) == 0) b_done = line.first;
        if (line.second.rfind("Guncellendi: c.bin", 0) == 0) c_done = line.first;
    }
    ASSERT_GE(first_failure, 0);
    ASSERT_GE(second_failure, 0);
    ASSERT_GE(a_done, 0);
    EXPECT_GE(second_failure - first_failure, 2000 - 20);  // the log clock ticks in steps of up to 16 ms
    EXPECT_LT(second_failure - first_failure, 2000 + 1500);
    EXPECT_GE(a_done - second_failure, 4000 - 20);
    EXPECT_LT(a_done - second_failure, 4000 + 1500);
    EXPECT_LT(b_done, first_failure + 2000);
    EXPECT_LT(c_done, first_failure + 2000);
}

TEST_F(DownloadTest, BadDataIsFetchedOnceMoreThenFails) {
    const GameFiles game = {{L"a.bin", test::TextBytes(30000, 41)}};
    const GameFiles other = {{L"a.bin", test::TextBytes(30000, 42)}};
    const GameFiles old_game = {{L"a.bin", "old content"}};
    ASSERT_TRUE(Publish(L"good", game));
    ASSERT_TRUE(Publish(L"other", other));
    const std::string lz = test::ReadTestFile(WwwPath(L"good\\a.bin.lz"));
    ASSERT_GT(lz.size(), 10u);
    struct Case {
        const char* name;
        std::string served_lz;
        std::wstring error;
    };
    const Case cases[] = {
        {"stream cut before its end", lz.substr(0, lz.size() - 3),
         L"Veri açılamıyor.\na.bin: LZ verisi erken bitti (bozuk ya da eksik dosya)."},
        {"another file's data", test::ReadTestFile(WwwPath(L"other\\a.bin.lz")),
         L"İndirilen dosya doğrulanamadı: a.bin"},
        // Refused at its first four bytes, before anything is kept or decoded.
        {"declared size differs from the list's", std::string("\x31\x75\x00\x00", 4) + lz.substr(4),
         L"Dosyanın indirilmesi başarısız oldu.\na.bin: dosya boyutu farklı"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        h.NewEngine();
        ASSERT_TRUE(test::WriteGame(h.game.path(), old_game));
        const std::wstring source = L"bad" + std::to_wstring(++n);
        Serve(source + L"\\crclist", test::ReadTestFile(WwwPath(L"good\\crclist")));
        Serve(source + L"\\a.bin.lz", c.served_lz);
        const std::string id = "bad" + std::to_string(n);
        ServeConfig({FaultUrl(L"id=" + Utf8ToWide(id), source)});
        test::LogCapture log;
        ASSERT_TRUE(h.Run());
        ExpectFailure(c.error);
        ExpectGame(old_game);
        const std::vector<std::string> heads = HeadsFor(servers, id, "a.bin.lz");
        ASSERT_EQ(heads.size(), 2u);
        EXPECT_EQ(heads[0].find("&r="), std::string::npos);
        EXPECT_NE(heads[1].substr(0, heads[1].find("\r\n")).find("&r="), std::string::npos) << heads[1];
        EXPECT_TRUE(StartsWithAny(log.Messages(), "Yeniden indirilecek: a.bin ("));
        EXPECT_TRUE(TempDownloadFiles().empty());  // the failed job's files went with it
    }
}

TEST_F(DownloadTest, ChangedServerFileRestartsWithAFreshAddress) {
    // The partial download of an earlier run was of a .lz with another size (the operator recompressed the
    // same content); the list still names the same file, so the state is trusted until the server objects.
    const GameFiles game = {{L"big.bin", test::RandomBytes(2500000, 51)}};
    ASSERT_TRUE(Publish(L"src", game));
    const uint64_t lz_size = test::ReadTestFile(WwwPath(L"src\\big.bin.lz")).size();
    ASSERT_GT(lz_size, 2 * kMiB);
    ASSERT_LT(lz_size, 2656325u);
    const std::string list = test::ReadTestFile(WwwPath(L"src\\crclist"));
    const std::string crc = list.substr(0, 8);
    struct Case {
        const char* name;
        uint64_t old_size;
        const char* flags;
        std::string asked;  // the request that meets the changed file
        const wchar_t* options;
        size_t requests;    // at least
        bool trusted = true;  // false: the state is not resumed at all
    };
    const Case cases[] = {
        // No .lz of the listed 2,500,000 bytes can be that long: the state is of another file, fetched afresh.
        {"a state longer than the listed file can take", 4 * kMiB - 5, "1110", "Range: bytes=0-1048575", L"", 3,
         false},
        // The most the listed file's .lz may take (2500000 + 2500000 / 16 + 75), and not its size on the server.
        {"206 with another total", 2656325, "110", "Range: bytes=2097152-2656324", L"", 4},
        // The fresh start gets the whole file in one answer too.
        {"200 to a resumed segment", 2656325, "110", "Range: bytes=2097152-2656324", L";range=ignore", 2},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        h.NewEngine();
        DeleteFileW(JoinPath(h.game.path(), L"big.bin").c_str());
        const std::string id = "changed" + std::to_string(++n);
        ServeConfig({FaultUrl(L"id=" + Utf8ToWide(id) + c.options, L"src")});
        const std::wstring base = JoinPath(h.temp_dir(), L"qn_big.bin");
        ASSERT_TRUE(CreateDirectories(h.temp_dir()));
        const std::string flags = c.flags;
        ASSERT_TRUE(test::WriteTestFile(base + L".part", std::string(std::count(flags.begin(), flags.end(), '1') * kMiB, 'x')));
        ASSERT_TRUE(test::WriteTestFile(base + L".state", "QNS1 " + crc + " 2500000 " + std::to_string(c.old_size) +
                                                              " 1048576 " + c.flags));
        test::LogCapture log;
        ASSERT_TRUE(h.Run());
        ExpectFinished();
        ExpectGame(game);
        EXPECT_EQ(StartsWithAny(log.Messages(), "Kaldigi yerden devam: big.bin ("), c.trusted);
        EXPECT_EQ(log.Contains("Yarim indirme sunucudaki dosyaya uymuyor, bastan indiriliyor: big.bin"), c.trusted);
        const std::vector<std::string> heads = HeadsFor(servers, id, "big.bin.lz");
        ASSERT_GE(heads.size(), c.requests);
        EXPECT_NE(heads[0].find(c.asked), std::string::npos) << heads[0];
        EXPECT_EQ(heads[0].find("&r="), std::string::npos);
        if (!c.trusted) continue;
        // Afresh from byte 0 with a new address; every later request carries it.
        bool fresh_start = false;
        for (size_t i = 1; i < heads.size(); ++i) {
            const std::string line = heads[i].substr(0, heads[i].find("\r\n"));
            EXPECT_NE(line.find("&r="), std::string::npos) << line;
            fresh_start = fresh_start || heads[i].find("Range: bytes=0-1048575\r\n") != std::string::npos;
        }
        EXPECT_TRUE(fresh_start);
    }
}

TEST_F(DownloadTest, SecondChangeInTheRestartPassFailsTheRun) {
    // Every range past the first segment gets the whole file with 200: the server file looks changed in the
    // first pass and again in the fresh restart, and there is no third try.
    const GameFiles game = {{L"big.bin", test::RandomBytes(2500000, 53)}};
    const GameFiles old_game = {{L"big.bin", "the old big file"}};
    ASSERT_TRUE(Publish(L"src", game));
    ASSERT_TRUE(test::WriteGame(h.game.path(), old_game));
    SkipPauses();
    ServeConfig({FaultUrl(L"id=twice;ignore_from=1048576", L"src")});
    test::LogCapture log;
    ASSERT_TRUE(h.Run());
    ExpectFailure(L"Dosyanın indirilmesi başarısız oldu.\nbig.bin: Sunucu parçalı indirmeye tüm dosyayı gönderdi (HTTP 200)");
    ExpectGame(old_game);
    EXPECT_TRUE(log.Contains("Yarim indirme sunucudaki dosyaya uymuyor, bastan indiriliyor: big.bin"));
    int fresh_starts = 0;
    for (const std::string& head : HeadsFor(servers, "twice", "big.bin.lz"))
        fresh_starts += head.find("Range: bytes=0-1048575\r\n") != std::string::npos;
    EXPECT_EQ(fresh_starts, 2);
}

TEST_F(DownloadTest, OverlongPartialAnswerIsCutAtItsSegmentAndRetried) {
    // A resumed download misses its middle segment; the first answer for it goes on past the segment with
    // bytes that would overwrite the last segment, which is already in the part file.
    const GameFiles game = {{L"big.bin", test::RandomBytes(2500000, 55)}};
    ASSERT_TRUE(Publish(L"src", game));
    const std::string lz = test::ReadTestFile(WwwPath(L"src\\big.bin.lz"));
    ASSERT_GT(lz.size(), 2 * kMiB);
    ASSERT_LT(lz.size(), 3 * kMiB);
    const std::string list = test::ReadTestFile(WwwPath(L"src\\crclist"));
    const std::wstring base = JoinPath(h.temp_dir(), L"qn_big.bin");
    ASSERT_TRUE(CreateDirectories(h.temp_dir()));
    ASSERT_TRUE(test::WriteTestFile(base + L".part", lz.substr(0, kMiB) + std::string(kMiB, '\0') + lz.substr(2 * kMiB)));
    ASSERT_TRUE(test::WriteTestFile(base + L".state", "QNS1 " + list.substr(0, 8) + " 2500000 " +
                                                          std::to_string(lz.size()) + " 1048576 101"));
    SkipPauses();
    ServeConfig({FaultUrl(L"id=long;long=65536;longfor=1", L"src")});
    test::LogCapture log;
    ASSERT_TRUE(h.Run());
    ExpectFinished();
    ExpectGame(game);
    EXPECT_TRUE(log.Contains("Kaldigi yerden devam: big.bin (2/3 parca)"));
    // One retry of that segment alone: the last segment was not damaged, so no fresh download followed.
    EXPECT_EQ(Pauses().size(), 1u);
    EXPECT_FALSE(StartsWithAny(log.Messages(), "Yeniden indirilecek"));
    const std::vector<std::string> heads = HeadsFor(servers, "long", "big.bin.lz");
    ASSERT_EQ(heads.size(), 2u);
    for (const std::string& head : heads) EXPECT_NE(head.find("Range: bytes=1048576-2097151\r\n"), std::string::npos);
}

TEST_F(DownloadTest, PathsThatOnlyASeparatorTellsApartGetFilesOfTheirOwn) {
    // "a\\b.bin" and "a#b.bin" once shared temp\\qn_a#b.bin.*: four connections wrote into one part file.
    const GameFiles game = {
        {L"a\\b.bin", test::RandomBytes(1500000, 81)},
        {L"a#b.bin", test::RandomBytes(1600000, 82)},
        {L"a%23b.bin", test::TextBytes(30000, 83)},
    };
    ASSERT_TRUE(Publish(L"src", game));
    ServeConfig({Url(L"src")});
    // Left by an older version for "a#b.bin", under the name that now belongs to "a\\b.bin": its state names
    // another file, so it only costs a fresh download.
    const std::string list = test::ReadTestFile(WwwPath(L"src\\crclist"));
    const size_t line = list.find(" a#b.bin");
    ASSERT_NE(line, std::string::npos);
    const std::string crc = list.substr(list.rfind('\n', line) + 1, 8);
    ASSERT_TRUE(CreateDirectories(h.temp_dir()));
    ASSERT_TRUE(test::WriteTestFile(JoinPath(h.temp_dir(), L"qn_a#b.bin.part"), std::string(kMiB, 'x')));
    ASSERT_TRUE(test::WriteTestFile(JoinPath(h.temp_dir(), L"qn_a#b.bin.state"),
                                    "QNS1 " + crc + " 1600000 1600100 1048576 10"));
    test::LogCapture log;
    ASSERT_TRUE(h.Run());
    ExpectFinished();
    ExpectGame(game);
    EXPECT_FALSE(StartsWithAny(log.Messages(), "Kaldigi yerden devam"));
    EXPECT_TRUE(TempDownloadFiles().empty());
}

// A file of several segments is decoded while it downloads. Data that breaks the decoder in its first segment
// stops the decode there; the file is fetched once more when its download is complete, and nothing is placed.
TEST_F(DownloadTest, BadDataHalfWayThroughAStreamedFileIsFetchedOnceMoreAndNothingPlaced) {
    // Text first, so the first segment is dense with instructions, then bytes that only grow the .lz.
    const GameFiles game = {{L"big.bin", test::TextBytes(400000, 71) + test::RandomBytes(2600000, 72)}};
    const GameFiles old_game = {{L"big.bin", "old content"}};
    ASSERT_TRUE(Publish(L"good", game));
    std::string lz = test::ReadTestFile(WwwPath(L"good\\big.bin.lz"));
    ASSERT_GT(lz.size(), 2 * kMiB);
    // Zeros amid the instructions: the stream ends there, far short of the listed size.
    lz.replace(20000, 4096, 4096, '\0');
    Serve(L"halfway\\crclist", test::ReadTestFile(WwwPath(L"good\\crclist")));
    Serve(L"halfway\\big.bin.lz", lz);
    // Slow enough that the decoder meets the bad data while the later segments are still on their way.
    ServeConfig({FaultUrl(L"chunk=65536;pause_ms=20;id=halfway", L"halfway")});
    ASSERT_TRUE(test::WriteGame(h.game.path(), old_game));
    test::LogCapture log;
    ASSERT_TRUE(h.Run());
    ExpectFailure(L"Veri açılamıyor.\nbig.bin: LZ dosyasi bozuk (boyut uyusmuyor).");
    ExpectGame(old_game);
    std::vector<std::string> first_requests;
    for (const std::string& head : HeadsFor(servers, "halfway", "big.bin.lz"))
        if (head.find("Range: bytes=0-") != std::string::npos) first_requests.push_back(head);
    ASSERT_EQ(first_requests.size(), 2u);
    EXPECT_EQ(first_requests[0].find("&r="), std::string::npos);
    EXPECT_NE(first_requests[1].substr(0, first_requests[1].find("\r\n")).find("&r="), std::string::npos);
    EXPECT_TRUE(StartsWithAny(log.Messages(), "Yeniden indirilecek: big.bin ("));
    EXPECT_TRUE(TempDownloadFiles().empty());
}

TEST_F(DownloadTest, KilledRunResumesFromItsStateFiles) {
    const GameFiles game = {{L"big.bin", test::RandomBytes(3500000, 61)}, {L"small.txt", test::TextBytes(9000, 62)}};
    ASSERT_TRUE(Publish(L"src", game));
    // A slow server: each MiB takes about 0.6 s, so the run can be caught in the middle.
    ServeConfig({FaultUrl(L"chunk=65536;pause_ms=40;id=killed", L"src")});
    const std::string flags = KillRunnerOnceASegmentArrived(JoinPath(h.temp_dir(), L"qn_big.bin.state"));
    const size_t present = std::count(flags.begin(), flags.end(), '1');
    ASSERT_EQ(flags.size(), 4u);
    ASSERT_GE(present, 1u);
    ASSERT_LT(present, 4u);
    const size_t asked_before = HeadsFor(servers, "killed", "big.bin.lz").size();
    const GameFiles nothing;
    ExpectEachFileIsOneOf({&game, &nothing});

    // A new run of the program: the present segments are not fetched again.
    test::LogCapture log;
    ASSERT_TRUE(h.Run());
    ExpectFinished();
    ExpectGame(game);
    EXPECT_TRUE(log.Contains("Kaldigi yerden devam: big.bin (" + std::to_string(present) + "/4 parca)"));
    const std::vector<std::string> heads = HeadsFor(servers, "killed", "big.bin.lz");
    ASSERT_EQ(heads.size(), asked_before + 4 - present);
    for (size_t i = asked_before; i < heads.size(); ++i)
        EXPECT_EQ(heads[i].find("Range: bytes=0-"), std::string::npos) << heads[i];
    EXPECT_TRUE(TempDownloadFiles().empty());
}

// A game of many small files: verified files are placed in batches, their data flushed first. Killed in the
// middle of the update, again and again, every file is the old or the new version, and the check cache
// vouches only for what a file really holds; the next run finishes the update.
TEST_F(DownloadTest, KillsDuringAManyFileUpdateLeaveEveryFileOldOrNew) {
    GameFiles old_game, new_game;
    for (int i = 0; i < 240; ++i) {
        const std::wstring name = L"data\\part " + std::to_wstring(i % 6) + L"\\file" + std::to_wstring(i) + L".bin";
        old_game[name] = test::RecordBytes(3000 + 37 * i, 500 + i);
        // The new version differs in size too, so a placed file is told from an old one by its size alone.
        new_game[name] = test::RecordBytes(2000 + 41 * i, 900 + i) + test::RandomBytes(500, 1300 + i);
    }
    ASSERT_TRUE(test::WriteGame(h.game.path(), old_game));
    ASSERT_TRUE(Publish(L"src", new_game));
    // Each answer waits a little, so that the update takes a few seconds and outlasts several batches.
    ServeConfig({FaultUrl(L"hold_ms=40", L"src")});
    const auto placed = [&] {
        size_t count = 0;
        for (const auto& file : new_game) {
            WIN32_FILE_ATTRIBUTE_DATA data;
            if (GetFileAttributesExW(JoinPath(h.game.path(), file.first).c_str(), GetFileExInfoStandard, &data) &&
                data.nFileSizeLow == file.second.size())
                ++count;
        }
        return count;
    };
    // Killed as soon as a run has placed its first batch, while the next ones are being fetched, decoded and
    // flushed; each run goes on from what the last one left.
    for (int kill = 1; kill <= 3; ++kill) {
        SCOPED_TRACE("kill " + std::to_string(kill));
        const size_t before = placed();
        ASSERT_LT(before, new_game.size());
        ASSERT_TRUE(KillRunnerWhen([&] { return placed() > before; }, 4));
        ExpectEachFileIsOneOf({&old_game, &new_game});
        // What the cache file says of a file with its size and time must be the truth about its content.
        std::vector<uint8_t> bytes;
        CheckCache cache;
        std::wstring run_path;
        if (ReadWholeFile(JoinPath(h.temp_dir(), L"Quenlor.cache"), &bytes, 64 << 20))
            ParseCheckCacheText(bytes, &cache, &run_path);
        for (const auto& file : old_game) {
            const auto entry = cache.find(ToLowerWide(file.first));
            if (entry == cache.end()) continue;
            const std::wstring full = JoinPath(h.game.path(), file.first);
            WIN32_FILE_ATTRIBUTE_DATA data;
            ASSERT_TRUE(GetFileAttributesExW(full.c_str(), GetFileExInfoStandard, &data));
            const uint64_t last_write = (static_cast<uint64_t>(data.ftLastWriteTime.dwHighDateTime) << 32) |
                                        data.ftLastWriteTime.dwLowDateTime;
            if (entry->second.size != data.nFileSizeLow || entry->second.last_write != last_write) continue;
            const std::string content = test::ReadTestFile(full);
            EXPECT_EQ(entry->second.crc32, Crc32(content.data(), content.size())) << WideToUtf8(file.first);
        }
    }
    ASSERT_TRUE(h.Run());
    ExpectFinished();
    ExpectGame(new_game);
    EXPECT_TRUE(TempDownloadFiles().empty());
}

TEST_F(DownloadTest, CompleteResumedDownloadIsFinishedWithoutARequest) {
    const GameFiles game = {{L"a.bin", test::TextBytes(20000, 71)}};
    ASSERT_TRUE(Publish(L"src", game));
    ServeConfig({FaultUrl(L"id=complete", L"src")});
    const std::string lz = test::ReadTestFile(WwwPath(L"src\\a.bin.lz"));
    const std::string list = test::ReadTestFile(WwwPath(L"src\\crclist"));
    const std::wstring base = JoinPath(h.temp_dir(), L"qn_a.bin");
    ASSERT_TRUE(CreateDirectories(h.temp_dir()));
    ASSERT_TRUE(test::WriteTestFile(base + L".part", lz));
    ASSERT_TRUE(test::WriteTestFile(base + L".state", "QNS1 " + list.substr(0, 8) + " 20000 " +
                                                          std::to_string(lz.size()) + " 4194304 1"));
    test::LogCapture log;
    ASSERT_TRUE(h.Run());
    ExpectFinished();
    ExpectGame(game);
    EXPECT_TRUE(log.Contains("Kaldigi yerden devam: a.bin (1/1 parca)"));
    EXPECT_TRUE(HeadsFor(servers, "complete", "a.bin.lz").empty());
}

// `count` bytes of `path` from `offset` on; shorter or empty when they cannot be read.
std::string ReadAt(const std::wstring& path, uint64_t offset, size_t count) {
    UniqueHandle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
    LARGE_INTEGER at;
    at.QuadPart = static_cast<LONGLONG>(offset);
    if (!file || !SetFilePointerEx(file.get(), at, nullptr, FILE_BEGIN)) return std::string();
    std::string bytes(count, '\0');
    DWORD read = 0;
    if (!ReadFile(file.get(), &bytes[0], static_cast<DWORD>(count), &read, nullptr)) return std::string();
    bytes.resize(read);
    return bytes;
}

std::string FromHex(const std::string& hex) {
    std::string bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return bytes;
}

TEST_F(DownloadTest, ResumedFileOfMoreThan4GiB) {
    // An .lz of more than 4 GiB whose part file holds everything but the segments from the one that crosses
    // 4 GiB on, as an interrupted download leaves it: sizes and offsets past 32 bits in the state file, the
    // Range requests, the part file, the decoder and the check cache. Both files are sparse (big_lz.py); the
    // decoded file is almost 4 GiB, near the most the format's 32-bit size field allows, and is written once.
    // Its content is zero but for markers, which must come out at their offsets.
    constexpr uint64_t kSegmentBytes = 3 * kMiB;  // does not divide 4 GiB: one segment crosses it
    constexpr DWORD kRunMs = 900000;               // decoding and writing 4 GiB, emulated on some hosts
    const std::wstring lz = WwwPath(L"src\\big.bin.lz");
    const std::wstring base = JoinPath(h.temp_dir(), L"qn_big.bin");
    // Wine knows the Linux path only of a file that exists.
    ASSERT_TRUE(CreateDirectories(WwwPath(L"src")) && CreateDirectories(h.temp_dir()));
    ASSERT_TRUE(test::WriteTestFile(lz, "") && test::WriteTestFile(base + L".part", ""));
    std::string output;
    ASSERT_EQ(test::RunLinuxShell("/usr/bin/python3 '" QN_ENGINE_TEST_DIR "/big_lz.py' '" + test::UnixPath(lz) +
                                      "' '" + test::UnixPath(base + L".part") + "' " + std::to_string(kSegmentBytes),
                                  &output, 120000),
              0)
        << output;
    std::map<std::string, std::string> values;
    std::vector<std::pair<uint64_t, std::string>> markers;
    for (const std::string& line : SplitLines(output)) {
        const std::vector<std::string> fields = SplitWhitespace(line);
        if (fields.size() == 2) values[fields[0]] = fields[1];
        if (fields.size() == 3 && fields[0] == "marker") markers.emplace_back(std::stoull(fields[1]), FromHex(fields[2]));
    }
    const uint64_t size = std::stoull(values["size"]);
    const uint64_t lz_size = std::stoull(values["lz_size"]);
    const int segments = std::stoi(values["segments"]);
    const int first_missing = std::stoi(values["first_missing"]);
    ASSERT_GT(lz_size, uint64_t{1} << 32);
    ASSERT_GT(size, uint64_t{1} << 31);
    ASSERT_LT(static_cast<uint64_t>(first_missing) * kSegmentBytes, uint64_t{1} << 32);
    ASSERT_EQ(markers.size(), 4u) << output;

    Serve(L"src\\crclist", values["crc"] + " " + values["size"] + " 0 0 big.bin\n");
    ASSERT_TRUE(test::WriteTestFile(base + L".state", "QNS1 " + values["crc"] + " " + values["size"] + " " +
                                                          values["lz_size"] + " " + std::to_string(kSegmentBytes) +
                                                          " " + std::string(first_missing, '1') +
                                                          std::string(segments - first_missing, '0')));
    ServeConfig({FaultUrl(L"id=big", L"src")});
    {
        test::LogCapture log;
        ASSERT_TRUE(h.Run(kRunMs));
        ExpectFinished();
        EXPECT_TRUE(log.Contains("Kaldigi yerden devam: big.bin (" + std::to_string(first_missing) + "/" +
                                 std::to_string(segments) + " parca)"));
    }
    // Only the missing segments were asked for, each by its own offsets.
    std::vector<std::string> ranges;
    for (const std::string& head : HeadsFor(servers, "big", "big.bin.lz")) {
        const size_t at = head.find("Range: ");
        ranges.push_back(at == std::string::npos ? "no range" : head.substr(at, head.find("\r\n", at) - at));
    }
    std::sort(ranges.begin(), ranges.end());
    std::vector<std::string> expected;
    for (int segment = first_missing; segment < segments; ++segment) {
        const uint64_t first = segment * kSegmentBytes;
        const uint64_t last = std::min(first + kSegmentBytes, lz_size) - 1;
        expected.push_back("Range: bytes=" + std::to_string(first) + "-" + std::to_string(last));
    }
    EXPECT_EQ(ranges, expected);

    // The engine placed it only after its CRC and size matched the list; the markers show that every
    // stretch went to its own offset.
    const std::wstring placed = JoinPath(h.game.path(), L"big.bin");
    WIN32_FILE_ATTRIBUTE_DATA attributes;
    ASSERT_TRUE(GetFileAttributesExW(placed.c_str(), GetFileExInfoStandard, &attributes));
    EXPECT_EQ((static_cast<uint64_t>(attributes.nFileSizeHigh) << 32) | attributes.nFileSizeLow, size);
    for (const auto& marker : markers)
        EXPECT_EQ(ReadAt(placed, marker.first, marker.second.size()), marker.second) << "at " << marker.first;
    EXPECT_TRUE(TempDownloadFiles().empty());
    const std::string cache = test::ReadTestFile(JoinPath(h.temp_dir(), L"Quenlor.cache"));
    EXPECT_NE(cache.find("\r\n" + values["size"] + " "), std::string::npos) << cache;

    // A new start finds it current by that cache line and fetches nothing.
    h.NewEngine();
    test::LogCapture log;
    ASSERT_TRUE(h.Run(kRunMs));
    ExpectFinished();
    EXPECT_TRUE(log.Contains("Kontrol: 1 dosyadan 0 tanesi guncellenecek (0 B)"));
    DeleteFileW(placed.c_str());
    DeleteFileW(lz.c_str());
}

TEST_F(DownloadTest, DiskTooSmallForTheUpdate) {
    // The game folder becomes a small file system of its own: a tmpfs, which only root may mount.
    if (test::RunLinuxShell("[ \"$(id -u)\" = 0 ]", nullptr, 10000) != 0)
        GTEST_SKIP() << "not running as root: no tmpfs can be mounted as a small disk";
    const GameFiles game = {{L"big.bin", test::RandomBytes(3000000, 91)}, {L"small.bin", test::TextBytes(1000, 92)}};
    const GameFiles old_game = {{L"big.bin", "the old big file"}, {L"small.bin", "the old small file"}};
    ASSERT_TRUE(Publish(L"src", game));
    // Worked out by hand: both downloads at their LZ bound (3187571 + 1133), what the new files add over the old
    // ones (2999984 + 982), both old files beside their new copies (16 + 18), and 1 MiB for the state files.
    const uint64_t required = 7238280;
    struct Case {
        const char* name;
        int disk_mb;
        bool fill_during_download;  // another program takes the rest of the disk once the download runs
        std::wstring error;
    };
    const Case cases[] = {
        {"less free space than the update needs", 6, false, L"Diskte yeterli boş alan yok. Gereken: " + FormatSize(required)},
        {"disk filled up during the download", 80, true, L"Diskte yeterli boş alan yok."},
    };
    const std::string mount_point = test::UnixPath(h.game.path());
    ASSERT_FALSE(mount_point.empty());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string output;
        ASSERT_EQ(test::RunLinuxShell("mount -t tmpfs -o size=" + std::to_string(c.disk_mb) + "m tmpfs '" +
                                          mount_point + "'",
                                      &output, 10000),
                  0)
            << output;
        struct Unmount {
            std::string point;
            ~Unmount() { test::RunLinuxShell("umount -l '" + point + "'", nullptr, 10000); }
        } unmount{mount_point};
        h.NewEngine();
        SkipPauses();
        ASSERT_TRUE(test::WriteGame(h.game.path(), old_game));
        // A slow server, so the disk can be filled while the first file is on its way.
        ServeConfig({FaultUrl(L"chunk=65536;pause_ms=50", L"src")});
        h.messages.clear();
        h.engine().Start();
        if (c.fill_during_download) {
            const std::wstring part = JoinPath(h.temp_dir(), L"qn_big.bin.part");
            const ULONGLONG deadline = GetTickCount64() + 30000;
            while (!FileExists(part) && GetTickCount64() < deadline) {
                h.Pump();
                Sleep(10);
            }
            ASSERT_TRUE(FileExists(part));
            test::RunLinuxShell("dd if=/dev/zero of='" + mount_point + "/filler' bs=65536", nullptr, 30000);
        }
        ASSERT_TRUE(h.PumpUntilWorkerEnds(60000));
        // Asked before any download (and answered with cancel), the question's text follows the reason.
        EXPECT_EQ(h.Count(WM_QN_DISK_SPACE), c.fill_during_download ? 0 : 1);
        ExpectFailure(c.fill_during_download ? c.error : c.error + L"\n" + h.engine().GetDiskSpaceQuestion());
        // Byte for byte the old file or the new one, never a part of either.
        ExpectEachFileIsOneOf({&game, &old_game});
    }
}

// A disk that refuses the decoded data because it is full: the tests' small file system ($QN_SMALL_FS, a
// Linux path; the test script mounts one), filled up here but for 1 MiB; else, where the test runs as root,
// a 1 MiB tmpfs mounted on `mount_dir`. The writer meets a real full disk either way.
class FullDisk {
public:
    explicit FullDisk(const std::wstring& mount_dir) {
        wchar_t small_fs[1024] = {};
        const DWORD length = GetEnvironmentVariableW(L"QN_SMALL_FS", small_fs, 1024);
        if (length > 0 && length < 1024) {
            const std::string fs = WideToUtf8(small_fs);
            filler_ = fs + "/qn_filler_" + std::to_string(GetCurrentProcessId());
            std::string output;
            // Filling is safe only on a small file system of its own, never on the machine's disk.
            ok_ = test::RunLinuxShell("[ \"$(df -k --output=size '" + fs + "' | tail -n 1)\" -le 65536 ] && { dd "
                                      "if=/dev/zero of='" + filler_ + "' bs=65536 2>/dev/null; truncate -s -1M '" +
                                          filler_ + "'; }",
                                      &output, 30000) == 0;
            const std::wstring dir = test::WindowsPath(fs);
            ok_ = ok_ && !dir.empty();
            out_path_ = JoinPath(dir, L"qn_a.bin.out");
            problem_ = "QN_SMALL_FS=" + fs + " is not a small file system (64 MiB at most) that can be filled: " + output;
            return;
        }
        mount_point_ = test::UnixPath(mount_dir);
        ok_ = !mount_point_.empty() &&
              test::RunLinuxShell("[ \"$(id -u)\" = 0 ] && mount -t tmpfs -o size=1m tmpfs '" + mount_point_ + "'",
                                  nullptr, 10000) == 0;
        if (!ok_) mount_point_.clear();
        out_path_ = JoinPath(mount_dir, L"qn_a.bin.out");
        problem_ = "no small file system: QN_SMALL_FS is not set (the test script sets it) and no tmpfs can be "
                   "mounted without root";
    }
    ~FullDisk() {
        if (!filler_.empty()) test::RunLinuxShell("rm -f '" + filler_ + "'", nullptr, 10000);
        if (!mount_point_.empty()) test::RunLinuxShell("umount -l '" + mount_point_ + "'", nullptr, 10000);
    }
    bool ok() const { return ok_; }
    const std::wstring& out_path() const { return out_path_; }
    const std::string& problem() const { return problem_; }

private:
    bool ok_ = false;
    std::wstring out_path_;
    std::string filler_, mount_point_, problem_;
};

TEST(FinishJob, Outcomes) {
    test::TempDir work;
    const std::string content = test::RandomBytes(3000000, 111);
    const std::wstring raw = work.File(L"raw.bin");
    const std::wstring lz = work.File(L"a.lz");
    ASSERT_TRUE(test::WriteTestFile(raw, content));
    ASSERT_TRUE(test::CompressLz(raw, lz));
    test::TempDir small_disk;
    FullDisk full_disk(small_disk.path());
    // Never skipped: without a full disk the storage failure would go untested.
    ASSERT_TRUE(full_disk.ok()) << full_disk.problem();

    enum class Outcome { Done, Redownload, Failed, Cancelled };
    struct Case {
        const char* name;
        bool part_present;
        bool out_on_full_disk;
        bool cancel;
        bool is_patcher;
        Outcome outcome;
        std::wstring error;
    };
    const Case cases[] = {
        {"placed", true, false, false, false, Outcome::Done, L""},
        {"the patcher's own file goes to its .new name", true, false, false, true, Outcome::Done, L""},
        {"part file missing: fetched once more", false, false, false, false, Outcome::Redownload, L""},
        {"the disk refuses the decoded data: no second fetch", true, true, false, false, Outcome::Failed,
         L"Dosya yazılamıyor.\na.bin"},
        {"cancelled while decoding: no out file left", true, false, true, false, Outcome::Cancelled, L""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::Harness h;
        EngineCore& core = h.core();
        ASSERT_TRUE(CreateDirectories(core.temp_dir));
        DownloadJob job;
        job.path = L"a.bin";
        job.crc32 = Crc32(content.data(), content.size());
        job.size = content.size();
        job.is_patcher = c.is_patcher;
        job.url_path = "a.bin";
        job.source_url = std::make_shared<const std::wstring>(L"http://127.0.0.1/");
        // The decoded file goes to the full disk when the case asks for it; the rest stays where the engine
        // puts it.
        const std::wstring out_dir = c.out_on_full_disk ? ParentPath(full_disk.out_path()) : core.temp_dir;
        core.downloads.SetPlaces(JobPlaces{h.game.path(), core.temp_dir, out_dir, core.NewPatcherPath()});
        core.downloads.Begin({job});
        const JobInfo info = core.downloads.Job(0);
        EXPECT_EQ(info.target_path, c.is_patcher ? core.NewPatcherPath() : JoinPath(h.game.path(), L"a.bin"));
        EXPECT_EQ(info.part_path, JoinPath(core.temp_dir, L"qn_a.bin.part"));
        EXPECT_EQ(info.state_path, JoinPath(core.temp_dir, L"qn_a.bin.state"));
        EXPECT_EQ(info.out_path, c.out_on_full_disk ? full_disk.out_path() : JoinPath(core.temp_dir, L"qn_a.bin.out"));
        const std::string old_content = "the old game file";
        ASSERT_TRUE(test::WriteTestFile(JoinPath(h.game.path(), L"a.bin"), old_content));
        if (c.part_present) {
            ASSERT_TRUE(CopyFileW(lz.c_str(), info.part_path.c_str(), FALSE));
        }
        ASSERT_TRUE(test::WriteTestFile(info.state_path, "state"));
        if (c.cancel) h.engine().Cancel();
        core.FinishJob(0);

        EXPECT_FALSE(FileExists(info.out_path));
        const DownloadSnapshot after = core.downloads.Snapshot();
        EXPECT_EQ(after.error, c.error);
        switch (c.outcome) {
            case Outcome::Done: {
                EXPECT_EQ(after.jobs[0].state, JobState::Done);
                EXPECT_TRUE(test::ReadTestFile(info.target_path) == content);
                EXPECT_FALSE(FileExists(info.part_path));
                EXPECT_FALSE(FileExists(info.state_path));
                EXPECT_EQ(after.patcher_placed, c.is_patcher);
                Lock lock(core.state_lock);
                // Only game files are vouched for by the check cache.
                EXPECT_EQ(core.check_cache.count(L"a.bin"), c.is_patcher ? 0u : 1u);
                EXPECT_EQ(core.new_patcher_crc_known, c.is_patcher);
                break;
            }
            case Outcome::Redownload: {
                EXPECT_EQ(after.jobs[0].state, JobState::Queued);
                EXPECT_EQ(after.jobs[0].url.rfind(info.url + L"&r=", 0), 0u);
                ASSERT_EQ(after.queued_tasks, 1u);
                TransferTask task;
                ASSERT_EQ(core.downloads.TakeTask(0, &task), TakeResult::Task);
                EXPECT_EQ(task.segment, -1);
                EXPECT_FALSE(FileExists(info.state_path));
                break;
            }
            case Outcome::Failed:
                EXPECT_EQ(after.jobs[0].state, JobState::Failed);
                EXPECT_TRUE(after.failed);
                EXPECT_EQ(after.queued_tasks, 0u);
                break;
            case Outcome::Cancelled:
                EXPECT_EQ(after.jobs[0].state, JobState::Writing);
                EXPECT_EQ(after.queued_tasks, 0u);
                break;
        }
        // Whatever stopped the job, the game file is untouched (the patcher's copy goes elsewhere).
        if (c.outcome != Outcome::Done || c.is_patcher) {
            EXPECT_TRUE(test::ReadTestFile(JoinPath(h.game.path(), L"a.bin")) == old_content);
        }
    }
}

// A state file is trusted only while its part file is there (the text itself is tested with the format).
TEST(ResumeState, WithoutItsPartFileTheJobStartsOver) {
    test::Harness h;
    EngineCore& core = h.core();
    EXPECT_EQ(core.TempBasePath(L"dir\\a.bin"), JoinPath(h.temp_dir(), L"qn_dir#a.bin"));
    // One name per path, however '#', '%' and separators mix.
    const wchar_t* const paths[] = {L"a\\b.bin", L"a#b.bin", L"a%23b.bin", L"a\\#b", L"a#\\b", L"a##b", L"a%b", L"a%25b"};
    for (const wchar_t* p : paths) {
        EXPECT_EQ(FileNamePart(core.TempBasePath(p)).substr(0, 3), L"qn_");
        for (const wchar_t* q : paths) {
            if (p != q) {
                EXPECT_NE(core.TempBasePath(p), core.TempBasePath(q)) << WideToUtf8(p) << " " << WideToUtf8(q);
            }
        }
    }
    ASSERT_TRUE(CreateDirectories(core.temp_dir));
    const std::wstring base = core.TempBasePath(L"dir\\a.bin");
    DownloadJob job;
    job.path = L"dir\\a.bin";
    job.crc32 = 0x00ABCDEF;
    job.size = 5000;
    const std::wstring part_path = base + L".part";
    const std::wstring state_path = base + L".state";
    for (const bool part : {true, false}) {
        SCOPED_TRACE(part ? "part file present" : "part file deleted");
        DeleteFileW(part_path.c_str());
        if (part) {
            ASSERT_TRUE(test::WriteTestFile(part_path, "p"));
        }
        ASSERT_TRUE(test::WriteTestFile(state_path, "QNS1 00abcdef 5000 2049 1024 101"));
        core.downloads.Begin({job});
        test::LogCapture log;
        core.QueueJobs();
        TransferTask task;
        ASSERT_EQ(core.downloads.TakeTask(0, &task), TakeResult::Task);
        EXPECT_EQ(task.segment, part ? 1 : -1);
        EXPECT_EQ(log.Contains("Kaldigi yerden devam: dir\\a.bin (2/3 parca)"), part);
        EXPECT_EQ(FileExists(state_path), part);
    }
}

TEST(DownloadTexts, WriteErrors) {
    LocaleTable locale;
    locale.LoadDefaults();
    EXPECT_EQ(WriteErrorText(locale, ERROR_DISK_FULL), L"Diskte yeterli boş alan yok.");
    EXPECT_EQ(WriteErrorText(locale, ERROR_HANDLE_DISK_FULL), L"Diskte yeterli boş alan yok.");
    EXPECT_EQ(WriteErrorText(locale, ERROR_ACCESS_DENIED), L"Dosya yazılamıyor. " + Win32ErrorText(ERROR_ACCESS_DENIED));
    // A skin text without a full stop is used whole.
    ASSERT_TRUE(locale.LoadXml("<strings><string key='QN_DISK_FULL'>Disk dolu</string></strings>", nullptr));
    EXPECT_EQ(WriteErrorText(locale, ERROR_DISK_FULL), L"Disk dolu.");
}

}  // namespace
}  // namespace qn
