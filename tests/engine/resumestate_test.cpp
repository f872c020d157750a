// The resume state file: trusted only while it still describes the listed file, and written back the way
// it was read.
#include <gtest/gtest.h>

#include "engine/downloads.h"
#include "engine/records.h"

namespace qn {
namespace {

std::vector<uint8_t> Bytes(const std::string& text) { return std::vector<uint8_t>(text.begin(), text.end()); }

// Each state line holds a header, the CRC and size of the listed file, the download size, the
// segment size and one flag per segment. For 2049 bytes in 1024-byte segments there are three
// segments. Flags 101 leave the middle one to fetch and count 1024 + 1 bytes done, because the
// last segment is 2049 − 2048 = 1 byte.
TEST(ResumeStateText, TrustRules) {
    struct Case {
        const char* name;
        const char* state;
        bool ok;
        // count is the number of segments, and left is the number of segments whose flag is not
        // set.
        int count, left;
        uint64_t downloaded;
    };
    const Case cases[] = {
        {"valid, short last segment", "QNS1 00abcdef 5000 2049 1024 101", true, 3, 1, 1024 + 1},
        {"exact multiple: no short segment", "QNS1 00abcdef 5000 2048 1024 01", true, 2, 1, 1024},
        {"another segment size is kept", "QNS1 00abcdef 5000 2048 512 1111", true, 4, 0, 2048},
        {"flags one short", "QNS1 00abcdef 5000 2049 1024 10", false, 0, 0, 0},
        {"another CRC", "QNS1 00abcdee 5000 2049 1024 101", false, 0, 0, 0},
        {"another size", "QNS1 00abcdef 5001 2049 1024 101", false, 0, 0, 0},
        {"foreign header", "QNS2 00abcdef 5000 2049 1024 101", false, 0, 0, 0},
        {"five fields", "QNS1 00abcdef 5000 2049 1024", false, 0, 0, 0},
        {"zero download size", "QNS1 00abcdef 5000 0 1024 1", false, 0, 0, 0},
        {"negative segment size", "QNS1 00abcdef 5000 2048 -1024 11", false, 0, 0, 0},
        {"not a number", "QNS1 00abcdef 5000 2x48 1024 11", false, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ResumeState resume;
        // The state is trusted only when its CRC and size match the listed 0x00ABCDEF and 5000.
        ASSERT_EQ(ParseResumeStateText(Bytes(c.state), 0x00ABCDEF, 5000, &resume), c.ok);
        if (!c.ok) continue;
        std::string written;
        DownloadState state([&](const std::wstring&, const std::string& text) { written = text; });
        DownloadJob job;
        job.crc32 = 0x00ABCDEF;
        job.size = 5000;
        state.Begin({job});
        // Resume returns true only when no segment is left to fetch.
        EXPECT_EQ(state.Resume(0, resume), c.left == 0);
        const DownloadTotals totals = state.Totals();
        // In the first case, 1025 / 2049 of the download counts as done.
        EXPECT_DOUBLE_EQ(totals.current_fraction,
                         static_cast<double>(c.downloaded) / static_cast<double>(resume.download_size));
        EXPECT_EQ(static_cast<int>(resume.segment_done.size()), c.count);
        // Written back the same way: a segment that arrives changes its flag and nothing else.
        DownloadJob back = job;
        back.download_size = resume.download_size;
        back.segment_size = resume.segment_size;
        back.segment_done = resume.segment_done;
        // The CRC comes back as eight lowercase hex digits, so the formatted text equals the input
        // exactly.
        EXPECT_EQ(FormatResumeStateText(back), c.state);
    }
}

TEST(ResumeStateText, AnyFlagButOneIsMissingAndBlanksMayVary) {
    ResumeState resume;
    // The parser accepts blank lines, tabs, doubled spaces, a 0x prefix and a final newline. Any
    // flag character other than 1 counts as missing, so 1x? reads as 1, 0, 0.
    ASSERT_TRUE(ParseResumeStateText(Bytes("\r\n QNS1\t0xABCDEF 5000  3 1 1x?\n"), 0x00ABCDEF, 5000, &resume));
    EXPECT_EQ(resume.segment_done, (std::vector<uint8_t>{1, 0, 0}));
    EXPECT_EQ(resume.download_size, 3);
    EXPECT_EQ(resume.segment_size, 1);
    // Empty text is refused even when the expected CRC and size are zero.
    EXPECT_FALSE(ParseResumeStateText(Bytes(""), 0, 0, &resume));
}

}  // namespace
}  // namespace qn
