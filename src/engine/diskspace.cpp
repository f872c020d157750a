#include "engine/diskspace.h"

#include <algorithm>
#include <functional>

namespace qn {

uint64_t DownloadBound(uint64_t size) { return 4 + size + size / 16 + 64 + 3; }

DiskNeed DiskSpaceNeeded(const std::vector<DiskFile>& files, int parallel_copies) {
    DiskNeed need;
    std::vector<uint64_t> copies;
    for (const DiskFile& file : files) {
        const uint64_t bound = DownloadBound(file.size);
        need.downloads += bound - std::min(bound, file.part_bytes);
        // A smaller new file frees its difference only at its rename; nothing is counted back for it.
        if (file.size > file.old_size) need.growth += file.size - file.old_size;
        // Beyond its growth, a file being placed holds the smaller of its two versions twice.
        const uint64_t copy = std::min(file.size, file.old_size);
        if (copy > 0) copies.push_back(copy);
    }
    const size_t count = std::min(copies.size(), static_cast<size_t>(std::max(parallel_copies, 1)));
    std::partial_sort(copies.begin(), copies.begin() + static_cast<std::ptrdiff_t>(count), copies.end(),
                      std::greater<uint64_t>());
    for (size_t i = 0; i < count; ++i) need.temporary_copies += copies[i];
    need.total = need.downloads + need.growth + need.temporary_copies + kDiskSlackBytes;
    return need;
}

}  // namespace qn
