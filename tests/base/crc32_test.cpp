/*
 * Checks Crc32 against fixed check values and against Crc32Update fed in pieces. It then tests the
 * file helpers that use it: FileCrc32 on empty, missing and multi-block files, ReadWholeFile's
 * inclusive size limit, and WriteFileAtomic, which writes through a path + ".qntmp" temporary that
 * must not remain afterwards.
 */
#include "base/crc32.h"

#include <gtest/gtest.h>

#include <string>

#include "base/text.h"
#include "support/temp_dir.h"

namespace qn {
namespace {

TEST(Crc32, PublishedCheckValues) {
    EXPECT_EQ(Crc32("", 0), 0u);
    // This is the standard CRC-32 check input, and the same value is expected again from FileCrc32
    // and Crc32OfOpenFile.
    EXPECT_EQ(Crc32("123456789", 9), 0xCBF43926u);
    EXPECT_EQ(Crc32("The quick brown fox jumps over the lazy dog", 43), 0x414FA339u);
    const std::string zeros(1000, '\0');
    EXPECT_EQ(Crc32(zeros.data(), zeros.size()), 0x060B1780u);  // 1000 zero bytes, as zlib gives
}

TEST(Crc32, PiecesGiveTheSameValue) {
    std::string data;
    // Byte i is (i*131+7) truncated to char, so i=1 gives 138, and the data is not one repeated
    // value.
    for (int i = 0; i < 1000; ++i) data.push_back(static_cast<char>(i * 131 + 7));
    const uint32_t whole = Crc32(data.data(), data.size());
    // A piece of 8 divides 1000 evenly, while 7, 9 and 999 leave a short last piece of 6, 1 and 1
    // bytes, which std::min clamps.
    for (size_t piece : {1u, 7u, 8u, 9u, 64u, 999u}) {
        uint32_t state = 0xFFFFFFFFu;
        for (size_t at = 0; at < data.size(); at += piece)
            Crc32Update(&state, data.data() + at, std::min(piece, data.size() - at));
        EXPECT_EQ(~state, whole) << piece;
    }
    // Unaligned starts use the same arithmetic.
    EXPECT_EQ(Crc32(data.data() + 1, 9), Crc32(std::string(data, 1, 9).data(), 9));
}

TEST(FileCrc, EmptyMissingAndLarger) {
    test::TempDir dir;
    // crc and size start at 1, so the empty-file case shows that both are overwritten with 0 and
    // not left as they were.
    uint32_t crc = 1;
    uint64_t size = 1;
    ASSERT_TRUE(test::WriteTestFile(dir.File(L"empty"), ""));
    EXPECT_TRUE(FileCrc32(dir.File(L"empty"), &crc, &size));
    EXPECT_EQ(crc, 0u);
    EXPECT_EQ(size, 0u);
    EXPECT_FALSE(FileCrc32(dir.File(L"missing"), &crc, &size));

    // More than one 1 MiB block.
    std::string big(3 * 1048576 + 5, 'q');
    // The file is 3 * 1048576 + 5 bytes, so it is read as three full blocks plus a 5-byte tail,
    // and its CRC must equal the in-memory one.
    ASSERT_TRUE(test::WriteTestFile(dir.File(L"big"), big));
    EXPECT_TRUE(FileCrc32(dir.File(L"big"), &crc, &size));
    EXPECT_EQ(size, big.size());
    EXPECT_EQ(crc, Crc32(big.data(), big.size()));
    ASSERT_TRUE(test::WriteTestFile(dir.File(L"check"), "123456789"));
    EXPECT_TRUE(FileCrc32(dir.File(L"check"), &crc, &size));
    EXPECT_EQ(crc, 0xCBF43926u);
}

TEST(ReadWholeFile, LimitIsInclusive) {
    test::TempDir dir;
    const std::wstring path = dir.File(L"f");
    ASSERT_TRUE(test::WriteTestFile(path, "hello"));
    // The vector starts non-empty, so each call shows that it is replaced, and cleared on failure,
    // rather than appended to.
    std::vector<uint8_t> bytes{1, 2, 3};
    EXPECT_TRUE(ReadWholeFile(path, &bytes, 5));
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "hello");
    EXPECT_FALSE(ReadWholeFile(path, &bytes, 4));
    EXPECT_TRUE(bytes.empty());
    bytes = {1};
    EXPECT_FALSE(ReadWholeFile(dir.File(L"missing"), &bytes, 100));
    EXPECT_TRUE(bytes.empty());
    ASSERT_TRUE(test::WriteTestFile(path, ""));
    // A limit of zero still accepts an empty file.
    EXPECT_TRUE(ReadWholeFile(path, &bytes, 0));
    EXPECT_TRUE(bytes.empty());
}

TEST(WriteFileAtomic, ReplacesAndLeavesNoTemporary) {
    test::TempDir dir;
    const std::wstring path = dir.File(L"state.bin");
    ASSERT_TRUE(WriteFileAtomic(path, "first", 5));
    EXPECT_EQ(test::ReadTestFile(path), "first");
    // Writing empty content still leaves an existing, zero-length file.
    ASSERT_TRUE(WriteFileAtomic(path, "", 0));
    EXPECT_TRUE(FileExists(path));
    EXPECT_EQ(test::ReadTestFile(path), "");
    EXPECT_FALSE(FileExists(path + L".qntmp"));

    // A stale temporary from a crash is simply overwritten.
    ASSERT_TRUE(test::WriteTestFile(path + L".qntmp", "stale stale stale"));
    ASSERT_TRUE(WriteFileAtomic(path, "new", 3));
    EXPECT_EQ(test::ReadTestFile(path), "new");
    EXPECT_FALSE(FileExists(path + L".qntmp"));

    // A folder that does not exist: nothing to clean up, nothing created.
    EXPECT_FALSE(WriteFileAtomic(dir.File(L"no\\such\\dir\\f"), "x", 1));
}

}  // namespace
}  // namespace qn
