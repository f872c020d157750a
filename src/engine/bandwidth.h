#pragma once
// One limit on the bytes per second that every connection of a run receives together. Each connection
// reserves the bytes it has just received and waits the time Reserve returns before it reads more, so the
// line is used evenly in small slices instead of a segment at full speed and then silence. Any thread.
// Portable: the clock comes in as a parameter.

#include <cstdint>
#include <mutex>

namespace qn {

class BandwidthLimit {
public:
    // How far the connections together may run ahead of the limit: what arrives within this time after a
    // quiet spell passes at once, everything beyond waits.
    static constexpr double kBurstMs = 50;

    // 0: unlimited. The bytes already reserved are forgotten.
    void SetRate(uint64_t bytes_per_second);
    uint64_t Rate() const;
    // `bytes` arrived at `now_ms` (any steady millisecond clock, the same for every caller): how many
    // milliseconds the caller must wait before it reads more. Always 0 without a limit.
    uint32_t Reserve(uint64_t bytes, double now_ms);

private:
    mutable std::mutex lock_;
    uint64_t rate_ = 0;    // guarded by lock_
    double earned_ms_ = 0;  // guarded by lock_: when every byte reserved so far has been earned at the rate
};

}  // namespace qn
