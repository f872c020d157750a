// Delta updates against the loopback servers: a large file whose older version is in the game folder comes
// from the blocks that changed (Range requests of the block container), whatever the old file looks like;
// every fault on the way (a bad index, a server that ignores ranges, a missing or damaged container) ends
// in the whole .lz with one log line, and a killed delta download resumes where it stopped.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "log_capture.h"
#include "server_test.h"
#include "support/wine_host.h"

namespace qn {
namespace {

using test::CountStartingWith;
using test::GameFiles;
using test::StartsWithAny;

constexpr uint32_t kBlock = 4096;

// The new version of a pack: 20 scattered 100-byte changes and 7 bytes inserted near the start.
std::string Changed(const std::string& old) {
    std::string pack = old;
    for (size_t i = 0; i < 20; ++i) {
        const size_t at = 30000 + i * (pack.size() - 60000) / 20;
        for (size_t k = 0; k < 100; ++k) pack[at + k] = static_cast<char>(pack[at + k] ^ 0x5a);
    }
    return pack.insert(1000, "QUENLOR");
}

const std::string& OldPack() {
    static const std::string pack = test::RecordBytes(1500000, 301);
    return pack;
}

const GameFiles& NewGame() {
    static const GameFiles game = {{L"pack.bin", Changed(OldPack())}, {L"small.txt", test::TextBytes(20000, 302)}};
    return game;
}

class DeltaTest : public test::ServerTest {
public:
    void SetUp() override {
        ServerTest::SetUp();
        h.Settings().segment_mb = 1;
        h.Settings().connections = 4;
        h.pause_hook = [](uint32_t) { return true; };
    }
    std::vector<std::string> Heads(const std::string& id, const std::string& file) {
        return test::HeadsFor(servers, id, file);
    }
    // The bytes the Range headers of those requests asked for.
    uint64_t RangeBytes(const std::string& id, const std::string& file) {
        uint64_t bytes = 0;
        for (const std::string& head : Heads(id, file)) {
            const size_t at = head.find("Range: bytes=");
            if (at == std::string::npos) continue;
            const uint64_t first = std::stoull(head.substr(at + 13));
            const uint64_t last = std::stoull(head.substr(head.find('-', at + 13) + 1));
            bytes += last - first + 1;
        }
        return bytes;
    }
    // A fresh start on the game folder: its files are `files`, no check cache, a new engine.
    void StartOver(const GameFiles& files) {
        h.NewEngine();
        DeleteFileW(JoinPath(h.temp_dir(), L"Quenlor.cache").c_str());
        DeleteFileW(JoinPath(h.game.path(), L"pack.bin").c_str());
        ASSERT_TRUE(test::WriteGame(h.game.path(), files));
    }
    // One run that must end with `game` in place and no download files left; the log's messages.
    std::vector<std::string> RunToTheEnd(const GameFiles& game) {
        test::LogCapture log;
        EXPECT_TRUE(h.Run());
        ExpectFinished();
        ExpectGame(game);
        EXPECT_TRUE(TempDownloadFiles().empty());
        return log.Messages();
    }
};

TEST_F(DeltaTest, OldFilesOfEveryShapeGiveTheNewFile) {
    ASSERT_TRUE(Publish(L"src", NewGame(), -1, kBlock));
    const std::string& pack = NewGame().at(L"pack.bin");
    const uint64_t lz_bytes = test::ReadTestFile(WwwPath(L"src\\pack.bin.lz")).size();
    struct Case {
        const char* name;
        std::string old_pack;
        bool from_blocks;     // else the whole .lz, with one log line
        uint64_t max_fetch;   // container bytes the Range requests may ask for
    };
    const Case cases[] = {
        // About 40 changed blocks and the one the insertion moved: the insertion shifts nothing else.
        {"scattered changes and an insertion", OldPack(), true, lz_bytes / 4},
        {"truncated", pack.substr(0, pack.size() * 6 / 10), true, lz_bytes * 7 / 10},
        {"extended", pack + test::RandomBytes(300000, 303), true, 0},
        {"the same blocks shifted by 3 bytes", "abc" + pack, true, 0},
        {"another game's file", test::RandomBytes(pack.size(), 304), false, 0},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StartOver({{L"pack.bin", c.old_pack}});
        const std::string id = "shape" + std::to_string(n++);
        ServeConfig({FaultUrl(Utf8ToWide("id=" + id), L"src")});
        const std::vector<std::string> messages = RunToTheEnd(NewGame());
        EXPECT_EQ(StartsWithAny(messages, "Delta: pack.bin: "), true);
        if (c.from_blocks) {
            EXPECT_TRUE(Heads(id, "pack.bin.lz").empty());
            EXPECT_LE(RangeBytes(id, "pack.bin.qnb"), c.max_fetch);
            EXPECT_EQ(CountStartingWith(messages, "Delta: pack.bin: "), 2);  // the plan and the result
            EXPECT_FALSE(StartsWithAny(messages, "Delta: pack.bin: eski dosyada yeniden kullanilacak"));
        } else {
            EXPECT_EQ(Heads(id, "pack.bin.lz").size(), 1u);
            EXPECT_TRUE(Heads(id, "pack.bin.qnb").empty());
            EXPECT_EQ(CountStartingWith(messages, "Delta: pack.bin: "), 1);
            EXPECT_TRUE(StartsWithAny(messages, "Delta: pack.bin: eski dosyada yeniden kullanilacak blok az"));
        }
        // The small file has no index: it comes whole, without a word about deltas.
        EXPECT_FALSE(StartsWithAny(messages, "Delta: small.txt"));
    }
}

TEST_F(DeltaTest, EveryFaultEndsInTheWholeFileWithOneLogLine) {
    struct Case {
        const char* name;
        const wchar_t* options;  // of the fault server
        std::function<void(const std::wstring& dir)> damage;
        const char* why;  // the log line's reason
    };
    const Case cases[] = {
        {"index damaged", L"",
         [](const std::wstring& dir) {
             const std::wstring path = JoinPath(dir, L"pack.bin.qnd");
             std::string index = test::ReadTestFile(path);
             index[100] = static_cast<char>(index[100] ^ 1);
             test::WriteTestFile(path, index);
         },
         "blok dizininin SHA-256 degeri listedekinden farkli"},
        {"index missing", L"", [](const std::wstring& dir) { DeleteFileW(JoinPath(dir, L"pack.bin.qnd").c_str()); },
         "blok dizini alinamadi ("},
        {"server ignores ranges", L"range=ignore;", nullptr, "sunucu aralik isteklerini desteklemiyor (HTTP 200)"},
        {"container missing", L"", [](const std::wstring& dir) { DeleteFileW(JoinPath(dir, L"pack.bin.qnb").c_str()); },
         "blok deposu alinamadi (HTTP 404"},
        // Every byte of the container changed but its size: the fetched blocks do not decode or match.
        {"container damaged", L"",
         [](const std::wstring& dir) {
             const std::wstring path = JoinPath(dir, L"pack.bin.qnb");
             std::string container = test::ReadTestFile(path);
             for (char& c : container) c = static_cast<char>(c ^ 0x21);
             test::WriteTestFile(path, container);
         },
         "blok "},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::wstring dir = L"fault" + std::to_wstring(n++);
        ASSERT_TRUE(Publish(dir, NewGame(), -1, kBlock));
        if (c.damage) c.damage(WwwPath(dir));
        StartOver({{L"pack.bin", OldPack()}});
        const std::string id = WideToUtf8(dir);
        ServeConfig({FaultUrl(std::wstring(c.options) + L"id=" + dir, dir)});
        const std::vector<std::string> messages = RunToTheEnd(NewGame());
        int fallbacks = 0;
        for (const std::string& m : messages) {
            if (m.rfind("Delta: pack.bin: ", 0) != 0 || m.find("; tam dosya indiriliyor") == std::string::npos) continue;
            ++fallbacks;
            EXPECT_EQ(m.find(std::string("Delta: pack.bin: ") + c.why), 0u) << m;
        }
        EXPECT_EQ(fallbacks, 1);
        EXPECT_FALSE(Heads(id, "pack.bin.lz").empty());
    }
}

TEST_F(DeltaTest, KilledDeltaDownloadResumesWhereItStopped) {
    // 3.5 MB of a 6 MB file changed in one run: one range of the container, in segments of the fetch file.
    const std::string old_pack = test::RandomBytes(6000000, 311);
    std::string pack = old_pack;
    const std::string fresh = test::RandomBytes(3500000, 312);
    pack.replace(1000000, fresh.size(), fresh);
    const GameFiles game = {{L"pack.bin", pack}};
    ASSERT_TRUE(Publish(L"src", game, -1, kBlock));
    ASSERT_TRUE(PutGameFile(L"pack.bin", old_pack));
    // A slow server: each MiB takes about 0.6 s, so the run can be caught in the middle.
    ServeConfig({FaultUrl(L"chunk=65536;pause_ms=40;id=killed", L"src")});
    const std::string flags = KillRunnerOnceASegmentArrived(JoinPath(h.temp_dir(), L"qn_pack.bin.dstate"));
    const size_t present = std::count(flags.begin(), flags.end(), '1');
    const size_t count = flags.size();
    ASSERT_GE(count, 4u);
    ASSERT_GE(present, 1u);
    ASSERT_LT(present, count);
    EXPECT_EQ(test::ReadTestFile(JoinPath(h.game.path(), L"pack.bin")), old_pack);
    const size_t asked_before = Heads("killed", "pack.bin.qnb").size();

    // A new run of the program scans the old file again, gets the same plan and fetches only the rest.
    const std::vector<std::string> messages = RunToTheEnd(game);
    EXPECT_EQ(CountStartingWith(messages, "Kaldigi yerden devam: pack.bin (" + std::to_string(present) + "/" +
                                              std::to_string(count) + " parca)"),
              1);
    EXPECT_EQ(Heads("killed", "pack.bin.qnb").size(), asked_before + count - present);
    EXPECT_TRUE(Heads("killed", "pack.bin.lz").empty());
}

TEST_F(DeltaTest, SourceDownIndexAndBlocksComeFromItsMirror) {
    ASSERT_TRUE(Publish(L"src", NewGame(), -1, kBlock));
    ASSERT_TRUE(PutGameFile(L"pack.bin", OldPack()));
    const std::wstring down = FaultUrl(L"status=503;id=down", L"src");
    const std::wstring url = Serve(L"cfg.xml", "<rilvane_config run_path='game.exe'><foreground_patch crcpatch_url='" +
                                                   WideToUtf8(down) + "'><mirror url='" +
                                                   WideToUtf8(FaultUrl(L"id=mirror", L"src")) +
                                                   "'/></foreground_patch></rilvane_config>");
    h.Settings().remote_config_path = url;
    const std::vector<std::string> messages = RunToTheEnd(NewGame());
    EXPECT_EQ(CountStartingWith(messages, "Delta: pack.bin: "), 2);
    EXPECT_FALSE(StartsWithAny(messages, "Delta: pack.bin: blok dizini alinamadi"));
    EXPECT_FALSE(Heads("mirror", "pack.bin.qnd").empty());
    EXPECT_FALSE(Heads("mirror", "pack.bin.qnb").empty());
    EXPECT_TRUE(Heads("mirror", "pack.bin.lz").empty());
}

}  // namespace
}  // namespace qn
