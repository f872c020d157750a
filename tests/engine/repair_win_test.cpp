// Repair runs: the check that believes no cache, against a game published on the loopback nginx.
#include <gtest/gtest.h>

#include "base/handles.h"
#include "log_capture.h"
#include "server_test.h"

namespace qn {
namespace {

using test::GameFiles;

const GameFiles& RepairGame() {
    static const GameFiles game = {
        {L"a.bin", test::RandomBytes(300000, 81)},
        {L"data\\b.pak", test::RecordBytes(200000, 82)},
        {L"c.txt", test::TextBytes(7000, 83)},
    };
    return game;
}

// Flips one byte in the middle of `path` and puts its last-write time back: the size and time the check
// cache vouches for stay, only the content is damaged.
bool DamageQuietly(const std::wstring& path) {
    UniqueHandle file(CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr));
    if (!file) return false;
    FILETIME written = {};
    LARGE_INTEGER size = {};
    if (!GetFileTime(file.get(), nullptr, nullptr, &written) || !GetFileSizeEx(file.get(), &size)) return false;
    LARGE_INTEGER middle;
    middle.QuadPart = size.QuadPart / 2;
    uint8_t byte = 0;
    DWORD done = 0;
    if (!SetFilePointerEx(file.get(), middle, nullptr, FILE_BEGIN) || !ReadFile(file.get(), &byte, 1, &done, nullptr))
        return false;
    byte ^= 0x5A;
    if (!SetFilePointerEx(file.get(), middle, nullptr, FILE_BEGIN) || !WriteFile(file.get(), &byte, 1, &done, nullptr))
        return false;
    return SetFileTime(file.get(), nullptr, nullptr, &written) != FALSE;
}

class RepairTest : public test::ServerTest {};

TEST_F(RepairTest, DamageTheCacheVouchesForIsFoundOnlyByARepairAndFixed) {
    const GameFiles& game = RepairGame();
    ASSERT_TRUE(Publish(L"src", game));
    // A slow server, so that the download phase lasts long enough to be seen.
    ServeConfig({FaultUrl(L"chunk=16384;pause_ms=20", L"src")});
    ASSERT_TRUE(h.Run());
    ExpectFinished();
    ExpectGame(game);
    ASSERT_TRUE(DamageQuietly(JoinPath(h.game.path(), L"data\\b.pak")));

    // A normal run believes the warm cache.
    h.NewEngine();
    {
        test::LogCapture log;
        ASSERT_TRUE(h.Run());
        ExpectFinished();
        EXPECT_TRUE(log.Contains("Kontrol: 3 dosyadan 0 tanesi guncellenecek (0 B)"));
        EXPECT_NE(test::ReadTestFile(JoinPath(h.game.path(), L"data\\b.pak")), game.at(L"data\\b.pak"));
    }

    // A repair reads every file, finds the damage, fetches that file alone and says so.
    {
        // Stale entries of files no longer listed go when the cache is written afresh.
        std::string cache = test::ReadTestFile(h.core().CheckCachePath());
        ASSERT_TRUE(test::WriteTestFile(h.core().CheckCachePath(), cache + "5 5 00000000 gone.bin\r\n"));
    }
    h.NewEngine();
    {
        test::LogCapture log;
        h.messages.clear();
        h.engine().Repair();
        // The titles the window would show meanwhile.
        std::wstring checking_title;
        std::wstring downloading_title;
        for (;;) {
            const bool ended = h.PumpUntilWorkerEnds(5);
            const EngineStatus s = h.engine().GetStatus();
            if (s.phase == EnginePhase::Checking) checking_title = s.phase_text;
            if (s.phase == EnginePhase::Downloading) downloading_title = s.phase_text;
            if (ended) break;
        }
        ExpectFinished();
        EXPECT_EQ(checking_title, L"Onarım: bütün dosyalar okunuyor...");
        EXPECT_EQ(downloading_title, L"Onarım: bozuk dosyalar indiriliyor...");
        ExpectGame(game);
        const std::vector<std::string> messages = log.Messages();
        ASSERT_FALSE(messages.empty());
        EXPECT_EQ(messages[messages.size() - 2], "Tamamlandi.");
        bool one_to_fetch = false;
        for (const std::string& m : messages) one_to_fetch |= m.rfind("Kontrol: 3 dosyadan 1 tanesi", 0) == 0;
        EXPECT_TRUE(one_to_fetch);
        int updated = 0;
        for (const std::string& m : messages) updated += m.rfind("Guncellendi: ", 0) == 0;
        EXPECT_EQ(updated, 1);
        bool pak_updated = false;
        for (const std::string& m : messages) pak_updated |= m.rfind("Guncellendi: data\\b.pak (", 0) == 0;
        EXPECT_TRUE(pak_updated);
        EXPECT_EQ(messages.back(), "Onarim: 1 dosya onarildi.");
        EXPECT_EQ(messages.front().find("(onarim)") != std::string::npos, true) << messages.front();
        const EngineStatus s = h.engine().GetStatus();
        EXPECT_EQ(s.detail_text, L"Onarım tamamlandı: 1 dosya onarıldı.");
        const std::string cache = test::ReadTestFile(h.core().CheckCachePath());
        EXPECT_EQ(cache.find("gone.bin"), std::string::npos) << cache;
        EXPECT_NE(cache.find("data\\b.pak"), std::string::npos) << cache;
    }

    // The rewritten cache vouches for the repaired file: the next run reads nothing and fetches nothing.
    h.NewEngine();
    UniqueHandle holder(CreateFileW(JoinPath(h.game.path(), L"a.bin").c_str(), GENERIC_READ, 0, nullptr,
                                    OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(holder);
    test::LogCapture log;
    ASSERT_TRUE(h.Run());
    ExpectFinished();
    EXPECT_TRUE(log.Contains("Kontrol: 3 dosyadan 0 tanesi guncellenecek (0 B)"));
}

TEST_F(RepairTest, RepairOfAnIntactFolderRepairsNothingAndSaysWhatItIs) {
    const GameFiles& game = RepairGame();
    ASSERT_TRUE(test::WriteGame(h.game.path(), game));
    ASSERT_TRUE(Publish(L"src", game));
    ServeConfig({Url(L"src")});
    test::LogCapture log;
    ASSERT_TRUE(h.RunRepair());
    ExpectFinished();
    ExpectGame(game);
    const std::vector<std::string> messages = log.Messages();
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages.back(), "Onarim: 0 dosya onarildi.");
    EXPECT_EQ(h.engine().GetStatus().detail_text, L"Onarım tamamlandı: 0 dosya onarıldı.");
    // A repair started while one runs is ignored; the next plain start is a normal run again.
    h.NewEngine();
    test::LogCapture second;
    ASSERT_TRUE(h.Run());
    ExpectFinished();
    EXPECT_EQ(h.engine().GetStatus().detail_text, L"Oyun güncel.");
    EXPECT_FALSE(second.Contains("Onarim: 0 dosya onarildi."));
}

}  // namespace
}  // namespace qn
