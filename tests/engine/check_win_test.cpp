// The check phase on a real folder: which files differ, the check cache, the patcher's own entry.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "base/crc32.h"
#include "base/format.h"
#include "base/handles.h"
#include "harness.h"
#include "log_capture.h"
#include "server_test.h"

namespace qn {
namespace {

// Published CRC-32 check values.
constexpr uint32_t kCrc123456789 = 0xCBF43926;
constexpr uint32_t kCrcAbc = 0x352441C2;

FileEntry Entry(const wchar_t* path, uint32_t crc, uint64_t size) {
    FileEntry e;
    e.path = path;
    e.crc32 = crc;
    e.size = size;
    return e;
}

std::vector<std::wstring> Paths(const std::vector<FileEntry>& entries) {
    std::vector<std::wstring> out;
    for (const FileEntry& e : entries) out.push_back(e.path);
    return out;
}

bool SetLastWrite(const std::wstring& path, uint64_t filetime) {
    UniqueHandle file(CreateFileW(path.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    FILETIME t;
    t.dwLowDateTime = static_cast<DWORD>(filetime);
    t.dwHighDateTime = static_cast<DWORD>(filetime >> 32);
    return file && SetFileTime(file.get(), nullptr, nullptr, &t);
}

class CheckTest : public ::testing::Test {
protected:
    bool Check(const std::vector<FileEntry>& list) {
        download.clear();
        patcher = FileEntry();
        needs_patcher = false;
        return h.core().CheckFiles(list, &download, &patcher, &needs_patcher);
    }
    CheckCache Cache() {
        Lock lock(h.core().state_lock);
        return h.core().check_cache;
    }
    bool Put(const wchar_t* name, const std::string& bytes) {
        const std::wstring path = JoinPath(h.game.path(), name);
        CreateDirectories(ParentPath(path));
        return test::WriteTestFile(path, bytes);
    }

    test::Harness h;
    std::vector<FileEntry> download;
    FileEntry patcher;
    bool needs_patcher = false;
};

TEST_F(CheckTest, ListsWhatDiffersInListOrder) {
    test::LogCapture log;
    ASSERT_TRUE(Put(L"changed.bin", "123456780"));
    ASSERT_TRUE(Put(L"same.bin", "123456789"));
    ASSERT_TRUE(Put(L"short.bin", "abc"));
    ASSERT_TRUE(Put(L"empty.bin", ""));
    ASSERT_TRUE(CreateDirectories(JoinPath(h.game.path(), L"folder.bin")));
    const std::vector<FileEntry> list = {
        Entry(L"changed.bin", kCrc123456789, 9), Entry(L"same.bin", kCrc123456789, 9),
        Entry(L"dir\\missing.bin", 1, 5),        Entry(L"short.bin", kCrcAbc, 4),
        Entry(L"empty.bin", 0, 0),               Entry(L"folder.bin", 0, 0),
    };
    ASSERT_TRUE(Check(list));
    EXPECT_EQ(Paths(download),
              (std::vector<std::wstring>{L"changed.bin", L"dir\\missing.bin", L"short.bin", L"folder.bin"}));
    EXPECT_FALSE(needs_patcher);
    EXPECT_TRUE(log.Contains("Kontrol: 6 dosyadan 4 tanesi guncellenecek (18 B)"));

    const EngineStatus s = h.engine().GetStatus();
    EXPECT_EQ(s.phase, EnginePhase::Checking);
    EXPECT_EQ(s.phase_text, L"Dosyalar kontrol ediliyor...");
    EXPECT_EQ(s.total_progress, 1.0f);
    EXPECT_EQ(s.file_progress, 1.0f);
    EXPECT_EQ(h.core().hashed_bytes.load(), 27u);  // the missing and the short file count their listed size
    // Only files read in full are remembered.
    const CheckCache cache = Cache();
    ASSERT_EQ(cache.size(), 3u);
    EXPECT_EQ(cache.at(L"same.bin").crc32, kCrc123456789);
    EXPECT_EQ(cache.at(L"same.bin").size, 9u);
    EXPECT_EQ(cache.at(L"empty.bin").crc32, 0u);
    EXPECT_NE(cache.at(L"changed.bin").crc32, kCrc123456789);
}

TEST_F(CheckTest, CacheIsTrustedUntilTheFileIsTouched) {
    ASSERT_TRUE(Put(L"Data\\A.bin", "123456789"));
    const std::vector<FileEntry> list = {Entry(L"Data\\A.bin", kCrc123456789, 9)};
    ASSERT_TRUE(Check(list));
    EXPECT_TRUE(download.empty());
    CheckCache cache = Cache();
    ASSERT_EQ(cache.count(L"data\\a.bin"), 1u);
    const uint64_t first_time = cache[L"data\\a.bin"].last_write;

    // A cache entry with the right size and time is believed, whatever the content.
    {
        Lock lock(h.core().state_lock);
        h.core().check_cache[L"data\\a.bin"].crc32 = 0xDEADBEEF;
    }
    ASSERT_TRUE(Check(list));
    EXPECT_EQ(Paths(download), std::vector<std::wstring>{L"Data\\A.bin"});

    // A new time with the same content: read again and remembered with the new time.
    const uint64_t new_time = first_time - 10000000ull * 3600;
    ASSERT_TRUE(SetLastWrite(JoinPath(h.game.path(), L"Data\\A.bin"), new_time));
    ASSERT_TRUE(Check(list));
    EXPECT_TRUE(download.empty());
    cache = Cache();
    EXPECT_EQ(cache[L"data\\a.bin"].last_write, new_time);
    EXPECT_EQ(cache[L"data\\a.bin"].crc32, kCrc123456789);
}

// A folder of many listed files is listed once instead of asked about file by file: the listing must answer
// as each file's own look does (missing, a folder in a file's place, another size, a name in another case, a
// folder that does not exist), and its sizes and times must be the ones the check cache keeps.
TEST_F(CheckTest, FolderListingAnswersAsEachFileDoes) {
    ASSERT_TRUE(Put(L"pack\\same.bin", "123456789"));
    ASSERT_TRUE(Put(L"pack\\CASE.bin", "123456789"));
    ASSERT_TRUE(Put(L"pack\\changed.bin", "123456780"));
    ASSERT_TRUE(Put(L"pack\\short.bin", "abc"));
    ASSERT_TRUE(Put(L"pack\\empty.bin", ""));
    ASSERT_TRUE(Put(L"pack\\not listed.bin", "x"));
    ASSERT_TRUE(CreateDirectories(JoinPath(h.game.path(), L"pack\\folder.bin")));
    std::vector<FileEntry> list = {
        Entry(L"pack\\same.bin", kCrc123456789, 9),    Entry(L"pack\\case.bin", kCrc123456789, 9),
        Entry(L"pack\\changed.bin", kCrc123456789, 9), Entry(L"pack\\short.bin", kCrcAbc, 4),
        Entry(L"pack\\empty.bin", 0, 0),               Entry(L"pack\\folder.bin", 0, 0),
        Entry(L"pack\\missing.bin", 1, 1),             Entry(L"pack\\missing2.bin", 1, 1),
    };
    for (int i = 0; i < 8; ++i) list.push_back(Entry((L"gone\\f" + std::to_wstring(i)).c_str(), 1, 1));
    ASSERT_TRUE(Check(list));
    std::vector<std::wstring> expected = {L"pack\\changed.bin", L"pack\\short.bin", L"pack\\folder.bin",
                                          L"pack\\missing.bin", L"pack\\missing2.bin"};
    for (int i = 0; i < 8; ++i) expected.push_back(L"gone\\f" + std::to_wstring(i));
    EXPECT_EQ(Paths(download), expected);
    ASSERT_EQ(Cache().size(), 4u);  // the three that match and the changed one, read in full

    // The next check believes the cache through the listing's sizes and times, whatever the content.
    {
        Lock lock(h.core().state_lock);
        h.core().check_cache[L"pack\\same.bin"].crc32 = 0xDEADBEEF;
        h.core().check_cache[L"pack\\case.bin"].crc32 = 0xDEADBEEF;
    }
    ASSERT_TRUE(Check(list));
    expected.insert(expected.begin(), {L"pack\\same.bin", L"pack\\case.bin"});
    EXPECT_EQ(Paths(download), expected);
}

TEST_F(CheckTest, FileChangedWhileHashedIsNotRemembered) {
    // The listed content; another program rewrites the file's first bytes (already hashed) while the rest
    // is still being read. Remembering that CRC with the new size and time would vouch for the changed file.
    const std::string content = test::RandomBytes(48 * 1048576, 7);
    const uint32_t crc = Crc32(content.data(), content.size());
    const std::wstring full = JoinPath(h.game.path(), L"big.bin");
    const std::vector<FileEntry> list = {Entry(L"big.bin", crc, content.size())};
    // The change must fall inside the read; a loaded machine may let the hashing finish first, then try again.
    bool changed_while_hashing = false;
    for (int attempt = 0; attempt < 5 && !changed_while_hashing; ++attempt) {
        ASSERT_TRUE(Put(L"big.bin", content));
        {
            Lock lock(h.core().state_lock);
            h.core().check_cache.clear();
        }
        h.core().hashed_bytes.store(0);
        uint64_t hashed_at_change = UINT64_MAX;
        std::atomic<bool> check_ended{false};
        std::thread writer([&] {
            while (h.core().hashed_bytes.load() < 1048576) {
                if (check_ended.load()) return;
                Sleep(0);
            }
            UniqueHandle file(CreateFileW(full.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                          OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
            DWORD wrote = 0;
            WriteFile(file.get(), "changed", 7, &wrote, nullptr);
            FILETIME t = {0x12345678, 0x01D00000};
            SetFileTime(file.get(), nullptr, nullptr, &t);
            hashed_at_change = h.core().hashed_bytes.load();
        });
        const bool checked = Check(list);
        check_ended = true;
        writer.join();
        ASSERT_TRUE(checked);
        changed_while_hashing = hashed_at_change < content.size();
    }
    ASSERT_TRUE(changed_while_hashing) << "the hashing always ended before the file could be changed";
    EXPECT_EQ(Cache().count(L"big.bin"), 0u);
    // The next check reads the file again and finds it changed.
    ASSERT_TRUE(Check(list));
    EXPECT_EQ(Paths(download), std::vector<std::wstring>{L"big.bin"});
}

TEST_F(CheckTest, CacheHitDoesNotOpenTheFile) {
    ASSERT_TRUE(Put(L"held.bin", "123456789"));
    const std::wstring full = JoinPath(h.game.path(), L"held.bin");
    const std::vector<FileEntry> list = {Entry(L"held.bin", kCrc123456789, 9)};
    // Held without sharing, the file cannot be read: without a cache entry it must be fetched.
    UniqueHandle holder(CreateFileW(full.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(holder);
    ASSERT_TRUE(Check(list));
    EXPECT_EQ(download.size(), 1u);
    holder.reset();
    ASSERT_TRUE(Check(list));  // hashed and remembered
    EXPECT_TRUE(download.empty());
    holder.reset(CreateFileW(full.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(holder);
    ASSERT_TRUE(Check(list));
    EXPECT_TRUE(download.empty());
}

TEST_F(CheckTest, PatcherOwnEntry) {
    test::LogCapture log;
    ASSERT_TRUE(Put(L"Quenlor.exe", "abc"));
    ASSERT_TRUE(Put(L"a.bin", "123456789"));
    h.seams.exe_path = JoinPath(h.game.path(), L"Quenlor.exe");
    h.core().own_exe_name = L"Quenlor.exe";

    ASSERT_TRUE(Check({Entry(L"QUENLOR.EXE", 0x11111111, 3), Entry(L"a.bin", kCrc123456789, 9)}));
    EXPECT_TRUE(download.empty());
    EXPECT_TRUE(needs_patcher);
    EXPECT_EQ(patcher.path, L"QUENLOR.EXE");
    EXPECT_EQ(patcher.crc32, 0x11111111u);
    EXPECT_TRUE(h.core().own_exe_crc_known);
    EXPECT_EQ(h.core().own_exe_crc, kCrcAbc);
    EXPECT_TRUE(log.Contains("Kontrol: 1 dosyadan 0 tanesi guncellenecek (0 B) + patcher"));
    EXPECT_EQ(Cache().count(L"quenlor.exe"), 0u);

    ASSERT_TRUE(Check({Entry(L"quenlor.exe", kCrcAbc, 3)}));
    EXPECT_FALSE(needs_patcher);
    EXPECT_TRUE(download.empty());

    // A patcher entry below the top level is an ordinary file.
    ASSERT_TRUE(Check({Entry(L"sub\\Quenlor.exe", kCrcAbc, 3)}));
    EXPECT_EQ(download.size(), 1u);

    // Game files on the patcher's own copies in the temp folder are refused.
    ASSERT_TRUE(Check({Entry(L"temp\\quenlor.EXE.new", 1, 3), Entry(L"TEMP\\Quenlor.exe.old", 1, 3),
                       Entry(L"temp\\Quenlor.exe.bak", 1, 3)}));
    EXPECT_EQ(Paths(download), std::vector<std::wstring>{L"temp\\Quenlor.exe.bak"});
    EXPECT_TRUE(log.Contains(
        "Gecersiz yol atlandi (patcher'in temp klasorundeki kendi dosyasiyla cakisir): temp\\quenlor.EXE.new"));

    // When the executable cannot be read its entry is dropped and tried again next time.
    test::Harness other;
    other.seams.exe_path = JoinPath(other.game.path(), L"gone.exe");
    other.core().own_exe_name = L"gone.exe";
    std::vector<FileEntry> out;
    FileEntry own;
    bool needs = true;
    ASSERT_TRUE(other.core().CheckFiles({Entry(L"gone.exe", 1, 1)}, &out, &own, &needs));
    EXPECT_FALSE(needs);
    EXPECT_TRUE(out.empty());
    EXPECT_FALSE(other.core().own_exe_crc_known);
}

TEST_F(CheckTest, CancelledCheckReturnsFalse) {
    ASSERT_TRUE(Put(L"a.bin", "123456789"));
    h.engine().Cancel();
    EXPECT_FALSE(Check({Entry(L"a.bin", kCrc123456789, 9), Entry(L"b.bin", 1, 1)}));
    EXPECT_TRUE(download.empty());
}

TEST_F(CheckTest, CacheFileSurvivesARestartAndForeignFilesAreIgnored) {
    ASSERT_TRUE(CreateDirectories(h.temp_dir()));
    ASSERT_TRUE(Put(L"a b.bin", "123456789"));
    ASSERT_TRUE(Check({Entry(L"a b.bin", kCrc123456789, 9)}));
    {
        Lock lock(h.core().state_lock);
        h.core().remembered_run_path = L"bin\\game.exe";
    }
    h.core().SaveCheckCache();
    const CheckCache saved = Cache();

    h.NewEngine();
    h.core().LoadCheckCache();
    const CheckCache loaded = Cache();
    ASSERT_EQ(loaded.size(), 1u);
    EXPECT_EQ(loaded.at(L"a b.bin").last_write, saved.at(L"a b.bin").last_write);
    EXPECT_EQ(loaded.at(L"a b.bin").crc32, kCrc123456789);
    EXPECT_EQ(h.engine().GetRunPath(), L"bin\\game.exe");

    const std::string text = test::ReadTestFile(h.core().CheckCachePath());
    ASSERT_TRUE(test::WriteTestFile(h.core().CheckCachePath(), "QNC0" + text.substr(4)));
    h.core().LoadCheckCache();
    EXPECT_TRUE(Cache().empty());
}

}  // namespace
}  // namespace qn
