/*
 * Turns byte counts into short human-readable sizes for progress output.
 */
#include "release/progress.h"

#include <cstdio>

namespace qn::tool {

// Binary thresholds: below 1024 the count is exact, KiB and MiB get one decimal, GiB two; 1536
// gives "1.5 KiB".
std::string FormatBytes(uint64_t bytes) {
    char text[32];
    if (bytes < 1024) {
        // The value is cast so the %llu format matches on every platform.
        std::snprintf(text, sizeof(text), "%llu B", static_cast<unsigned long long>(bytes));
    } else if (bytes < (1ull << 20)) {
        std::snprintf(text, sizeof(text), "%.1f KiB", bytes / 1024.0);
    } else if (bytes < (1ull << 30)) {
        std::snprintf(text, sizeof(text), "%.1f MiB", bytes / 1048576.0);
    } else {
        std::snprintf(text, sizeof(text), "%.2f GiB", bytes / 1073741824.0);
    }
    return text;
}

}  // namespace qn::tool
