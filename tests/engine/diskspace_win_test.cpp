// The disk-space question before the download, on a small file system of its own ($QN_SMALL_FS, which the
// test script mounts): the free space is set a little above or below what the update needs, worked out by
// hand for each case.
#include <windows.h>

#include <gtest/gtest.h>

#include "base/format.h"
#include "base/handles.h"
#include "base/text.h"
#include "server_test.h"
#include "support/wine_host.h"

namespace qn::test {
namespace {

class DiskSpaceTest : public ServerTest {
protected:
    void SetUp() override {
        ServerTest::SetUp();
        wchar_t small_fs[1024] = {};
        const DWORD length = GetEnvironmentVariableW(L"QN_SMALL_FS", small_fs, 1024);
        // Never skipped: the question would go untested.
        ASSERT_TRUE(length > 0 && length < 1024) << "QN_SMALL_FS is not set (the test script sets it)";
        small_fs_ = WideToUtf8(small_fs);
        ASSERT_EQ(RunLinuxShell("[ \"$(df -k --output=size '" + small_fs_ + "' | tail -n 1)\" -le 65536 ]", nullptr,
                                10000),
                  0)
            << small_fs_ << " is not a small file system";
        game_unix_ = small_fs_ + "/qn_disk_" + std::to_string(GetCurrentProcessId());
        filler_ = game_unix_ + ".filler";
    }
    void TearDown() override {
        if (!game_unix_.empty()) RunLinuxShell("rm -rf '" + game_unix_ + "' '" + filler_ + "'", nullptr, 10000);
        ServerTest::TearDown();
    }

    // A fresh game folder on the small file system holding `old_game`.
    std::wstring FreshGame(const GameFiles& old_game) {
        RunLinuxShell("rm -rf '" + game_unix_ + "' '" + filler_ + "'", nullptr, 10000);
        const std::wstring dir = WindowsPath(game_unix_);
        EXPECT_TRUE(CreateDirectories(JoinPath(dir, L"temp")));
        EXPECT_TRUE(WriteGame(dir, old_game));
        return dir;
    }
    uint64_t FreeBytes(const std::wstring& dir) const {
        ULARGE_INTEGER free_bytes{};
        EXPECT_TRUE(GetDiskFreeSpaceExW(dir.c_str(), &free_bytes, nullptr, nullptr));
        return free_bytes.QuadPart;
    }
    // Takes room until at most `wanted` bytes are free (within a page of it).
    void LeaveFree(const std::wstring& dir, uint64_t wanted) {
        const uint64_t now = FreeBytes(dir);
        ASSERT_GT(now, wanted) << "the small file system is too small for this case";
        ASSERT_EQ(RunLinuxShell("fallocate -l " + std::to_string(now - wanted) + " '" + filler_ + "'", nullptr, 10000),
                  0);
        const uint64_t left = FreeBytes(dir);
        ASSERT_LE(left, wanted);
        ASSERT_GT(left + 8192, wanted);
    }
    void MakeRoom() { RunLinuxShell("rm -f '" + filler_ + "'", nullptr, 10000); }

    std::string small_fs_, game_unix_, filler_;
};

std::string Changed(std::string bytes, size_t every) {
    for (size_t i = 0; i < bytes.size(); i += every) bytes[i] = static_cast<char>(bytes[i] ^ 0x5A);
    return bytes;
}

TEST_F(DiskSpaceTest, AskedBeforeAnyDownloadWhileTheDriveLacksRoom) {
    const std::string a = RandomBytes(1000000, 301);
    const std::string x = RandomBytes(1500000, 302), y = RandomBytes(500000, 303);
    const std::string d = RandomBytes(2000000, 304);
    enum class Answer { None, Cancel, RetryAfterMakingRoom };
    struct Case {
        const char* name;
        GameFiles game, old_game;
        uint32_t delta_block;
        int connections;
        uint64_t need;          // worked out by hand
        int64_t free_vs_need;   // the free space left: need plus this
        Answer answer;          // None: not asked
    };
    const Case cases[] = {
        // The download at its LZ bound (4 + 1000000 + 62500 + 67), the new file, 1 MiB for the state files.
        {"enough", {{L"a.bin", a}}, {}, 0, 4, 1062571 + 1000000 + 1048576, 131072, Answer::None},
        {"just not enough", {{L"a.bin", a}}, {}, 0, 4, 1062571 + 1000000 + 1048576, -65536, Answer::Cancel},
        {"not enough until the player makes room", {{L"a.bin", a}}, {}, 0, 4, 1062571 + 1000000 + 1048576, -65536,
         Answer::RetryAfterMakingRoom},
        // Built from blocks of its old copy, or whole should that fail: the download's bound (4 + 2000000 +
        // 125000 + 67) and the assembled copy beside the old file.
        {"delta update", {{L"d.bin", d}}, {{L"d.bin", Changed(d, 100000)}}, 65536, 4, 2125071 + 2000000 + 1048576,
         -65536, Answer::Cancel},
        // One connection places one file at a time: only the larger replaced file's copy counts, beside both
        // downloads (1593821 + 531321).
        {"temporary copy of the largest file", {{L"x.bin", x}, {L"y.bin", y}},
         {{L"x.bin", Changed(x, 1000)}, {L"y.bin", Changed(y, 1000)}}, 0, 1, 1593821 + 531321 + 1500000 + 1048576,
         -65536, Answer::Cancel},
        {"temporary copy of the largest file, enough", {{L"x.bin", x}, {L"y.bin", y}},
         {{L"x.bin", Changed(x, 1000)}, {L"y.bin", Changed(y, 1000)}}, 0, 1, 1593821 + 531321 + 1500000 + 1048576,
         131072, Answer::None},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(Publish(L"src", c.game, -1, c.delta_block));
        h.NewEngine();
        const std::wstring dir = FreshGame(c.old_game);
        h.Settings().game_dir = dir;
        h.Settings().connections = c.connections;
        ServeConfig({Url(L"src")});
        LeaveFree(dir, static_cast<uint64_t>(static_cast<int64_t>(c.need) + c.free_vs_need));
        std::wstring asked;
        h.on_disk_space = [&](Harness* harness) {
            asked = harness->engine().GetDiskSpaceQuestion();
            if (c.answer == Answer::RetryAfterMakingRoom && h.Count(WM_QN_DISK_SPACE) == 1) {
                MakeRoom();
                harness->engine().AnswerDiskSpace(true);
            } else {
                harness->engine().AnswerDiskSpace(false);
            }
        };
        ASSERT_TRUE(h.Run(60000));
        const EngineStatus s = h.engine().GetStatus();
        if (c.answer == Answer::None || c.answer == Answer::RetryAfterMakingRoom) {
            EXPECT_EQ(h.Count(WM_QN_DISK_SPACE), c.answer == Answer::None ? 0 : 1);
            ExpectFinished();
            for (const auto& file : c.game) EXPECT_TRUE(ReadTestFile(JoinPath(dir, file.first)) == file.second);
            continue;
        }
        EXPECT_EQ(h.Count(WM_QN_DISK_SPACE), 1);
        // The drive, what is needed and what is free; the question again as the failure's detail.
        EXPECT_NE(asked.find(L" sürücüsünde güncelleme için yeterli boş alan yok.\n\nGereken: " + FormatSize(c.need) +
                             L"\nBoş: "),
                  std::wstring::npos)
            << WideToUtf8(asked);
        ExpectFailure(L"Diskte yeterli boş alan yok. Gereken: " + FormatSize(c.need) + L"\n" + asked);
        EXPECT_TRUE(s.stopped_by_user);  // the player chose: no retry question follows
        // Nothing was fetched: no download file, every old file as it was.
        WIN32_FIND_DATAW found;
        EXPECT_FALSE(FindHandle(FindFirstFileW(JoinPath(dir, L"temp\\qn_*").c_str(), &found)));
        for (const auto& file : c.old_game) EXPECT_TRUE(ReadTestFile(JoinPath(dir, file.first)) == file.second);
    }
}

}  // namespace
}  // namespace qn::test
