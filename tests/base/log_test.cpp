#include "base/log.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "base/text.h"
#include "support/temp_dir.h"

namespace qn {
namespace {

// Strips the "HH:MM:SS.mmm  " prefix and checks its shape.
std::string MessageOf(const std::string& line) {
    EXPECT_GE(line.size(), 14u);
    if (line.size() < 14) return std::string();
    EXPECT_EQ(line[2], ':');
    EXPECT_EQ(line[5], ':');
    EXPECT_EQ(line[8], '.');
    EXPECT_EQ(line.substr(12, 2), "  ");
    return line.substr(14);
}

std::vector<std::string> LogLines(const std::wstring& path) {
    std::vector<std::string> lines = SplitLines(test::ReadTestFile(path));
    EXPECT_EQ(lines.back(), "") << "log must end with a line break";
    lines.pop_back();
    return lines;
}

TEST(Log, NothingBeforeOpenAndAfterClose) {
    test::TempDir dir;
    Log(L"before open %d", 1);
    const std::wstring path = dir.File(L"Quenlor.log");
    LogOpen(path);
    Log(L"hello %ls %d %u", L"d\u0131\u015F", -5, 7u);
    LogClose();
    Log(L"after close");
    const std::string text = test::ReadTestFile(path);
    ASSERT_GE(text.size(), 2u);
    EXPECT_EQ(text.substr(text.size() - 2), "\r\n");
    const auto lines = LogLines(path);
    ASSERT_EQ(lines.size(), 1u);
    // "ı" is written as UTF-8 C4 B1.
    EXPECT_EQ(MessageOf(lines[0]), "hello d\xC4\xB1\xC5\x9F -5 7");
}

TEST(Log, LongMessageIsCutAt2047Characters) {
    test::TempDir dir;
    const std::wstring path = dir.File(L"Quenlor.log");
    LogOpen(path);
    const std::wstring long_message(3000, L'x');
    Log(L"%ls", long_message.c_str());
    LogClose();
    const auto lines = LogLines(path);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(MessageOf(lines[0]), std::string(2047, 'x'));
}

TEST(Log, CapStopsAfterTheLineThatCrossesIt) {
    test::TempDir dir;
    const std::wstring path = dir.File(L"Quenlor.log");
    LogOpen(path);
    const std::wstring chunk(1000, L'a');  // 1,016 bytes per line with time stamp and CR LF
    const size_t line_bytes = 14 + 1000 + 2;
    size_t lines_written = 0;
    for (; lines_written * line_bytes < kLogCapBytes; ++lines_written) Log(L"%ls", chunk.c_str());
    Log(L"%ls", L"dropped");
    Log(L"%ls", L"dropped too");
    LogClose();
    const std::string text = test::ReadTestFile(path);
    EXPECT_EQ(text.size(), lines_written * line_bytes);
    EXPECT_GT(text.size(), kLogCapBytes);
    EXPECT_LT(text.size(), kLogCapBytes + line_bytes);
    EXPECT_EQ(text.find("dropped"), std::string::npos);
}

TEST(Log, ThreadsNeverMixLines) {
    test::TempDir dir;
    const std::wstring path = dir.File(L"Quenlor.log");
    LogOpen(path);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([t] {
            const std::wstring body(200, static_cast<wchar_t>(L'a' + t));
            for (int i = 0; i < 300; ++i) Log(L"%ls", body.c_str());
        });
    }
    for (auto& thread : threads) thread.join();
    LogClose();
    const auto lines = LogLines(path);
    ASSERT_EQ(lines.size(), 1200u);
    for (const std::string& line : lines) {
        const std::string message = MessageOf(line);
        ASSERT_EQ(message.size(), 200u);
        EXPECT_EQ(message, std::string(200, message[0]));
    }
}

TEST(Log, ReopenRecreatesTheFile) {
    test::TempDir dir;
    const std::wstring path = dir.File(L"Quenlor.log");
    LogOpen(path);
    Log(L"first run");
    LogClose();
    LogOpen(path);
    Log(L"second open");
    LogOpen(path);  // again while open: the file is recreated, not lost
    Log(L"second run");
    LogClose();
    const auto lines = LogLines(path);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(MessageOf(lines[0]), "second run");
}

}  // namespace
}  // namespace qn
