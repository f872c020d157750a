// How fast the patcher's build scans an old local file for the blocks of a published index, against reading
// the same file with CRC-32 through the check phase's own loop (1 MiB reads), on the same machine and run.
// Both read through the file system (the page cache once the file is warm). Prints figures only; run by
// bench/delta_update.sh beside the update runs.
//
//   delta_scan_bench INDEX_FILE OLD_FILE [ROUNDS]      best of ROUNDS (default 2) for each side, alternated
//
// It also prints the plan the scan leads to with a merge gap of 16 KiB: the container bytes a delta update
// of this file would fetch. MB is 10^6 bytes, MiB 2^20.

#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/crc32.h"
#include "base/crypto.h"
#include "base/handles.h"
#include "base/text.h"
#include "engine/delta.h"

namespace {

constexpr uint32_t kReadBytes = 1048576;
constexpr uint64_t kMergeGapBytes = 16384;

double Seconds() {
    using Clock = std::chrono::steady_clock;
    static const Clock::time_point start = Clock::now();
    return std::chrono::duration<double>(Clock::now() - start).count();
}

qn::UniqueHandle OpenOld(const std::wstring& path) {
    return qn::UniqueHandle(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                        OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
}

// The first 8 bytes of SHA-256 on the processor's SHA instructions when it has them, as the patcher hashes.
bool StrongPrefix(const uint8_t* data, size_t length, uint8_t prefix[8]) {
    qn::Sha256 hash(qn::Sha256::Engine::Fastest);
    hash.Update(data, length);
    qn::Sha256Digest digest;
    if (!hash.Finish(&digest)) return false;
    std::memcpy(prefix, digest.data(), 8);
    return true;
}

double MiB(uint64_t bytes) { return static_cast<double>(bytes) / 1048576.0; }

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc != 3 && argc != 4) {
        std::fprintf(stderr, "usage: see the top of delta_scan_bench.cpp\n");
        return 2;
    }
    const int rounds = argc == 4 ? std::max(1, _wtoi(argv[3])) : 2;
    std::vector<uint8_t> index_bytes;
    if (!qn::ReadWholeFile(argv[1], &index_bytes, qn::kDeltaIndexMaxBytes)) {
        std::fprintf(stderr, "cannot read the index %ls\n", argv[1]);
        return 1;
    }
    qn::DeltaIndex index;
    std::wstring error;
    if (!qn::ParseDeltaIndex(index_bytes.data(), index_bytes.size(), &index, &error)) {
        std::fprintf(stderr, "bad index: %s\n", qn::WideToUtf8(error).c_str());
        return 1;
    }

    std::vector<uint8_t> buffer(kReadBytes);
    double crc_best = 1e30, scan_best = 1e30;
    uint64_t crc_bytes = 0;
    std::vector<uint64_t> found;
    qn::DeltaScanStats stats;
    for (int round = 0; round < rounds; ++round) {
        qn::UniqueHandle file = OpenOld(argv[2]);
        if (!file) {
            std::fprintf(stderr, "cannot open %ls\n", argv[2]);
            return 1;
        }
        uint32_t crc = 0;
        double start = Seconds();
        if (!qn::Crc32OfOpenFile(file.get(), buffer.data(), kReadBytes, &crc, &crc_bytes)) return 1;
        crc_best = std::min(crc_best, Seconds() - start);

        file = OpenOld(argv[2]);
        if (!file) return 1;
        const qn::DeltaRead read = [&file](uint8_t* into, size_t capacity, size_t* got) {
            DWORD done = 0;
            if (!ReadFile(file.get(), into, static_cast<DWORD>(std::min<size_t>(capacity, 1u << 30)), &done, nullptr))
                return false;
            *got = done;
            return true;
        };
        start = Seconds();
        if (!qn::ScanDeltaSource(index, read, StrongPrefix, &found, &stats, &error)) {
            std::fprintf(stderr, "scan failed: %s\n", qn::WideToUtf8(error).c_str());
            return 1;
        }
        scan_best = std::min(scan_best, Seconds() - start);
    }

    qn::DeltaPlan plan;
    qn::BuildDeltaPlan(index, found, kMergeGapBytes, &plan);
    size_t missing = 0;
    uint64_t missing_stored = 0;
    for (size_t i = 0; i < found.size(); ++i) {
        if (found[i] != qn::kDeltaNotFound) continue;
        ++missing;
        missing_stored += index.blocks[i].stored_bytes;
    }
    std::printf("read + CRC-32 (the check's loop, 1 MiB reads): %.2f s, %.0f MB/s\n", crc_best,
                crc_bytes / crc_best / 1e6);
    std::printf("scan (rolling checksum, SHA-256 prefix): %.2f s, %.0f MB/s; weak hits %llu, strong checks %llu\n",
                scan_best, stats.old_bytes / scan_best / 1e6, static_cast<unsigned long long>(stats.weak_hits),
                static_cast<unsigned long long>(stats.strong_checks));
    std::printf("scan / read+CRC speed: %.2f  (target at least 0.5)\n",
                (stats.old_bytes / scan_best) / (crc_bytes / crc_best));
    std::printf("scan found %zu of %zu blocks of %u KiB; missing %zu (%.2f MiB stored); plan with a 16 KiB merge gap: "
                "fetch %.2f MiB in %zu ranges, copy %.1f MiB\n",
                index.blocks.size() - missing, index.blocks.size(), index.block_bytes / 1024, missing,
                MiB(missing_stored), MiB(plan.fetch_bytes), plan.fetches.size(), MiB(plan.reused_bytes));
    std::printf("plan_fetch_bytes=%llu\n", static_cast<unsigned long long>(plan.fetch_bytes));
    return 0;
}
