#include "engine/bandwidth.h"

#include <algorithm>
#include <cmath>

namespace qn {

void BandwidthLimit::SetRate(uint64_t bytes_per_second) {
    std::lock_guard<std::mutex> hold(lock_);
    rate_ = bytes_per_second;
    earned_ms_ = 0;
}

uint64_t BandwidthLimit::Rate() const {
    std::lock_guard<std::mutex> hold(lock_);
    return rate_;
}

uint32_t BandwidthLimit::Reserve(uint64_t bytes, double now_ms) {
    std::lock_guard<std::mutex> hold(lock_);
    if (rate_ == 0) return 0;
    // A quiet spell earns nothing beyond the burst allowance: time not used is not saved up.
    earned_ms_ = std::max(earned_ms_, now_ms);
    earned_ms_ += static_cast<double>(bytes) * 1000.0 / static_cast<double>(rate_);
    const double wait_ms = earned_ms_ - now_ms - kBurstMs;
    if (wait_ms <= 0) return 0;
    return static_cast<uint32_t>(std::min(std::ceil(wait_ms), 4294967295.0));
}

}  // namespace qn
