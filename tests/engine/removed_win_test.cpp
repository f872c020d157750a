// Files a release dropped: after a successful update the patcher removes a player's copy only while it is
// exactly what the list names, never a file the player made or changed, never outside the game folder.
#include <gtest/gtest.h>

#include "base/crc32.h"
#include "base/crypto.h"
#include "base/format.h"
#include "base/handles.h"
#include "base/signing.h"
#include "log_capture.h"
#include "server_test.h"
#include "support/temp_dir.h"
#include "support/wine_host.h"

namespace qn {
namespace {

// The line a publisher writes for `content` at `path`.
std::string RemovedLine(const std::string& path, const std::string& content) {
    Sha256Digest digest{};
    EXPECT_TRUE(Sha256Of(content.data(), content.size(), &digest));
    return "# qn_removed " + FormatHex32(Crc32(content.data(), content.size())) + " " +
           std::to_string(content.size()) + " sha256=" + HexText(digest.data(), digest.size()) + " " + path + "\n";
}

class RemovedTest : public test::ServerTest {
public:
    bool Exists(const std::wstring& relative) const {
        return GetFileAttributesW(JoinPath(h.game.path(), relative).c_str()) != INVALID_FILE_ATTRIBUTES;
    }
};

TEST_F(RemovedTest, OnlyExactCopiesInsideTheGameFolderGo) {
    const std::string old_bytes = "the previous release's bytes";
    const std::string changed = "the previous release's BYTES";  // same size, changed by the player
    // Beside the game folder, with the content a line names: a name that escapes must never reach it.
    const std::wstring outside = JoinPath(ParentPath(h.game.path()), L"qn_removed_outside_" +
                                                                         std::to_wstring(GetCurrentProcessId()) + L".bin");
    ASSERT_TRUE(test::WriteTestFile(outside, old_bytes));
    struct Row {
        const char* name;
        std::wstring path;      // in the game folder
        std::string bytes;      // what the player has there
        std::string line;       // the list's line for it
        bool removed;
    };
    const Row rows[] = {
        {"exact copy", L"old.bin", old_bytes, RemovedLine("old.bin", old_bytes), true},
        {"exact copy in a folder, name with a space", L"data\\old file.bin", old_bytes,
         RemovedLine("data/old file.bin", old_bytes), true},
        {"changed by the player, same size", L"changed.bin", changed, RemovedLine("changed.bin", old_bytes), false},
        {"changed by the player, other size", L"grown.bin", old_bytes + "!", RemovedLine("grown.bin", old_bytes),
         false},
        {"made by the player, no line", L"mine.txt", old_bytes, "", false},
        {"listed again by this release", L"listed.bin", old_bytes, RemovedLine("listed.bin", old_bytes), false},
        {"in the patcher's temp folder", L"temp\\kept.bin", old_bytes, RemovedLine("temp/kept.bin", old_bytes),
         false},
        {"held open without delete sharing", L"open.bin", old_bytes, RemovedLine("open.bin", old_bytes), false},
        {"line with a bad hash", L"badline.bin", old_bytes,
         "# qn_removed " + FormatHex32(Crc32(old_bytes.data(), old_bytes.size())) + " 28 sha256=xyz badline.bin\n",
         false},
    };
    std::string list = "# qn_serial 1\n" + FormatHex32(Crc32(old_bytes.data(), old_bytes.size())) + " " +
                       std::to_string(old_bytes.size()) + " listed.bin\n";
    for (const Row& row : rows) {
        ASSERT_TRUE(PutGameFile(row.path, row.bytes)) << row.name;
        list += row.line;
    }
    const std::string escaping = "../" + WideToUtf8(FileNamePart(outside));
    list += RemovedLine(escaping, old_bytes);
    list += RemovedLine("gone.bin", old_bytes);  // nothing there: nothing to say
    Serve(L"src\\crclist", list);
    ServeConfig({Url(L"src")});
    UniqueHandle holder(CreateFileW(JoinPath(h.game.path(), L"open.bin").c_str(), GENERIC_READ, FILE_SHARE_READ,
                                    nullptr, OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(holder);

    test::LogCapture log;
    ASSERT_TRUE(h.Run());
    ExpectFinished();
    holder.reset();
    for (const Row& row : rows) {
        EXPECT_EQ(Exists(row.path), !row.removed) << row.name;
        if (!row.removed) EXPECT_EQ(test::ReadTestFile(JoinPath(h.game.path(), row.path)), row.bytes) << row.name;
    }
    EXPECT_EQ(test::ReadTestFile(outside), old_bytes);
    DeleteFileW(outside.c_str());
    EXPECT_TRUE(Exists(L"data"));  // folders stay: the player may keep files there
    EXPECT_TRUE(log.Contains("Kaldirildi (yeni surumde yok): old.bin"));
    EXPECT_TRUE(log.Contains("Kaldirildi (yeni surumde yok): data\\old file.bin"));
    EXPECT_TRUE(log.Contains("Birakildi (onceki surumdeki dosyadan farkli): changed.bin"));
    EXPECT_TRUE(log.Contains("Gecersiz yol atlandi (qn_removed): " + escaping));
    EXPECT_TRUE(log.Contains("Gecersiz yol atlandi (qn_removed): temp/kept.bin"));
    EXPECT_EQ(test::CountStartingWith(log.Messages(), "Gecersiz qn_removed satiri atlandi: "), 1);
    EXPECT_TRUE(log.Contains("Yeni surumde olmayan dosyalar: 2 kaldirildi, 3 birakildi"));

    // The next run removes the copy that was in use; the player's files stay.
    test::LogCapture again;
    h.NewEngine();
    ASSERT_TRUE(h.Run());
    ExpectFinished();
    EXPECT_FALSE(Exists(L"open.bin"));
    EXPECT_TRUE(again.Contains("Yeni surumde olmayan dosyalar: 1 kaldirildi, 2 birakildi"));
    EXPECT_EQ(test::ReadTestFile(JoinPath(h.game.path(), L"changed.bin")), changed);
}

TEST_F(RemovedTest, NothingGoesWhenTheUpdateFails) {
    const std::string old_bytes = "dropped by the new release";
    ASSERT_TRUE(PutGameFile(L"old.bin", old_bytes));
    // The one listed file is not on the server: the update fails (without waiting between its attempts).
    h.pause_hook = [](uint32_t) { return true; };
    Serve(L"src\\crclist", "0badf00d 5 missing.bin\n" + RemovedLine("old.bin", old_bytes));
    ServeConfig({Url(L"src")});
    ASSERT_TRUE(h.Run());
    EXPECT_EQ(h.engine().GetStatus().phase, EnginePhase::Failed);
    EXPECT_EQ(test::ReadTestFile(JoinPath(h.game.path(), L"old.bin")), old_bytes);
}

#ifdef QN_TOOL_EXE
// The operators' tool run as operators run it, on Linux beside the test.
bool RunTool(const std::string& arguments) {
    std::string output;
    const int status = test::RunLinuxShell("'" + std::string(QN_TOOL_EXE) + "' " + arguments, &output, 120000);
    EXPECT_EQ(status, 0) << arguments << "\n" << output;
    return status == 0;
}

std::string Q(const std::wstring& windows_path) { return "'" + test::UnixPath(windows_path) + "'"; }

// publish, then rollback to the first release: a patcher with the key follows both, and after the rollback
// the game folder holds the first release's files again, the second's extra file gone.
TEST_F(RemovedTest, PatcherFollowsARollback) {
    test::TempDir keys, source;
    const std::wstring key = keys.File(L"key.pem");
    const std::wstring out = WwwPath(L"tree");
    for (const std::wstring& dir : {JoinPath(servers.www_dir(), folder), out})
        ASSERT_TRUE(CreateDirectoryW(dir.c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS);
    ASSERT_TRUE(test::WriteTestFile(JoinPath(source.path(), L"a.bin"), "first a"));
    ASSERT_TRUE(test::WriteTestFile(JoinPath(source.path(), L"keep.bin"), test::RandomBytes(50000, 7)));
    ASSERT_TRUE(RunTool("keygen " + Q(keys.path()) + "/key.pem"));
    PublicKeyP256 public_key;
    ASSERT_TRUE(ParsePublicKeyText(TrimAscii(test::ReadTestFile(key + L".pub")), &public_key));
    h.Settings().update_keys = {public_key};
    h.Settings().remote_config_path = Url(L"tree/rilvane_config.xml");
    // The publish state beside the key, not in the user's own state folder.
    const std::string state = " --state " + Q(keys.path()) + "/publish.state";
    const std::string publish = "publish " + Q(source.path()) + " " + Q(out) + " --base-url '" +
                                WideToUtf8(Url(L"tree/")) + "' --key " + Q(key) + state;

    const test::GameFiles first = {{L"a.bin", "first a"}, {L"keep.bin", test::RandomBytes(50000, 7)}};
    ASSERT_TRUE(RunTool(publish));
    ASSERT_TRUE(h.Run());
    ExpectFinished();
    ExpectGame(first);

    ASSERT_TRUE(test::WriteTestFile(JoinPath(source.path(), L"a.bin"), "second a, longer"));
    ASSERT_TRUE(test::WriteTestFile(JoinPath(source.path(), L"extra.bin"), "only in the second"));
    ASSERT_TRUE(RunTool(publish));
    h.NewEngine();
    ASSERT_TRUE(h.Run());
    ExpectFinished();
    EXPECT_EQ(test::ReadTestFile(JoinPath(h.game.path(), L"extra.bin")), "only in the second");

    test::LogCapture log;
    ASSERT_TRUE(RunTool("rollback " + Q(out) + " --to v1 --key " + Q(key) + state));
    h.NewEngine();
    ASSERT_TRUE(h.Run());
    ExpectFinished();
    ExpectGame(first);
    EXPECT_FALSE(Exists(L"extra.bin"));
    EXPECT_TRUE(log.Contains("Kaldirildi (yeni surumde yok): extra.bin"));
    bool places_agree = false;
    EXPECT_EQ(h.core().AcceptedSerial(&places_agree), 3);
}
#endif

}  // namespace
}  // namespace qn
