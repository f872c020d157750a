/*
 * Checks how qn_removed comment lines of a file list become removal entries, and how
 * ForgetListedFiles drops any entry whose path the same release still lists. Each line case is
 * parsed after a qn_serial line. The test then compares the count of refused lines and the single
 * entry taken, if any, with the case.
 */
#include <gtest/gtest.h>

#include "engine/removed.h"
#include "log_capture.h"

namespace qn {
namespace {

constexpr char kSha[] = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";  // SHA-256 of "abc"

TEST(RemovedFiles, LinesAsThePatcherReadsThem) {
    struct Case {
        const char* name;
        std::string line;
        const wchar_t* path;  // nullptr: not taken
        // True when the line is a qn_removed line that is refused and counted; other comments and
        // data lines are skipped without being counted.
        bool counted_invalid;
    };
    // The blanks on both sides let each case splice the digest between the size and the path.
    const std::string sha = std::string(" sha256=") + kSha + " ";
    // In the second case the parser accepts blanks before the mark, an uppercase CRC, and a
    // trailing space and carriage return. It turns slashes into backslashes and keeps the inner
    // double space. Temp and temp are refused in any letter case, while temp2 is an ordinary
    // folder.
    const Case cases[] = {
        {"plain", "# qn_removed 352441c2 3" + sha + "a.bin", L"a.bin", false},
        {"folder and spaces kept", "  # qn_removed 352441C2 3" + sha + "My Folder/a  b.txt \r", L"My Folder\\a  b.txt",
         false},
        {"another comment", "# qn_serial 4", nullptr, false},
        {"no space after the mark", "#qn_removed 352441c2 3" + sha + "a.bin", nullptr, false},
        {"data line", "352441c2 3" + sha + "- a.bin", nullptr, false},
        {"no sha256", "# qn_removed 352441c2 3 - a.bin", nullptr, true},
        {"short sha256", "# qn_removed 352441c2 3 sha256=ba78 a.bin", nullptr, true},
        {"bad crc", "# qn_removed xyz 3" + sha + "a.bin", nullptr, true},
        {"negative size", "# qn_removed 352441c2 -3" + sha + "a.bin", nullptr, true},
        {"no path", "# qn_removed 352441c2 3" + sha, nullptr, true},
        {"escapes the folder", "# qn_removed 352441c2 3" + sha + "../a.bin", nullptr, true},
        {"absolute", "# qn_removed 352441c2 3" + sha + "C:/Windows/a.bin", nullptr, true},
        {"the patcher's temp folder", "# qn_removed 352441c2 3" + sha + "Temp/qn_x.part", nullptr, true},
        {"the temp folder itself", "# qn_removed 352441c2 3" + sha + "temp", nullptr, true},
        {"a folder named like it", "# qn_removed 352441c2 3" + sha + "temp2/a.bin", L"temp2\\a.bin", false},
    };
    for (const Case& c : cases) {
        test::LogCapture log;
        const std::string body = "# qn_serial 1\n" + c.line + "\n";
        std::vector<RemovedFile> removed;
        // The return value counts refused qn_removed lines; accepted entries are appended to
        // removed.
        const unsigned invalid = ParseRemovedFiles(std::vector<uint8_t>(body.begin(), body.end()), &removed);
        EXPECT_EQ(invalid, c.counted_invalid ? 1u : 0u) << c.name;
        // This is an ASSERT, so the indexing below only runs when exactly one entry was taken.
        ASSERT_EQ(removed.size(), c.path ? 1u : 0u) << c.name;
        if (!c.path) continue;
        EXPECT_EQ(removed[0].path, c.path) << c.name;
        EXPECT_EQ(removed[0].crc32, 0x352441c2u) << c.name;
        EXPECT_EQ(removed[0].size, 3u) << c.name;
        // Checking the first and last digest bytes shows that the 64 hex digits were decoded in
        // order into 32 bytes.
        EXPECT_EQ(removed[0].sha256[0], 0xba) << c.name;
        EXPECT_EQ(removed[0].sha256[31], 0xad) << c.name;
    }
}

// A path any list of this release names stays, whatever letter case either side writes it in; the others go
// on to be compared with the player's copies.
TEST(RemovedFiles, ListedAgainIsForgotten) {
    std::vector<RemovedFile> removed(3);
    removed[0].path = L"Data\\Old.bin";
    removed[1].path = L"gone.bin";
    removed[2].path = L"data\\kept.BIN";
    std::vector<FileEntry> listed(2);
    listed[0].path = L"data\\old.bin";
    listed[1].path = L"DATA\\KEPT.bin";
    ForgetListedFiles(listed, &removed);
    ASSERT_EQ(removed.size(), 1u);
    EXPECT_EQ(removed[0].path, L"gone.bin");
}

}  // namespace
}  // namespace qn
