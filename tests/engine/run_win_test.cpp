// Whole update runs against real loopback servers: configuration, notice, file lists, write test, check.
#include <gtest/gtest.h>

#include "base/handles.h"
#include "log_capture.h"
#include "net/http.h"
#include "server_test.h"

namespace qn {
namespace {

// The CRC-32 of the nine ASCII digits "123456789"; the lists below write it as cbf43926 with size
// 9 for a.bin.
constexpr uint32_t kCrc123456789 = 0xCBF43926;
// The CRC-32 of "abc"; the lists write it as 352441c2 with size 3.
constexpr uint32_t kCrcAbc = 0x352441C2;

// First line of every failure text for a configuration that could not be fetched; each case below
// appends a newline and the cause.
const wchar_t kConfigError[] = L"Konfigürasyon uzaktan açılamadı";
// First line of a file-list failure; when a source other than the only one fails, " (kaynak N)"
// sits between it and the newline, as the two-source cases show.
const wchar_t kListError[] = L"Sunucu ile bağlantı kesildi / arızalı.";

class RunTest : public test::ServerTest {
public:
    // Two current files and a one-source configuration listing them.
    void UpToDateFolder() {
        // The game files must match the list entries in both CRC and size for the check to find
        // nothing to update.
        ASSERT_TRUE(PutGameFile(L"a.bin", "123456789"));
        ASSERT_TRUE(PutGameFile(L"sub\\b.bin", "abc"));
        // The list mixes in CRLF endings, a comment line and a forward slash in sub/b.bin, while
        // the game file was placed as sub\b.bin; all of these must still count as the same file.
        Serve(L"src\\crclist", "# list\r\ncbf43926 9 a.bin\r\n352441c2 3 sub/b.bin\r\n");
        // One source address only, so this run reads exactly one file list.
        ServeConfig({Url(L"src")});
    }
    // The end state every run that fetches nothing must reach: done result 1, Finished phase, full
    // progress, the up-to-date text and no error.
    void ExpectUpToDate() {
        EXPECT_EQ(h.DoneResult(), 1);
        const EngineStatus s = h.engine().GetStatus();
        EXPECT_EQ(s.phase, EnginePhase::Finished);
        EXPECT_EQ(s.phase_text, L"Güncelleme tamamlandı!");
        EXPECT_EQ(s.detail_text, L"Oyun güncel.");
        EXPECT_EQ(s.total_progress, 1.0f);
        EXPECT_TRUE(s.error_text.empty());
    }
};

TEST_F(RunTest, UpToDateFolderSavesTheCache) {
    test::LogCapture log;
    UpToDateFolder();
    ASSERT_TRUE(h.Run());
    ExpectUpToDate();
    // Two files checked, none to update, 0 bytes to fetch.
    EXPECT_TRUE(log.Contains("Kontrol: 2 dosyadan 0 tanesi guncellenecek (0 B)"));
    EXPECT_TRUE(log.Contains("Tamamlandi."));
    // The run path and the cache's "#run game.exe" header line name the same program.
    EXPECT_EQ(h.engine().GetRunPath(), L"game.exe");
    EXPECT_TRUE(h.engine().GetConfig().loaded);
    // Quenlor.wtest is the write test's probe file (see UnwritableGameFolder); a successful run
    // must not leave it in the game folder.
    EXPECT_FALSE(FileExists(JoinPath(h.game.path(), L"Quenlor.wtest")));
    const std::string cache = test::ReadTestFile(h.core().CheckCachePath());
    // rfind(..., 0) == 0 is a starts-with test: the cache opens with the QNC1 header and then the
    // run line.
    EXPECT_EQ(cache.rfind("QNC1\r\n#run game.exe\r\n", 0), 0u) << cache;
    // Each cache line ends in CRC and path, and the path is stored with a backslash even though
    // the list gave sub/b.bin.
    EXPECT_NE(cache.find(" cbf43926 a.bin\r\n"), std::string::npos) << cache;
    EXPECT_NE(cache.find(" 352441c2 sub\\b.bin\r\n"), std::string::npos) << cache;
}

TEST_F(RunTest, CacheSurvivesARestartAndSparesTheReads) {
    UpToDateFolder();
    ASSERT_TRUE(h.Run());
    ExpectUpToDate();
    // A fresh engine over the same folders and cache, as after a restart of the patcher.
    h.NewEngine();
    // Held without sharing, a.bin cannot be read; only the cache can vouch for it.
    UniqueHandle holder(CreateFileW(JoinPath(h.game.path(), L"a.bin").c_str(), GENERIC_READ, 0, nullptr,
                                    OPEN_EXISTING, 0, nullptr));
    // The handle stays open until the end of the test, so a.bin stays unreadable for the whole
    // second run.
    ASSERT_TRUE(holder);
    test::LogCapture log;
    ASSERT_TRUE(h.Run());
    ExpectUpToDate();
    // Nothing to update although a.bin could not be read: its state came from the cache written by
    // the first run.
    EXPECT_TRUE(log.Contains("Kontrol: 2 dosyadan 0 tanesi guncellenecek (0 B)"));
}

TEST_F(RunTest, ForeignCacheIsIgnored) {
    UpToDateFolder();
    ASSERT_TRUE(h.Run());
    // Same lines, another header, and a claim that a.bin is something else: believed, it would be fetched.
    std::string cache = test::ReadTestFile(h.core().CheckCachePath());
    // The first CRC in the cache is a.bin's, the only cache line carrying cbf43926.
    const size_t at = cache.find("cbf43926");
    ASSERT_NE(at, std::string::npos);
    // Overwrites the 8 hex digits, so the cache now claims a.bin no longer matches its list entry.
    cache.replace(at, 8, "00000001");
    // substr(4) drops the four-character QNC1 header, so QNC9 takes its place and the rest stays
    // byte for byte.
    ASSERT_TRUE(test::WriteTestFile(h.core().CheckCachePath(), "QNC9" + cache.substr(4)));
    h.NewEngine();
    ASSERT_TRUE(h.Run());
    // Up to date means the altered cache was not believed and a.bin was checked from its own data.
    ExpectUpToDate();
    // The run wrote a cache with the expected header again.
    EXPECT_EQ(test::ReadTestFile(h.core().CheckCachePath()).substr(0, 4), "QNC1");
}

TEST_F(RunTest, ConfigurationFolderIsTheFallbackSource) {
    ASSERT_TRUE(PutGameFile(L"a.bin", "123456789"));
    // The list sits at the server root rather than under a source folder.
    Serve(L"crclist", "cbf43926 9 a.bin\n");
    // A configuration that names no source; Serve's returned address becomes the configuration
    // path.
    h.Settings().remote_config_path = Serve(L"cfg.xml", "<rilvane_config/>");
    ASSERT_TRUE(h.Run());
    ExpectUpToDate();
    // With no sources configured, the only source is Url(L""), the folder the configuration was
    // served from.
    EXPECT_EQ(h.engine().GetConfig().sources, std::vector<std::wstring>{Url(L"")});
}

TEST_F(RunTest, MissingAndChangedFilesAreDownloaded) {
    test::LogCapture log;
    const test::GameFiles served = {{L"a.bin", "123456789"}, {L"b.bin", "abc"}, {L"c.bin", "123456789"}};
    ASSERT_TRUE(Publish(L"src", served));
    // a.bin is already current, b.bin is missing, and c.bin (below) differs only in its last
    // digit, so with an equal size only its CRC shows the change.
    ASSERT_TRUE(PutGameFile(L"a.bin", "123456789"));
    ASSERT_TRUE(PutGameFile(L"c.bin", "123456780"));
    ServeConfig({Url(L"src")});
    ASSERT_TRUE(h.Run());
    // 12 B is b.bin's 3 bytes plus c.bin's 9.
    EXPECT_TRUE(log.Contains("Kontrol: 3 dosyadan 2 tanesi guncellenecek (12 B)"));
    EXPECT_TRUE(log.Contains("Guncellendi: b.bin (3 B)"));
    EXPECT_TRUE(log.Contains("Guncellendi: c.bin (9 B)"));
    EXPECT_FALSE(log.Contains("Guncellendi: a.bin (9 B)"));
    ExpectFinished();
    ExpectGame(served);
    EXPECT_EQ(h.engine().GetStatus().detail_text, L"");  // something was updated: not the up-to-date text
    // The cache knows the placed files, so the next run reads none of them.
    const std::string cache = test::ReadTestFile(h.core().CheckCachePath());
    // Files placed by this run get cache lines just like files found current.
    EXPECT_NE(cache.find(" 352441c2 b.bin"), std::string::npos) << cache;
    EXPECT_NE(cache.find(" cbf43926 c.bin"), std::string::npos) << cache;
}

TEST_F(RunTest, LaterSourceWinsForTheSamePath) {
    test::LogCapture log;
    ASSERT_TRUE(PutGameFile(L"a.bin", "123456789"));
    ASSERT_TRUE(PutGameFile(L"b.bin", "abc"));
    // The first source has an outdated a.bin; the second names it in other letters with the current data.
    Serve(L"one\\crclist", "11111111 4 A.BIN\n352441c2 3 b.bin\n");
    Serve(L"two\\crclist", "cbf43926 9 a.bin\n");
    ServeConfig({Url(L"one"), Url(L"two")});
    ASSERT_TRUE(h.Run());
    ExpectUpToDate();
    // Per-source counts are logged before the lists are merged.
    EXPECT_TRUE(log.Contains("Kaynak 1: 2 dosya"));
    EXPECT_TRUE(log.Contains("Kaynak 2: 1 dosya"));
    // After the merge there are two distinct files, not three.
    EXPECT_TRUE(log.Contains("Kontrol: 2 dosyadan 0 tanesi guncellenecek (0 B)"));
}

TEST_F(RunTest, FailureTexts) {
    struct Case {
        const char* name;
        std::function<void(RunTest*)> setup;
        std::wstring text;
        const char* id;  // the fault server's record of the failing URL, which must show one attempt
    };
    // The cause appended for any 404 answer.
    const std::wstring http404 = L"HTTP 404 (dosya sunucuda yok)";
    const Case cases[] = {
        {"no configuration address", [](RunTest* t) { t->h.Settings().remote_config_path.clear(); },
         std::wstring(kConfigError) + L"\n(url.xml: remoteConfigPath boş)", nullptr},
        {"configuration missing: one attempt only",
         [](RunTest* t) { t->h.Settings().remote_config_path = t->FaultUrl(L"status=404;id=cfg404", L"cfg.xml"); },
         std::wstring(kConfigError) + L"\n" + http404, "cfg404"},
        {"configuration forbidden: one attempt only",
         [](RunTest* t) { t->h.Settings().remote_config_path = t->FaultUrl(L"status=403;id=cfg403", L"cfg.xml"); },
         std::wstring(kConfigError) + L"\nHTTP 403 (erişim reddedildi)", "cfg403"},
        {"configuration unusable", [](RunTest* t) { t->h.Settings().remote_config_path = t->Serve(L"bad.xml", "hello"); },
         L"Sunucu yapılandırması geçersiz.\nvarkelrilvane.config.xml beklenen biçimde değil.", nullptr},
        {"file list missing, one source", [](RunTest* t) { t->ServeConfig({t->Url(L"none")}); },
         std::wstring(kListError) + L"\n" + http404, nullptr},
        {"file list missing in the second source",
         [](RunTest* t) {
             // The first source is fine; the second, "none", is never served, so the failure names
             // source 2.
             t->Serve(L"one\\crclist", "cbf43926 9 a.bin\n");
             t->ServeConfig({t->Url(L"one"), t->Url(L"none")});
         },
         std::wstring(kListError) + L" (kaynak 2)\n" + http404, nullptr},
        {"file list is an error page",
         [](RunTest* t) {
             // An HTML page served in place of the list gets its own cause text, not a parse
             // failure.
             t->Serve(L"src\\crclist", "<!DOCTYPE html><html><body>Not here</body></html>");
             t->ServeConfig({t->Url(L"src")});
         },
         std::wstring(kListError) + L"\ncrclist yerine HTML sayfası geldi (dosya yolu yanlış olabilir).", nullptr},
        {"first of two file lists unreadable",
         [](RunTest* t) {
             // The bad line in source 1 fails the run even though source 2 is valid, and the text
             // counts the invalid lines.
             t->Serve(L"one\\crclist", "nonsense\n");
             t->Serve(L"two\\crclist", "cbf43926 9 a.bin\n");
             t->ServeConfig({t->Url(L"one"), t->Url(L"two")});
         },
         std::wstring(kListError) + L" (kaynak 1)\ncrclist okunamadı (1 geçersiz satır).", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new engine per case, so state from one case cannot leak into the next.
        h.NewEngine();
        test::LogCapture log;
        c.setup(this);
        ASSERT_TRUE(h.Run());
        ExpectFailure(c.text);
        // Only the first line of the expected text, converted to UTF-8, is logged after "HATA: ".
        EXPECT_TRUE(log.Contains("HATA: " + WideToUtf8(c.text.substr(0, c.text.find(L'\n')))));
        if (c.id) {
            // A 403 or 404 is not retried; compare the three requests a 500 gets in
            // ServerErrorsAreRetriedWithGrowingPauses.
            EXPECT_EQ(servers.RequestHeads(c.id).size(), 1u);
        }
    }
}

// The list's size bound (room for 200,000 files with long paths): a list of exactly the bound is read, one byte
// more is refused with a clear text. The bodies are one real line and comment lines of a long line's size.
TEST_F(RunTest, ListSizeBoundHoldsALargeGameAndRefusesMore) {
    struct Case {
        const char* name;
        uint64_t bytes;
        bool accepted;
    };
    const Case cases[] = {
        {"the bound", kFileListLimitBytes, true},
        {"one byte past the bound", kFileListLimitBytes + 1, false},
    };
    ASSERT_TRUE(PutGameFile(L"a.bin", "123456789"));
    // Each padding line is exactly kFileListMaxLineBytes long: "#", kFileListMaxLineBytes - 2 x's
    // and a newline.
    const std::string padding = "#" + std::string(kFileListMaxLineBytes - 2, 'x') + "\n";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string body = "cbf43926 9 a.bin\n";
        body.reserve(static_cast<size_t>(c.bytes));
        while (body.size() + padding.size() <= c.bytes) body += padding;
        // Any remainder becomes a last comment line without a newline, "#" plus the missing bytes
        // minus one; for example 10 bytes short gives "#" and 9 x's.
        if (body.size() < c.bytes) body += "#" + std::string(static_cast<size_t>(c.bytes - body.size() - 1), 'x');
        ASSERT_EQ(body.size(), c.bytes);
        Serve(L"src\\crclist", body);
        ServeConfig({Url(L"src")});
        h.NewEngine();
        // Run returning true only means the run ended; success or failure is judged below.
        ASSERT_TRUE(h.Run());
        if (c.accepted) {
            ExpectUpToDate();
        } else {
            ExpectFailure(std::wstring(kListError) + L"\nYanıt çok büyük");
        }
    }
}

TEST_F(RunTest, UnwritableGameFolder) {
    // A folder in the way of the probe file gives the access-denied answer of a protected folder.
    UpToDateFolder();
    // A directory named like the probe file makes creating the probe fail with access denied.
    ASSERT_TRUE(CreateDirectories(JoinPath(h.game.path(), L"Quenlor.wtest")));
    const std::wstring denied =
        L"Oyun klasörüne yönetici olarak da yazılamıyor.\nKlasör salt okunur olabilir ya da Windows Güvenliği'ndeki "
        L"\"Denetimli klasör erişimi\" bu klasörü engelliyor olabilir.";
    {
        test::LogCapture log;
        // Already elevated: there is nobody to ask, so the run fails without the elevation
        // question.
        h.is_elevated = [] { return true; };
        ASSERT_TRUE(h.Run());
        ExpectFailure(denied);
        EXPECT_EQ(h.Count(WM_QN_ASK_ELEVATION), 0);
        // The log carries the Windows error code, 5, and the game folder's path.
        EXPECT_TRUE(log.Contains("Oyun klasorune yonetici olarak da yazilamiyor (5): " + WideToUtf8(h.game.path())));
    }
    h.NewEngine();
    // Not elevated: the same failure asks for elevation once and shows the shorter text.
    h.is_elevated = [] { return false; };
    ASSERT_TRUE(h.Run());
    ExpectFailure(L"Yamayı yönetici olarak çalıştır.");
    ASSERT_EQ(h.Count(WM_QN_ASK_ELEVATION), 1);
    EXPECT_EQ(h.messages.front().first, static_cast<UINT>(WM_QN_ASK_ELEVATION));  // asked before the run ended
}

TEST_F(RunTest, ServerErrorsAreRetriedWithGrowingPauses) {
    test::LogCapture log;
    // A 500 from the fault server, recorded under the id cfg500.
    h.Settings().remote_config_path = FaultUrl(L"status=500;id=cfg500", L"cfg.xml");
    ASSERT_TRUE(h.Run());
    ExpectFailure(std::wstring(kConfigError) + L"\nHTTP 500");
    // Server errors are tried three times in all, unlike 403 and 404.
    EXPECT_EQ(servers.RequestHeads("cfg500").size(), 3u);
    // The times of the three failures and of the final report, from the log's own clock.
    std::vector<long> times;
    // Keeps the log times of each failed download and of the final report.
    for (const auto& line : log.Timed())
        if (line.second.rfind("Indirilemedi (", 0) == 0 || line.second.rfind("HATA: ", 0) == 0)
            times.push_back(line.first);
    // Three failures plus the one report.
    ASSERT_EQ(times.size(), 4u);
    // The gaps double: 1 s after the first failure, 2 s after the second, and 4 s before the final
    // report.
    const long pauses[] = {1000, 2000, 4000};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_GE(times[i + 1] - times[i], pauses[i] - 20);  // the clock ticks in steps of up to 16 ms
        // The upper bound leaves room for the request itself and for scheduling.
        EXPECT_LT(times[i + 1] - times[i], pauses[i] + 1500);
    }
}

TEST_F(RunTest, CancelDuringRetryPausesEndsSilently) {
    const std::wstring cases[] = {L"config", L"list"};
    for (const std::wstring& where : cases) {
        SCOPED_TRACE(WideToUtf8(where));
        h.NewEngine();
        if (where == L"config") {
            // No id is needed here: only the pauses are observed.
            h.Settings().remote_config_path = FaultUrl(L"status=500", L"cfg.xml");
        } else {
            ServeConfig({FaultUrl(L"status=500", L"src")});
        }
        std::vector<uint32_t> pauses;
        // Each pause's length is recorded; cancelling inside the hook and returning true skips the
        // real wait, as CancelInterruptsARealPause relies on.
        h.pause_hook = [&](uint32_t ms) {
            pauses.push_back(ms);
            h.engine().Cancel();
            return true;
        };
        ASSERT_TRUE(h.Run());
        // A single 1000 ms pause: the cancel made during it stops all further attempts.
        EXPECT_EQ(pauses, std::vector<uint32_t>{1000});
        // A cancelled run posts no done message and does not end in the Failed phase.
        EXPECT_EQ(h.Count(WM_QN_DONE), 0);
        EXPECT_NE(h.engine().GetStatus().phase, EnginePhase::Failed);
    }
}

TEST_F(RunTest, CancelInterruptsARealPause) {
    h.Settings().remote_config_path = FaultUrl(L"status=500", L"cfg.xml");
    // Set by the hook just before the second pause really starts waiting.
    Event pausing;
    int pauses = 0;
    h.pause_hook = [&](uint32_t ms) {
        if (++pauses == 1) return true;  // skip the first pause; the second, of 2 s, runs for real
        pausing.Set();
        return false;
    };
    // Start instead of Run, so the test can cancel while the worker waits.
    h.engine().Start();
    // Waits up to 20 s for the worker to reach the real pause.
    ASSERT_TRUE(pausing.Wait(20000));
    const ULONGLONG cancelled_at = GetTickCount64();
    h.engine().Cancel();
    ASSERT_TRUE(h.PumpUntilWorkerEnds(20000));
    EXPECT_LT(GetTickCount64() - cancelled_at, 1500u);  // the pause did not run out
    // Two pauses and no third: after the cancel there is no further attempt.
    EXPECT_EQ(pauses, 2);
    EXPECT_EQ(h.Count(WM_QN_DONE), 0);
}

TEST_F(RunTest, NoticeIsShownOnceWhenAccepted) {
    test::LogCapture log;
    UpToDateFolder();
    // Notice attributes added to the configuration's root element.
    ServeConfig({Url(L"src")}, " notice_url='http://127.0.0.1/n.html' notice_ver='2'");
    ASSERT_TRUE(h.Run());
    EXPECT_EQ(h.Count(WM_QN_NOTICE), 1);
    ExpectUpToDate();
    // Shown because version 2 is above the 0 remembered when there is no local configuration yet.
    EXPECT_TRUE(log.Contains("Duyuru gosteriliyor (surum 2 > 0)"));
    // An accepted notice stores its version in the local configuration file.
    EXPECT_EQ(test::ReadTestFile(h.core().LocalConfigPath()), "<rilvane_config notice_ver='2'/>");
    // The second run finds the stored version equal to the served one, so no notice is posted.
    ASSERT_TRUE(h.Run());
    EXPECT_EQ(h.Count(WM_QN_NOTICE), 0);
    ExpectUpToDate();
}

TEST_F(RunTest, NoticeRefusedClosesTheWindow) {
    test::LogCapture log;
    UpToDateFolder();
    ServeConfig({Url(L"src")}, " notice_url='http://127.0.0.1/n.html' notice_ver='1'");
    h.notice_reply = test::Harness::NoticeReply::Refuse;
    ASSERT_TRUE(h.Run());
    // Exactly the question and then WM_CLOSE; no done message follows.
    ASSERT_EQ(h.messages.size(), 2u);
    EXPECT_EQ(h.messages[0].first, static_cast<UINT>(WM_QN_NOTICE));
    EXPECT_EQ(h.messages[1].first, static_cast<UINT>(WM_CLOSE));
    EXPECT_TRUE(log.Contains("Duyuru reddedildi."));
    // Nothing is stored, so the notice will be asked again next time.
    EXPECT_FALSE(FileExists(h.core().LocalConfigPath()));
    const EngineStatus s = h.engine().GetStatus();
    // The run stops in the configuration phase, with no error text.
    EXPECT_EQ(s.phase, EnginePhase::LoadingConfig);
    EXPECT_TRUE(s.error_text.empty());
}

TEST_F(RunTest, ClosingTheWindowDuringTheNotice) {
    test::LogCapture log;
    UpToDateFolder();
    ServeConfig({Url(L"src")}, " notice_url='http://127.0.0.1/n.html' notice_ver='1'");
    h.notice_reply = test::Harness::NoticeReply::CloseWindow;
    ASSERT_TRUE(h.Run());
    ASSERT_EQ(h.messages.size(), 1u);  // the question, and nothing after it
    EXPECT_EQ(h.messages[0].first, static_cast<UINT>(WM_QN_NOTICE));
    // Closing the window is not logged as a refusal.
    EXPECT_FALSE(log.Contains("Duyuru reddedildi."));
    EXPECT_FALSE(FileExists(h.core().LocalConfigPath()));
}

TEST_F(RunTest, AQuestionThatCannotReachTheWindowCountsAsShownAndAccepted) {
    // As for a notice dialog that could not be created: the update goes on and remembers the notice.
    UpToDateFolder();
    ServeConfig({Url(L"src")}, " notice_url='http://127.0.0.1/n.html' notice_ver='3'");
    // A message-only STATIC window destroyed at once, so its handle no longer reaches any window.
    const HWND gone = CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
    ASSERT_NE(gone, nullptr);
    DestroyWindow(gone);
    // The engine is built directly with that dead handle instead of going through Run.
    UpdateEngine engine(h.CurrentSettings(), gone, h.seams);
    engine.Start();
    // With no window to report the end, the worker's own handle is waited on, for up to 60 s.
    ASSERT_EQ(WaitForSingleObject(EngineInternals::Worker(engine), 60000), static_cast<DWORD>(WAIT_OBJECT_0));
    EXPECT_EQ(engine.GetStatus().phase, EnginePhase::Finished);
    // The notice counts as accepted: version 3 is stored.
    EXPECT_EQ(test::ReadTestFile(EngineInternals::Core(engine).LocalConfigPath()), "<rilvane_config notice_ver='3'/>");
}

TEST_F(RunTest, NoNoticeWithoutAddressOrWhenSeen) {
    UpToDateFolder();
    // A version without a notice_url shows nothing.
    ServeConfig({Url(L"src")}, " notice_ver='9'");
    ASSERT_TRUE(h.Run());
    EXPECT_EQ(h.Count(WM_QN_NOTICE), 0);
    ExpectUpToDate();
    // The stored version 4 equals the served one, so even with an address the notice is not shown.
    h.core().WriteNoticeVersion(4);
    ServeConfig({Url(L"src")}, " notice_url='http://127.0.0.1/n.html' notice_ver='4'");
    ASSERT_TRUE(h.Run());
    EXPECT_EQ(h.Count(WM_QN_NOTICE), 0);
    ExpectUpToDate();
}

}  // namespace
}  // namespace qn
