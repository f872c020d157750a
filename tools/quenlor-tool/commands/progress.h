#pragma once
// Progress of long work on stdout: a bar with bytes, speed and time left that redraws itself when stdout
// is a terminal; otherwise plain lines (one per message, and one per tenth of the work) that read well in
// a build log.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "release/progress.h"

namespace qn::tool {

// "m:ss" below an hour, "h:mm:ss" above.
std::string FormatSeconds(double seconds);

class Progress : public WorkProgress {
public:
    // `total_bytes` is the amount of work; Add reports what is done.
    Progress(const std::string& label, uint64_t total_bytes);
    // Finishes the bar (see Finish).
    ~Progress() override;
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;

    // Any thread.
    void Add(uint64_t bytes) override;
    // More work than announced, found on the way (a download whose size only an earlier one told). Any thread.
    void AddTotal(uint64_t bytes);
    // Prints one line above the bar (or plainly). Any thread.
    void Line(const std::string& text) override;
    // Stops redrawing and leaves the bar's last state on its own line. Call from the owning thread.
    void Finish();
    double ElapsedSeconds() const;

private:
    void DrawLoop();
    std::string BarText(uint64_t done, double elapsed) const;
    void MaybePlainLine(uint64_t done);

    const std::string label_;
    std::atomic<uint64_t> total_;
    const bool terminal_;
    const std::chrono::steady_clock::time_point start_;
    std::atomic<uint64_t> done_{0};
    std::mutex output_lock_;  // guards stdout writes, bar_shown_, stop_ and last_tenth_
    std::condition_variable wake_;
    bool bar_shown_ = false;
    bool stop_ = false;
    int last_tenth_ = 0;
    std::thread drawer_;
};

}  // namespace qn::tool
