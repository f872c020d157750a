/*
 * Checks the disk-space arithmetic: DownloadBound gives the worst-case LZ stream for n bytes (4 +
 * n + n / 16 + 67), and DiskSpaceNeeded adds the downloads still missing, the growth over old
 * files, the copies standing beside old files and 1 MiB of slack into one total.
 */
#include "engine/diskspace.h"

#include <gtest/gtest.h>

namespace qn {
namespace {

constexpr uint64_t kMiB = 1048576;

TEST(DiskSpace, DownloadBoundIsTheLzStreamOfIncompressibleData) {
    EXPECT_EQ(DownloadBound(0), 71u);             // the size word and the stream's fixed 67 bytes
    EXPECT_EQ(DownloadBound(kMiB), 1114183u);     // 4 + 1048576 + 65536 + 67
    EXPECT_EQ(DownloadBound(15), 86u);            // 15 / 16 rounds down
}

TEST(DiskSpace, Table) {
    // Each file reads as new size, old size and part bytes already on disk; one new MiB gives
    // 1114183 + 1048576 + 0 + 1048576 = 3211335.
    struct Case {
        const char* name;
        std::vector<DiskFile> files;
        // The temporary copies are this many largest new sizes among replaced files: 2 MiB for
        // one, 2 + 1 MiB for two; zero counts as one.
        int parallel_copies;
        // Growth sums only what a file adds over its old copy, never what a smaller one gives
        // back.
        uint64_t downloads, growth, temporary_copies, total;
    };
    const Case cases[] = {
        {"nothing to download: the slack only", {}, 4, 0, 0, 0, kMiB},
        {"one new file", {{kMiB, 0, 0}}, 4, 1114183, kMiB, 0, 3211335},
        // Built from blocks of its old copy: the assembled copy stands beside the old file until the rename,
        // and the whole download stays possible (a fallback).
        {"delta update of a 6 MiB file over its old copy", {{6 * kMiB, 6 * kMiB, 0}}, 4, 6684743, 0, 6 * kMiB,
         14024775},
        {"a smaller new file gives nothing back before its rename", {{kMiB, 3 * kMiB, 0}}, 4, 1114183, 0, kMiB,
         3211335},
        {"a resumed part file: only what is missing", {{kMiB, 0, 1000000}}, 4, 114183, kMiB, 0, 2211335},
        {"a part file larger than the bound: nothing more", {{kMiB, 0, 2 * kMiB}}, 4, 0, kMiB, 0, 2 * kMiB},
        {"temporary copy of the largest replaced file",
         {{2 * kMiB, 2 * kMiB, 0}, {kMiB, 4 * kMiB, 0}, {3 * kMiB, 0, 0}}, 1, 6684885, 3 * kMiB, 2 * kMiB,
         12976341},
        {"two decoded at once: the two largest copies",
         {{2 * kMiB, 2 * kMiB, 0}, {kMiB, 4 * kMiB, 0}, {3 * kMiB, 0, 0}}, 2, 6684885, 3 * kMiB, 3 * kMiB,
         14024917},
        {"no parallel count still copies one", {{2 * kMiB, 2 * kMiB, 0}}, 0, 2228295, 0, 2 * kMiB, 5374023},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const DiskNeed need = DiskSpaceNeeded(c.files, c.parallel_copies);
        EXPECT_EQ(need.downloads, c.downloads);
        EXPECT_EQ(need.growth, c.growth);
        EXPECT_EQ(need.temporary_copies, c.temporary_copies);
        EXPECT_EQ(need.total, c.total);
    }
}

}  // namespace
}  // namespace qn
