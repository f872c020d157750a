// The bandwidth limit against a simulated clock: connections that receive as fast as the limit lets them.
#include "engine/bandwidth.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

namespace qn {
namespace {

struct Arrival {
    double ms;
    uint64_t bytes;
};

// `connections` readers on an endless fast line, each receiving `chunk` bytes whenever its wait is over,
// for `duration_ms` of simulated time starting at `start_ms`.
std::vector<Arrival> Simulate(BandwidthLimit* limit, int connections, uint64_t chunk, double start_ms,
                              double duration_ms) {
    std::vector<double> ready(connections, start_ms);
    std::vector<Arrival> arrivals;
    for (;;) {
        const auto next = std::min_element(ready.begin(), ready.end());
        const double now = *next;
        if (now >= start_ms + duration_ms) break;
        arrivals.push_back({now, chunk});
        // Reading the next block takes a little time even on the fastest line.
        *next = now + limit->Reserve(chunk, now) + 0.05;
    }
    return arrivals;
}

uint64_t LargestWindow(const std::vector<Arrival>& arrivals, double window_ms) {
    uint64_t largest = 0;
    uint64_t sum = 0;
    size_t first = 0;
    for (size_t i = 0; i < arrivals.size(); ++i) {
        sum += arrivals[i].bytes;
        while (arrivals[i].ms - arrivals[first].ms >= window_ms) sum -= arrivals[first++].bytes;
        largest = std::max(largest, sum);
    }
    return largest;
}

uint64_t Total(const std::vector<Arrival>& arrivals) {
    uint64_t total = 0;
    for (const Arrival& a : arrivals) total += a.bytes;
    return total;
}

TEST(BandwidthLimit, SharedLimitIsKeptSmoothlyForEveryShapeOfReader) {
    struct Case {
        const char* name;
        uint64_t rate;
        int connections;
        uint64_t chunk;
    };
    const Case cases[] = {
        {"4 MB/s, 4 connections, 8 KiB reads", 4000000, 4, 8192},
        {"4 MB/s, 8 connections, 64 KiB reads", 4000000, 8, 65536},
        {"1 connection, 64 KiB reads", 2000000, 1, 65536},
        {"slow line, 50 KB/s", 50000, 4, 8192},
    };
    for (const Case& c : cases) {
        BandwidthLimit limit;
        limit.SetRate(c.rate);
        const std::vector<Arrival> arrivals = Simulate(&limit, c.connections, c.chunk, 1000, 10000);
        const double expected = static_cast<double>(c.rate) * 10;
        // Over 10 s the rate is met within the burst allowance and one block per connection.
        const double slack = c.rate * BandwidthLimit::kBurstMs / 1000 + c.connections * static_cast<double>(c.chunk);
        EXPECT_LE(static_cast<double>(Total(arrivals)), expected + slack) << c.name;
        EXPECT_GE(static_cast<double>(Total(arrivals)), expected - slack) << c.name;
        // No 100 ms holds more than its share, the burst allowance and a block per connection.
        EXPECT_LE(static_cast<double>(LargestWindow(arrivals, 100)), c.rate * 0.1 + slack) << c.name;
    }
}

TEST(BandwidthLimit, QuietTimeIsNotSavedUpAndNoLimitNeverWaits) {
    BandwidthLimit limit;
    limit.SetRate(1000000);
    Simulate(&limit, 2, 8192, 0, 1000);
    // Five quiet seconds later only the burst allowance passes at once.
    uint64_t free_bytes = 0;
    while (limit.Reserve(8192, 6000) == 0) free_bytes += 8192;
    EXPECT_LE(free_bytes, 1000000 * BandwidthLimit::kBurstMs / 1000 + 8192);
    EXPECT_GE(free_bytes, 1000000 * BandwidthLimit::kBurstMs / 1000 - 8192);

    limit.SetRate(0);
    for (int i = 0; i < 1000; ++i) ASSERT_EQ(limit.Reserve(1 << 20, 0), 0u);
    EXPECT_EQ(limit.Rate(), 0u);
}

}  // namespace
}  // namespace qn
