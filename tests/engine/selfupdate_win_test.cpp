// The patcher's own update, with a copy of a small test program as "the patcher" so that the restarted
// process is harmless and records how it was started; and the cleanup of the engine's temporary files.
#include <gtest/gtest.h>

#include "base/crc32.h"
#include "base/format.h"
#include "log_capture.h"
#include "patcher_test.h"

namespace qn {
namespace {

TEST_F(SelfUpdateTest, ConfiguredPatcherIsCheckedSwappedAndStarted) {
    struct Case {
        const char* name;
        std::wstring served;  // name on the server
        std::wstring address; // as the configuration gives it
        bool lz;
    };
    const Case cases[] = {
        {"plain executable", L"patch\\Quenlor.exe", L"patch/Quenlor.exe", false},
        {"LZ image, address with a query", L"patch\\Quenlor.exe.LZ", L"patch/Quenlor.exe.LZ?x=1", true},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (n > 0) {
            ASSERT_TRUE(test::WriteTestFile(exe, old_exe));
            DeleteFileW(started_record.c_str());
            ResetEvent(started.get());
            NewEngine();
        }
        const std::string id = "self" + std::to_string(++n);
        if (c.lz) {
            const std::wstring raw = records.File(L"new.exe");
            ASSERT_TRUE(test::WriteTestFile(raw, new_exe));
            ASSERT_TRUE(test::CompressLz(raw, WwwPath(c.served)));
        } else {
            Serve(c.served, new_exe);
        }
        ServeCurrentGame(Attributes(FaultUrl(L"id=" + Utf8ToWide(id), c.address), new_crc));
        test::LogCapture log;
        ASSERT_TRUE(h.Run());
        ExpectRestarted();
        EXPECT_TRUE(test::ReadTestFile(JoinPath(h.temp_dir(), L"Quenlor.exe.old")) == old_exe);
        EXPECT_FALSE(FileExists(h.core().NewPatcherPath()));
        EXPECT_TRUE(log.Contains("Patcher guncellemesi var: " + FormatHex32(Crc32(old_exe.data(), old_exe.size())) +
                                 " -> " + FormatHex32(new_crc)));
        EXPECT_TRUE(log.Contains("Patcher guncellendi, yeni surum baslatildi."));
        // Every version has its own address.
        const std::vector<std::string> heads = servers.RequestHeads(id);
        ASSERT_EQ(heads.size(), 1u);
        EXPECT_NE(heads[0].find("v=" + FormatHex32(new_crc) + " HTTP/1.1"), std::string::npos) << heads[0];
    }
}

TEST_F(SelfUpdateTest, ImagesThatDoNotMatchAreNeverRun) {
    const std::string old_crc = FormatHex32(Crc32(old_exe.data(), old_exe.size()));
    Serve(L"patch\\Quenlor.exe", new_exe);
    Serve(L"patch\\broken.exe.lz", std::string("\x10\x00\x00\x00\x11", 5));
    struct Case {
        const char* name;
        std::string attributes;
        const char* log_line;  // nullptr: the patcher is not even fetched
    };
    const Case cases[] = {
        {"another CRC than configured", Attributes(Url(L"patch/Quenlor.exe"), new_crc ^ 1),
         "Patcher CRC uyusmadi, guncelleme atlandi."},
        {"LZ image that cannot be decoded", Attributes(Url(L"patch/broken.exe.lz"), new_crc),
         "Patcher .lz cozulemedi: LZ verisi erken bitti (bozuk ya da eksik dosya)."},
        {"not on the server", Attributes(Url(L"patch/none.exe"), new_crc),
         "Patcher indirilemedi: HTTP 404 (dosya sunucuda yok)"},
        {"already the configured version", " qn_patcher_url='" + WideToUtf8(FaultUrl(L"id=same", L"x.exe")) +
                                               "' qn_patcher_crc32='" + old_crc + "'",
         nullptr},
        {"unparsable CRC", " qn_patcher_url='" + WideToUtf8(FaultUrl(L"id=nocrc", L"x.exe")) +
                               "' qn_patcher_crc32='xyz'",
         nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NewEngine();
        ServeCurrentGame(c.attributes);
        test::LogCapture log;
        ASSERT_TRUE(h.Run());
        EXPECT_EQ(h.DoneResult(), 1);  // the run goes on with the old patcher
        EXPECT_EQ(h.engine().GetStatus().phase, EnginePhase::Finished);
        ExpectNotRestarted();
        EXPECT_FALSE(FileExists(h.core().NewPatcherPath()));
        if (c.log_line) {
            EXPECT_TRUE(log.Contains(c.log_line));
        } else {
            for (const std::string& m : log.Messages()) EXPECT_EQ(m.find("Patcher"), std::string::npos) << m;
        }
    }
    EXPECT_TRUE(servers.RequestHeads("same").empty());
    EXPECT_TRUE(servers.RequestHeads("nocrc").empty());
}

TEST_F(SelfUpdateTest, PatcherFromTheFileListStartsOnlyAfterItsCheck) {
    const test::GameFiles game = {{L"Quenlor.exe", new_exe}, {L"data.bin", test::TextBytes(5000, 81)}};
    ASSERT_TRUE(Publish(L"src", game));
    ServeConfig({Url(L"src")});
    test::LogCapture log;
    ASSERT_TRUE(h.Run());
    ExpectRestarted();
    ExpectGame({{L"data.bin", game.at(L"data.bin")}});
    EXPECT_TRUE(log.Contains("Kontrol: 1 dosyadan 1 tanesi guncellenecek (4,9 KB) + patcher"));
    EXPECT_TRUE(log.Contains("Guncellendi: Quenlor.exe (" + WideToUtf8(FormatSize(new_exe.size())) + ")"));
    // The patcher's own file is not a game file: the check cache does not vouch for it.
    EXPECT_EQ(ToLowerAscii(test::ReadTestFile(h.core().CheckCachePath())).find("quenlor.exe"), std::string::npos);

    // A list entry whose data does not match is fetched twice and then fails the run; nothing is started.
    ASSERT_TRUE(test::WriteTestFile(exe, old_exe));
    DeleteFileW(started_record.c_str());
    ResetEvent(started.get());
    NewEngine();
    const std::string list = test::ReadTestFile(WwwPath(L"src\\crclist"));
    Serve(L"bad\\crclist", list);
    Serve(L"bad\\data.bin.lz", test::ReadTestFile(WwwPath(L"src\\data.bin.lz")));
    Serve(L"bad\\Quenlor.exe.lz", test::ReadTestFile(WwwPath(L"src\\data.bin.lz")));
    ServeConfig({Url(L"bad")});
    ASSERT_TRUE(h.Run());
    // The other file's stream declares its own size: refused at its first bytes.
    ExpectFailure(L"Dosyanın indirilmesi başarısız oldu.\nQuenlor.exe: dosya boyutu farklı");
    ExpectNotRestarted();
    EXPECT_FALSE(FileExists(h.core().NewPatcherPath()));
}

TEST_F(SelfUpdateTest, PatcherDescribedTwiceIsSwappedOnceTheConfigurationWins) {
    // The configuration names one new patcher, the file list another (an operator's mistake). Each would take
    // its turn at every start, and the player would never reach START.
    Serve(L"patch\\Quenlor.exe", new_exe);
    const std::string listed_exe = new_exe + ", another build";
    const test::GameFiles game = {{L"Quenlor.exe", listed_exe}, {L"data.bin", test::TextBytes(3000, 5)}};
    ASSERT_TRUE(Publish(L"src", game));
    ServeConfig({Url(L"src")}, Attributes(Url(L"patch/Quenlor.exe"), new_crc));
    ASSERT_TRUE(h.Run());
    ExpectRestarted();

    // The next start, as the new patcher: the list's entry for it is skipped, the game is updated.
    DeleteFileW(started_record.c_str());
    ResetEvent(started.get());
    NewEngine();
    test::LogCapture log;
    ASSERT_TRUE(h.Run());
    ExpectFinished();
    EXPECT_TRUE(log.Contains("Uyari: listedeki Quenlor.exe (" +
                             FormatHex32(Crc32(listed_exe.data(), listed_exe.size())) +
                             ") yapilandirmadaki patcherla (" + FormatHex32(new_crc) + ") uyusmuyor; liste girdisi atlandi"));
    ExpectGame({{L"data.bin", game.at(L"data.bin")}});
    h.Pump();
    EXPECT_EQ(h.Count(WM_QN_EXIT), 0);
    EXPECT_TRUE(test::ReadTestFile(exe) == new_exe);
    EXPECT_FALSE(FileExists(started_record));
}

TEST_F(SelfUpdateTest, ARunStartedByASelfUpdateNeverSwapsAgain) {
    const uint32_t old_crc = Crc32(old_exe.data(), old_exe.size());
    Serve(L"patch\\Quenlor.exe", new_exe);
    ASSERT_TRUE(Publish(L"listed", {{L"Quenlor.exe", new_exe}, {L"a.bin", "123456789"}}));
    struct Case {
        const char* name;
        std::wstring source;
        std::string attributes;
        std::string warning;
    };
    const Case cases[] = {
        {"the configuration names another patcher", Url(L"src"),
         " qn_patcher_url='" + WideToUtf8(FaultUrl(L"id=again", L"patch/Quenlor.exe")) + "' qn_patcher_crc32='" +
             FormatHex32(new_crc) + "'",
         "Uyari: patcher bu calismada zaten guncellendi; yeniden degistirilmeyecek (" + FormatHex32(old_crc) + " -> " +
             FormatHex32(new_crc) + ")"},
        {"the list names another patcher", Url(L"listed"), "",
         "Uyari: patcher bu calismada zaten guncellendi; listedeki Quenlor.exe (" + FormatHex32(new_crc) +
             ") yeniden kurulmayacak"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NewEngine();
        h.Settings().started_after_update = true;  // what "--qn-updated" on the command line sets
        ASSERT_TRUE(PutGameFile(L"a.bin", "123456789"));
        Serve(L"src\\crclist", "cbf43926 9 a.bin\n");
        ServeConfig({c.source}, c.attributes);
        test::LogCapture log;
        ASSERT_TRUE(h.Run());
        ExpectFinished();
        EXPECT_TRUE(log.Contains(c.warning));
        ExpectNotRestarted();
        EXPECT_FALSE(FileExists(h.core().NewPatcherPath()));
    }
    EXPECT_TRUE(servers.RequestHeads("again").empty());
}

TEST_F(SelfUpdateTest, SwapFailuresKeepARunnablePatcher) {
    const std::wstring fresh = h.core().NewPatcherPath();
    ASSERT_TRUE(CreateDirectories(h.temp_dir()));
    auto verified = [&](uint32_t crc) {
        Lock lock(h.core().state_lock);
        h.core().new_patcher_crc = crc;
        h.core().new_patcher_crc_known = true;
    };

    {
        SCOPED_TRACE("the file changed after it was checked");
        test::LogCapture log;
        ASSERT_TRUE(test::WriteTestFile(fresh, new_exe + "tampered"));
        verified(new_crc);
        EXPECT_FALSE(h.core().ReplaceSelfAndRestart());
        ExpectNotRestarted();
        EXPECT_FALSE(FileExists(fresh));
        EXPECT_TRUE(log.Contains("Kendini guncelleme: yeni exe dogrulanamadi, silindi: " + WideToUtf8(fresh)));
    }
    {
        SCOPED_TRACE("nothing was checked in this run");
        NewEngine();
        ASSERT_TRUE(test::WriteTestFile(fresh, new_exe));
        EXPECT_FALSE(h.core().ReplaceSelfAndRestart());
        ExpectNotRestarted();
    }
    {
        SCOPED_TRACE("the new file is held by another program");
        test::LogCapture log;
        ASSERT_TRUE(test::WriteTestFile(fresh, new_exe));
        verified(new_crc);
        // Opened without delete sharing: the swap needs it held by nobody else (it renames the very handle it
        // verified), so nothing is moved and the old executable stays.
        UniqueHandle holder(CreateFileW(fresh.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
        ASSERT_TRUE(holder);
        EXPECT_FALSE(h.core().ReplaceSelfAndRestart());
        holder.reset();
        ExpectNotRestarted();
        EXPECT_TRUE(log.Contains("Kendini guncelleme: yeni exe dogrulanamadi, silindi: " + WideToUtf8(fresh)));
    }
    {
        SCOPED_TRACE("the temp folder cannot take the old executable");
        ASSERT_TRUE(test::WriteTestFile(fresh, new_exe));
        verified(new_crc);
        ASSERT_TRUE(CreateDirectories(JoinPath(h.temp_dir(), L"Quenlor.exe.old")));
        EXPECT_TRUE(h.core().ReplaceSelfAndRestart());
        EXPECT_TRUE(test::ReadTestFile(exe + L".old") == old_exe);
        ExpectRestarted(false);
    }
}

TEST(Cleanup, TemporaryDownloadFiles) {
    test::Harness h;
    // A patcher whose own name starts like the downloads' files.
    h.seams.exe_path = JoinPath(h.game.path(), L"qn_launcher.exe");
    const std::wstring temp = h.temp_dir();
    ASSERT_TRUE(CreateDirectories(JoinPath(temp, L"qn_folder")));
    const char* const names[] = {"qn_a.part", "qn_a.state", "qn_b.part", "Quenlor.cache", "Quenlor.log"};
    for (const char* name : names) ASSERT_TRUE(test::WriteTestFile(JoinPath(temp, Utf8ToWide(name)), "x"));
    // Not the downloads': other names that "qn_*" matches by their 8.3 short names on Windows, "qn_" names
    // with other endings, and the patcher's verified copy and leftover.
    const char* const foreign[] = {"qn+notes.txt", "QN[1].txt", "qn_notes.txt", "qn_launcher.exe.new",
                                   "qn_launcher.exe.old", "qn_x.part.bak"};
    for (const char* name : foreign) ASSERT_TRUE(test::WriteTestFile(JoinPath(temp, Utf8ToWide(name)), "x"));
    {
        test::LogCapture log;
        // The caller lower-cases the paths; the comparison itself is exact.
        const std::vector<std::wstring> keep = {ToLowerWide(JoinPath(temp, L"qn_a.part")),
                                                ToLowerWide(JoinPath(temp, L"qn_a.state")),
                                                JoinPath(temp, L"QN_B.PART")};
        h.core().DeleteTempDownloads(&keep);
        EXPECT_TRUE(log.Contains("temp: 1 gecici indirme dosyasi silindi"));
        EXPECT_TRUE(FileExists(JoinPath(temp, L"qn_a.part")));
        EXPECT_TRUE(FileExists(JoinPath(temp, L"qn_a.state")));
        EXPECT_FALSE(FileExists(JoinPath(temp, L"qn_b.part")));
    }
    // The downloads' files in any case, the atomic write of a state file and an out file go too.
    const char* const more[] = {"QN_C.Part", "qn_d.state.qntmp", "qn_e.out"};
    for (const char* name : more) ASSERT_TRUE(test::WriteTestFile(JoinPath(temp, Utf8ToWide(name)), "x"));
    test::LogCapture log;
    h.core().DeleteTempDownloads(nullptr);
    EXPECT_TRUE(log.Contains("temp: 5 gecici indirme dosyasi silindi"));
    EXPECT_FALSE(FileExists(JoinPath(temp, L"qn_a.part")));
    EXPECT_FALSE(FileExists(JoinPath(temp, L"QN_C.Part")));
    EXPECT_FALSE(FileExists(JoinPath(temp, L"qn_d.state.qntmp")));
    for (const char* name : foreign) EXPECT_TRUE(FileExists(JoinPath(temp, Utf8ToWide(name)))) << name;
    EXPECT_TRUE(FileExists(JoinPath(temp, L"Quenlor.cache")));
    EXPECT_TRUE(FileExists(JoinPath(temp, L"Quenlor.log")));
    EXPECT_TRUE(DirectoryExists(JoinPath(temp, L"qn_folder")));
    h.core().DeleteTempDownloads(nullptr);
    EXPECT_EQ(log.Messages().size(), 1u);  // nothing deleted, nothing logged
}

TEST(Cleanup, LeftoversOfOlderVersions) {
    struct Case {
        const char* name;
        bool current_cache;   // the temp folder already has a cache
        bool tmp_subfolder;   // the old temp folder holds a folder
    };
    const Case cases[] = {{"old cache moved, old temp folder removed", false, false},
                          {"old cache dropped, old temp folder with a subfolder stays", true, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::Harness h;
        const std::wstring game = h.game.path();
        ASSERT_TRUE(test::WriteTestFile(JoinPath(game, L"Quenlor.cache"), "old cache"));
        if (c.current_cache) {
            ASSERT_TRUE(CreateDirectories(h.temp_dir()));
            ASSERT_TRUE(test::WriteTestFile(h.core().CheckCachePath(), "current cache"));
        }
        ASSERT_TRUE(CreateDirectories(JoinPath(game, L"Quenlor.tmp")));
        ASSERT_TRUE(test::WriteTestFile(JoinPath(game, L"Quenlor.tmp\\x.part"), "x"));
        if (c.tmp_subfolder) {
            ASSERT_TRUE(CreateDirectories(JoinPath(game, L"Quenlor.tmp\\sub")));
        }
        ASSERT_TRUE(CreateDirectories(h.temp_dir()));
        ASSERT_TRUE(test::WriteTestFile(h.core().NewPatcherPath(), "interrupted self-update"));
        test::LogCapture log;
        h.core().CleanLeftovers();
        EXPECT_FALSE(FileExists(JoinPath(game, L"Quenlor.cache")));
        EXPECT_EQ(test::ReadTestFile(h.core().CheckCachePath()), c.current_cache ? "current cache" : "old cache");
        EXPECT_FALSE(FileExists(JoinPath(game, L"Quenlor.tmp\\x.part")));
        EXPECT_EQ(DirectoryExists(JoinPath(game, L"Quenlor.tmp")), c.tmp_subfolder);
        EXPECT_EQ(log.Contains("Eski Quenlor.tmp klasoru temizlendi."), !c.tmp_subfolder);
        EXPECT_FALSE(FileExists(h.core().NewPatcherPath()));
    }
}

}  // namespace
}  // namespace qn
