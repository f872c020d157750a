#pragma once
// How much room an update needs on the game folder's drive before its downloads start, so that no download
// begins that the disk cannot finish. Pure arithmetic, any thread; the engine measures the files and the free
// space.
//
// While an update runs, the drive holds at once, at worst: every download in the temp folder (a part file
// stays until its file is placed), the files already placed, and each file being decoded beside the file it
// replaces (the old one goes only with the rename). A file built from blocks of its old copy (a delta
// update) is such a copy too, and it may still fall back to the whole download.

#include <cstdint>
#include <vector>

namespace qn {

struct DiskFile {
    uint64_t size = 0;        // the new file, decoded
    uint64_t old_size = 0;    // the file it replaces in the game folder; 0 when there is none
    uint64_t part_bytes = 0;  // of its whole-file download already in the temp folder (an earlier run's)
};

struct DiskNeed {
    uint64_t downloads = 0;         // what may still come over the network, kept until the file is placed
    uint64_t growth = 0;            // what the new files add over the ones they replace
    uint64_t temporary_copies = 0;  // new files beside their old ones until the rename: the largest few
    uint64_t total = 0;             // the three and kDiskSlackBytes
};

// Room for the state files, the check cache and the log.
constexpr uint64_t kDiskSlackBytes = 1048576;

// The most a `size`-byte file's download can take: its LZ stream when nothing compresses (the 4-byte size,
// then LZO1X's worst case of size + size / 16 + 64 + 3 bytes). The list gives only decoded sizes, and a
// delta update may end as the whole download.
uint64_t DownloadBound(uint64_t size);

// The room `files` need. `parallel_copies` files may be decoded at once (each connection finishes the files
// it downloaded), so the temporary copies are those of the `parallel_copies` largest replaced files.
DiskNeed DiskSpaceNeeded(const std::vector<DiskFile>& files, int parallel_copies);

}  // namespace qn
