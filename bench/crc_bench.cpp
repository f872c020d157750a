// CRC-32 throughput of Crc32Update, against zlib's crc32 on the same buffer where zlib is available.
// Prints MB/s (1 MB = 10^6 bytes) for one large buffer and for 1 MiB blocks.
#include <chrono>
#include <cstdio>
#include <cstdint>
#include <vector>

#include "base/crc32.h"

#ifdef QN_HAVE_ZLIB
#include <zlib.h>
#endif

namespace {

// Runs `run` `rounds` times, timing each run on the steady clock, and returns the fastest rate in
// MB/s (10^6 bytes per second); for example 64 MiB (67108864 bytes) in 0.02 s gives about 3355
// MB/s. With zero or negative `rounds` it returns 0.
template <typename F>
double BestMbPerSecond(size_t bytes, int rounds, F&& run) {
    double best = 0;
    for (int i = 0; i < rounds; ++i) {
        auto start = std::chrono::steady_clock::now();
        run();
        double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        double rate = bytes / seconds / 1e6;
        if (rate > best) best = rate;
    }
    return best;
}

}  // namespace

int main(int argc, char** argv) {
    size_t mib = argc > 1 ? static_cast<size_t>(std::atoi(argv[1])) : 64;
    // `mib << 20` turns MiB into bytes, so the buffer is always a whole number of 1 MiB blocks,
    // which the block loops below rely on.
    std::vector<uint8_t> data(mib << 20);
    uint32_t x = 12345;
    // Fills each byte with the top byte of a fixed-seed linear congruential sequence, so every run
    // times the same data.
    for (auto& b : data) b = static_cast<uint8_t>((x = x * 1103515245u + 12345u) >> 24);

    // Each timed result is XORed into this volatile so the compiler cannot drop the CRC calls as
    // unused.
    volatile uint32_t sink = 0;
    const int rounds = 5;
    double qn_whole = BestMbPerSecond(data.size(), rounds, [&] { sink = sink ^ qn::Crc32(data.data(), data.size()); });
    double qn_blocks = BestMbPerSecond(data.size(), rounds, [&] {
        // The state starts at all ones and is carried across the 1 MiB calls; sink takes the state
        // as it stands after the last call.
        uint32_t state = 0xFFFFFFFFu;
        for (size_t at = 0; at < data.size(); at += 1 << 20) qn::Crc32Update(&state, data.data() + at, 1 << 20);
        sink = sink ^ state;
    });
    std::printf("buffer: %zu MiB, best of %d rounds\n", mib, rounds);
    std::printf("Crc32Update, one buffer : %8.0f MB/s\n", qn_whole);
    std::printf("Crc32Update, 1 MiB calls: %8.0f MB/s\n", qn_blocks);
#ifdef QN_HAVE_ZLIB
    // Both implementations must agree on the whole buffer before zlib is timed; on disagreement
    // the program exits with 1 and prints no zlib rates.
    if (crc32(0L, data.data(), static_cast<uInt>(data.size())) != qn::Crc32(data.data(), data.size())) {
        std::printf("MISMATCH with zlib\n");
        return 1;
    }
    double z_whole = BestMbPerSecond(data.size(), rounds, [&] {
        sink = sink ^ static_cast<uint32_t>(crc32(0L, data.data(), static_cast<uInt>(data.size())));
    });
    double z_blocks = BestMbPerSecond(data.size(), rounds, [&] {
        // `crc32(0, Z_NULL, 0)` yields zlib's starting value, and each call continues from the
        // previous `c`.
        uLong c = crc32(0L, Z_NULL, 0);
        for (size_t at = 0; at < data.size(); at += 1 << 20) c = crc32(c, data.data() + at, 1 << 20);
        sink = sink ^ static_cast<uint32_t>(c);
    });
    std::printf("zlib crc32, one buffer  : %8.0f MB/s  (ratio qn/zlib %.2f)\n", z_whole, qn_whole / z_whole);
    std::printf("zlib crc32, 1 MiB calls : %8.0f MB/s  (ratio qn/zlib %.2f)\n", z_blocks, qn_blocks / z_blocks);
#endif
    return 0;
}
