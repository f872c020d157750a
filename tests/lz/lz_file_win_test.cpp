// File reader and writer: the file-to-file decode the engine does, and the open, share and close rules.
#include <gtest/gtest.h>
#include <windows.h>

#include "base/handles.h"
#include "lz/lz.h"
#include "lz/lz_file.h"
#include "lz_test_support.h"

namespace qn {
namespace {

using test::FixturePath;
using test::ReadFixture;

// Each fixture is decoded straight from its .9.lz file into a new file and compared byte for byte
// with its .raw twin. The empty shape checks that a zero-length output still succeeds.
TEST(LzFile, DecodesFileToFile) {
    test::TempDir dir;
    for (const char* shape : {"random_1536k", "text_2m", "empty"}) {
        SCOPED_TRACE(shape);
        const std::wstring target = dir.File(Utf8ToWide(shape));
        FileReader reader;
        ASSERT_TRUE(reader.Open(FixturePath(std::string(shape) + ".9.lz")));
        FileWriter writer;
        ASSERT_TRUE(writer.Create(target, nullptr));
        LzResult result = LzDecode(reader, &writer, nullptr, nullptr);
        reader.Close();
        // Checked separately from result.ok, which only reports the decode.
        EXPECT_TRUE(writer.Close());
        EXPECT_TRUE(result.ok) << WideToUtf8(result.message);
        std::vector<uint8_t> raw = ReadFixture(std::string(shape) + ".raw");
        EXPECT_EQ(result.outputSize, raw.size());
        EXPECT_EQ(test::ReadTestFile(target), std::string(raw.begin(), raw.end()));
    }
}

TEST(LzFile, ReaderOpenAndShareRules) {
    test::TempDir dir;
    FileReader missing;
    EXPECT_FALSE(missing.Open(dir.File(L"missing.lz")));
    uint8_t buffer[16];
    // A reader whose Open failed answers Read with 0 instead of failing.
    EXPECT_EQ(missing.Read(buffer, sizeof buffer), 0u);

    const std::wstring path = dir.File(L"data.lz");
    ASSERT_TRUE(test::WriteTestFile(path, "0123456789"));
    FileReader reader;
    ASSERT_TRUE(reader.Open(path));
    // Other readers may join; nobody may write while the decoder reads.
    UniqueHandle second_reader(
        CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
    EXPECT_TRUE(second_reader);
    // The intruder itself allows every kind of sharing, so its refusal can only come from the
    // reader's share mode.
    UniqueHandle intruder(CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                      OPEN_EXISTING, 0, nullptr));
    EXPECT_FALSE(intruder);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));

    // The file holds 10 bytes: 4 come first, then the remaining 6 even though 16 were asked for,
    // then 0 at the end. A closed reader also returns 0.
    EXPECT_EQ(reader.Read(buffer, 4), 4u);
    EXPECT_EQ(reader.Read(buffer, sizeof buffer), 6u);
    EXPECT_EQ(std::string(buffer, buffer + 6), "456789");
    EXPECT_EQ(reader.Read(buffer, sizeof buffer), 0u);
    reader.Close();
    EXPECT_EQ(reader.Read(buffer, sizeof buffer), 0u);
}

TEST(LzFile, WriterCreateWriteClose) {
    test::TempDir dir;
    FileWriter nowhere;
    unsigned long error = 0;
    // The cause of the failure is reported through the out parameter; a null pointer there is
    // accepted.
    EXPECT_FALSE(nowhere.Create(dir.File(L"no\\such\\folder\\out.bin"), &error));
    EXPECT_EQ(error, static_cast<unsigned long>(ERROR_PATH_NOT_FOUND));
    EXPECT_FALSE(nowhere.Create(dir.File(L"no\\such\\folder\\out.bin"), nullptr));
    EXPECT_TRUE(nowhere.Close());  // nothing open

    const std::wstring path = dir.File(L"out.bin");
    ASSERT_TRUE(test::WriteTestFile(path, "a much longer old content"));
    FileWriter writer;
    ASSERT_TRUE(writer.Create(path, nullptr));
    // The file is the writer's alone until it is closed.
    UniqueHandle reader(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                    OPEN_EXISTING, 0, nullptr));
    EXPECT_FALSE(reader);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    const uint8_t data[] = {'n', 'e', 'w'};
    // A zero-length write succeeds and adds nothing.
    EXPECT_TRUE(writer.Write(data, 0));
    EXPECT_TRUE(writer.Write(data, sizeof data));
    EXPECT_TRUE(writer.Close());
    // The longer old content is gone, so Create truncates the existing file.
    EXPECT_EQ(test::ReadTestFile(path), "new");  // truncated, then written
    // Writing after Close fails, while a second Close still returns true.
    EXPECT_FALSE(writer.Write(data, sizeof data));
    EXPECT_TRUE(writer.Close());
}

}  // namespace
}  // namespace qn
