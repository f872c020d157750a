// Windows sharing and attribute rules of the whole-file helpers.
#include <gtest/gtest.h>
#include <windows.h>

#include <vector>

#include "base/crc32.h"
#include "base/handles.h"
#include "base/text.h"
#include "support/temp_dir.h"

namespace qn {
namespace {

TEST(FileWin, CrcOfAFileOpenForWritingByAnotherHandle) {
    test::TempDir dir;
    const std::wstring path = dir.File(L"busy.dat");
    ASSERT_TRUE(test::WriteTestFile(path, "123456789"));
    // This handle writes and shares only reading, so under Windows sharing rules FileCrc32's own
    // open succeeds only if it allows write sharing; success with the full CRC and size is
    // expected.
    UniqueHandle writer(CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(writer);
    uint32_t crc = 0;
    uint64_t size = 0;
    EXPECT_TRUE(FileCrc32(path, &crc, &size));
    EXPECT_EQ(crc, 0xCBF43926u);
    EXPECT_EQ(size, 9u);
}

// Crc32OfOpenFile reads through the caller's buffer and calls the callback with each block's byte
// count. It returns false when the callback does, leaving crc and read for the bytes read so far.
TEST(FileWin, StreamingCrcInSmallBlocksAndStopped) {
    test::TempDir dir;
    const std::wstring path = dir.File(L"check.dat");
    ASSERT_TRUE(test::WriteTestFile(path, "123456789"));
    UniqueHandle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(file);
    // Blocks of 4 bytes: 4, 4, 1, so the CRC is carried across block boundaries.
    uint8_t buffer[4];
    std::vector<uint32_t> blocks;
    uint32_t crc = 0;
    uint64_t read = 0;
    EXPECT_TRUE(Crc32OfOpenFile(file.get(), buffer, sizeof(buffer), &crc, &read, [&](uint32_t bytes) {
        blocks.push_back(bytes);
        return true;
    }));
    EXPECT_EQ(crc, 0xCBF43926u);
    EXPECT_EQ(read, 9u);
    EXPECT_EQ(blocks, (std::vector<uint32_t>{4, 4, 1}));

    // A stop after the first block: false, and the CRC of what was read ("1234": 0x9BE3E0A3).
    LARGE_INTEGER start = {};
    // The first run left the file pointer at the end, so it is moved back to the start before the
    // second run.
    ASSERT_TRUE(SetFilePointerEx(file.get(), start, nullptr, FILE_BEGIN));
    EXPECT_FALSE(Crc32OfOpenFile(file.get(), buffer, sizeof(buffer), &crc, &read, [](uint32_t) { return false; }));
    EXPECT_EQ(read, 4u);
    EXPECT_EQ(crc, 0x9BE3E0A3u);
}

// WriteFileAtomic must replace a read-only target, and the new file is expected without the
// read-only attribute.
TEST(FileWin, WriteAtomicOverReadOnlyTarget) {
    test::TempDir dir;
    const std::wstring path = dir.File(L"ro.txt");
    ASSERT_TRUE(test::WriteTestFile(path, "old"));
    ASSERT_TRUE(SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_READONLY));
    ASSERT_TRUE(WriteFileAtomic(path, "new", 3));
    EXPECT_EQ(test::ReadTestFile(path), "new");
    EXPECT_EQ(GetFileAttributesW(path.c_str()) & FILE_ATTRIBUTE_READONLY, 0u);
}

TEST(FileWin, FailedRenameKeepsTheOldFileAndNoTemporary) {
    test::TempDir dir;
    const std::wstring path = dir.File(L"held.txt");
    ASSERT_TRUE(test::WriteTestFile(path, "old content"));
    {
        // Another program holds the target without delete sharing: the replacing rename must fail.
        UniqueHandle holder(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
        ASSERT_TRUE(holder);
        // The rename fails, so WriteFileAtomic returns false and must still remove its temporary.
        EXPECT_FALSE(WriteFileAtomic(path, "new", 3));
        EXPECT_FALSE(FileExists(path + L".qntmp"));
    }
    // The holder closes at the end of the block, and the file still has its old content.
    EXPECT_EQ(test::ReadTestFile(path), "old content");
}

TEST(FileWin, ReadWholeFileRefusesAFileOpenWithoutSharing) {
    test::TempDir dir;
    const std::wstring path = dir.File(L"locked.bin");
    ASSERT_TRUE(test::WriteTestFile(path, "abc"));
    // Share mode 0 refuses every other open, so ReadWholeFile fails and must also clear the preset
    // byte.
    UniqueHandle holder(CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(holder);
    std::vector<uint8_t> bytes{9};
    EXPECT_FALSE(ReadWholeFile(path, &bytes, 100));
    EXPECT_TRUE(bytes.empty());
}

TEST(TextWin, ExePathIsAnAbsoluteWindowsPath) {
    const std::wstring exe = ExePath();
    ASSERT_GT(exe.size(), 3u);
    // In a drive-letter path the second character is the colon.
    EXPECT_EQ(exe[1], L':');
    EXPECT_TRUE(EndsWithNoCaseWide(exe, L".exe"));
}

TEST(TextWin, CreateDirectoriesFromADriveRoot) {
    test::TempDir dir;
    // Neither level, x nor y, exists yet under the temporary folder, so both must be created.
    const std::wstring deep = dir.path() + L"\\x\\y";
    ASSERT_EQ(dir.path()[1], L':');
    EXPECT_TRUE(CreateDirectories(deep));
    EXPECT_TRUE(DirectoryExists(deep));
}

}  // namespace
}  // namespace qn
