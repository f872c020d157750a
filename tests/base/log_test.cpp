/*
 * Drives the global log through LogOpen, Log, LogSummary, LogResult and LogClose and reads the
 * file back. Each line is a time stamp, two spaces and the UTF-8 message, ended by CR LF, and
 * calls outside an open log are dropped. Past kLogCapBytes, detail lines are left out behind one
 * marker line. Lines whose prefix classifies them as Summary or Result keep going into bounded
 * reserves, with the whole file held to LogBudget::kMostBytes.
 */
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
    // 14 is the 12-character stamp plus its two spaces, and a shorter line fails the check and
    // gives an empty message.
    EXPECT_GE(line.size(), 14u);
    if (line.size() < 14) return std::string();
    EXPECT_EQ(line[2], ':');
    EXPECT_EQ(line[5], ':');
    EXPECT_EQ(line[8], '.');
    EXPECT_EQ(line.substr(12, 2), "  ");
    return line.substr(14);
}

std::vector<std::string> LogLines(const std::wstring& path) {
    // A file that ends with a line break splits into a last empty string, which is checked and
    // dropped.
    std::vector<std::string> lines = SplitLines(test::ReadTestFile(path));
    EXPECT_EQ(lines.back(), "") << "log must end with a line break";
    lines.pop_back();
    return lines;
}

TEST(Log, NothingBeforeOpenAndAfterClose) {
    test::TempDir dir;
    // This is written before LogOpen, so it must not appear in the file.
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

// Fills the log with 1,000-character detail lines until a line has crossed the cap; returns how many.
size_t FillPastCap() {
    const std::wstring chunk(1000, L'a');  // 1,016 bytes per line with time stamp and CR LF
    const size_t line_bytes = 14 + 1000 + 2;
    size_t lines_written = 0;
    // The loop stops once the counted bytes reach the cap, so the last line written is the one
    // that crosses it, and the count is the cap divided by 1016, rounded up.
    for (; lines_written * line_bytes < kLogCapBytes; ++lines_written) Log(L"%ls", chunk.c_str());
    return lines_written;
}

int CountContaining(const std::vector<std::string>& lines, const std::string& part) {
    int count = 0;
    for (const std::string& line : lines) count += line.find(part) != std::string::npos;
    return count;
}

// This is the text of the single marker line written where detail lines start being left out.
constexpr char kDetailsCutMark[] = "dosya basina satirlar yazilmiyor";

TEST(Log, PastTheCapKeepsErrorsWarningsSummariesAndTheResult) {
    test::TempDir dir;
    const std::wstring path = dir.File(L"Quenlor.log");
    LogOpen(path);
    const size_t filled = FillPastCap();
    // A Guncellendi line is a detail line, so each one after the cap is dropped, including the one
    // written after LogResult.
    Log(L"Guncellendi: %ls (1 KB)", L"data\\a.pak");
    Log(L"Uyari: gecici dosya silinemedi: %ls (5)", L"x.part");
    Log(L"Guncellendi: %ls (1 KB)", L"data\\b.pak");
    LogSummary(L"Kontrol: %u dosyadan %u tanesi guncellenecek", 20000u, 20000u);
    Log(L"HATA: %ls", L"Dosya yazilamiyor.");
    LogResult(L"Tamamlandi.");
    Log(L"Guncellendi: %ls (1 KB)", L"data\\c.pak");
    LogClose();

    const auto lines = LogLines(path);
    // The expected lines are the filled lines, then the marker, the warning, the summary, the
    // error and the result, which is five more.
    ASSERT_EQ(lines.size(), filled + 5);
    // The line that crossed the cap was written whole, and every detail line after it is left out.
    EXPECT_EQ(MessageOf(lines[filled - 1]), std::string(1000, 'a'));
    EXPECT_EQ(CountContaining(lines, "Guncellendi"), 0);
    // One line says so, where the first one was left out.
    EXPECT_EQ(CountContaining(lines, kDetailsCutMark), 1);
    EXPECT_NE(MessageOf(lines[filled]).find(kDetailsCutMark), std::string::npos);
    EXPECT_EQ(MessageOf(lines[filled + 1]), "Uyari: gecici dosya silinemedi: x.part (5)");
    EXPECT_EQ(MessageOf(lines[filled + 2]), "Kontrol: 20000 dosyadan 20000 tanesi guncellenecek");
    EXPECT_EQ(MessageOf(lines[filled + 3]), "HATA: Dosya yazilamiyor.");
    EXPECT_EQ(MessageOf(lines[filled + 4]), "Tamamlandi.");
}

TEST(Log, ReservesPastTheCapAreBoundedAndKeepRoomForTheResult) {
    test::TempDir dir;
    const std::wstring path = dir.File(L"Quenlor.log");
    LogOpen(path);
    FillPastCap();
    const std::wstring warning(1000, L'w');
    // Uyari: lines are classified as Summary, as ClassifiesByPrefix checks, so they are not cut
    // with the details.
    for (int i = 0; i < 2000; ++i) Log(L"Uyari: %ls", warning.c_str());  // twice the whole file in warnings
    for (int i = 0; i < 2000; ++i) Log(L"Guncellendi: %d", i);
    Log(L"HATA: %ls", L"son hata");
    LogResult(L"Tamamlandi.");
    const std::wstring error(1000, L'e');
    for (int i = 0; i < 2000; ++i) Log(L"HATA: %ls", error.c_str());  // a retry loop gone wild
    // This result comes after the flood of errors, and it is expected to be dropped.
    LogResult(L"lost beyond every reserve");
    LogClose();

    const std::string text = test::ReadTestFile(path);
    EXPECT_LE(text.size(), LogBudget::kMostBytes);
    // The file grows beyond the cap plus both reserves yet stays within the hard limit.
    EXPECT_GT(text.size(), uint64_t{kLogCapBytes} + kLogSummaryReserveBytes + kLogResultReserveBytes);
    const auto lines = LogLines(path);
    EXPECT_EQ(CountContaining(lines, kDetailsCutMark), 1);
    // A second, different marker line is expected exactly once after the warnings stop being
    // written.
    EXPECT_EQ(CountContaining(lines, "uyari payi da doldu"), 1);
    EXPECT_EQ(CountContaining(lines, "Guncellendi"), 0);
    EXPECT_EQ(CountContaining(lines, "HATA: son hata"), 1);
    EXPECT_EQ(CountContaining(lines, "Tamamlandi."), 1);
    EXPECT_EQ(CountContaining(lines, "lost beyond"), 0);
    // Warnings used their reserve and no more: about a quarter of a MiB of them.
    const int warnings = CountContaining(lines, "Uyari: ");
    EXPECT_GT(warnings, 200);
    EXPECT_LT(warnings, 300);
}

TEST(Log, ClassifiesByPrefix) {
    // The match is a case-sensitive prefix at the very start, so "Skin uyarisi:" and lowercase
    // "hata:" stay Detail.
    EXPECT_EQ(ClassifyLogMessage(L"HATA: x"), LogKind::Result);
    EXPECT_EQ(ClassifyLogMessage(L"Uyari: x"), LogKind::Summary);
    EXPECT_EQ(ClassifyLogMessage(L"Skin uyarisi: x"), LogKind::Detail);
    EXPECT_EQ(ClassifyLogMessage(L"hata: lower case is no prefix of ours"), LogKind::Detail);
    EXPECT_EQ(ClassifyLogMessage(L""), LogKind::Detail);
}

TEST(Log, ThreadsNeverMixLines) {
    test::TempDir dir;
    const std::wstring path = dir.File(L"Quenlor.log");
    LogOpen(path);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // Four threads write 300 lines each, and every message is 200 copies of the thread's own
        // letter, so a line mixed from two calls would show a wrong length or a second letter.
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
    // Only the file from the last LogOpen remains, so the first run and "second open" were both
    // lost when the file was recreated.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(MessageOf(lines[0]), "second run");
}

TEST(Log, AppendKeepsTheEarlierRunAndItsBytesCount) {
    struct Case {
        const char* name;
        std::string before;     // what the earlier process left
        std::string kept;       // what must still start the file
        bool detail_written;    // a detail line of this run
    };
    // A torn last line gets CR LF before this run's lines. A file already at the cap has this
    // run's detail line left out behind the marker, though the error line still goes in. A file
    // over LogBudget::kMostBytes is not kept at all.
    const Case cases[] = {
        {"earlier run", "10:00:00.000  first run\r\n", "10:00:00.000  first run\r\n", true},
        {"torn last line", "10:00:00.000  torn", "10:00:00.000  torn\r\n", true},
        {"no file", "", "", true},
        {"earlier run at the cap", std::string(kLogCapBytes - 2, 'x') + "\r\n", std::string(kLogCapBytes - 2, 'x'),
         false},
        {"not a log of ours", std::string(LogBudget::kMostBytes + 1, 'y'), "", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        const std::wstring path = dir.File(L"Quenlor.log");
        if (!c.before.empty()) {
            ASSERT_TRUE(test::WriteTestFile(path, c.before));
        }
        LogOpen(path, LogStart::Append);
        Log(L"second run");
        Log(L"HATA: %ls", L"after the swap");
        LogClose();
        const std::string text = test::ReadTestFile(path);
        EXPECT_EQ(text.compare(0, c.kept.size(), c.kept), 0);
        EXPECT_EQ(text.find("second run") != std::string::npos, c.detail_written);
        EXPECT_EQ(text.find(kDetailsCutMark) != std::string::npos, !c.detail_written);
        // The error line is expected in every case, even when details are cut.
        EXPECT_NE(text.find("HATA: after the swap\r\n"), std::string::npos);
        EXPECT_EQ(text.find("yyyy"), std::string::npos);
    }
}

}  // namespace
}  // namespace qn
