// Block indexes from arbitrary bytes: never a crash or an allocation the input does not pay for, and an
// accepted index is exactly what it says: it formats back to the same bytes, its block lengths cover the
// file, and plans and a scan of the input itself stay inside the file and the container.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/crc32.h"
#include "engine/delta.h"

namespace {

void Require(bool condition) {
    if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    qn::DeltaIndex index;
    std::wstring error;
    if (!qn::ParseDeltaIndex(data, size, &index, &error)) {
        Require(!error.empty() && index.blocks.empty());
        return 0;
    }
    Require(qn::FormatDeltaIndex(index) == std::vector<uint8_t>(data, data + size));
    uint64_t covered = 0, stored = 0;
    for (size_t i = 0; i < index.blocks.size(); ++i) {
        Require(index.BlockLength(i) > 0 && index.BlockLength(i) <= index.block_bytes);
        covered += index.BlockLength(i);
        stored += index.blocks[i].stored_bytes;
    }
    Require(covered == index.file_bytes && stored == index.container_bytes);

    // The input itself as the old file; a cheap stand-in for the strong hash keeps the fuzzer fast.
    size_t at = 0;
    const qn::DeltaRead read = [&](uint8_t* buffer, size_t capacity, size_t* got) {
        *got = std::min<size_t>({capacity, 997, size - at});
        if (*got) std::memcpy(buffer, data + at, *got);
        at += *got;
        return true;
    };
    const qn::DeltaStrongHash strong = [](const uint8_t* bytes, size_t length, uint8_t prefix[8]) {
        const uint32_t crc = qn::Crc32(bytes, length);
        std::memcpy(prefix, &crc, 4);
        std::memcpy(prefix + 4, &crc, 4);
        return true;
    };
    std::vector<uint64_t> found;
    qn::DeltaScanStats stats;
    Require(qn::ScanDeltaSource(index, read, strong, &found, &stats, &error));
    Require(found.size() == index.blocks.size() && (index.blocks.empty() || stats.old_bytes == size));
    for (size_t i = 0; i < found.size(); ++i)
        Require(found[i] == qn::kDeltaNotFound || found[i] + index.BlockLength(i) <= size);
    for (uint64_t gap : {uint64_t{0}, uint64_t{1} << 16}) {
        qn::DeltaPlan plan;
        qn::BuildDeltaPlan(index, found, gap, &plan);
        Require(plan.reused_bytes + plan.fetched_file_bytes == index.file_bytes);
        uint64_t fetched = 0;
        for (const qn::DeltaFetch& fetch : plan.fetches) {
            Require(fetch.container_offset + fetch.container_bytes <= index.container_bytes);
            fetched += fetch.container_bytes;
        }
        Require(fetched == plan.fetch_bytes);
        for (const qn::DeltaCopy& copy : plan.copies)
            Require(copy.new_offset + copy.length <= index.file_bytes && copy.old_offset + copy.length <= size);
    }
    return 0;
}
