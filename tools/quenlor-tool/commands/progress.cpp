/*
 * Shows the progress of byte-counted work on stdout, in one of two modes chosen once in the
 * constructor by whether stdout is a terminal. On a terminal, a drawer thread redraws one bar line
 * every 200 ms, and Line erases the bar, prints the message and draws the bar again below it.
 * Otherwise no thread runs: each Add may print a plain line when the work reaches a new tenth, but
 * only after two seconds have passed. done_ and total_ are atomics that any thread may update,
 * while stdout writes, bar_shown_, stop_ and last_tenth_ are shared under output_lock_. Finish
 * stops and joins the drawer and leaves the bar's last state on its own line; the destructor calls
 * it.
 */
#include "commands/progress.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>

namespace qn::tool {
namespace {

constexpr int kBarWidth = 24;
constexpr auto kRedrawInterval = std::chrono::milliseconds(200);
constexpr double kPlainLinesAfterSeconds = 2.0;

}  // namespace

std::string FormatSeconds(double seconds) {
    if (seconds < 0) seconds = 0;
    // Rounds to the nearest whole second: 59.6 becomes 60 and prints as "1:00", and 3725 prints as
    // "1:02:05".
    const unsigned long long whole = static_cast<unsigned long long>(seconds + 0.5);
    char text[32];
    if (whole < 3600)
        std::snprintf(text, sizeof(text), "%llu:%02llu", whole / 60, whole % 60);
    else
        std::snprintf(text, sizeof(text), "%llu:%02llu:%02llu", whole / 3600, whole / 60 % 60, whole % 60);
    return text;
}

Progress::Progress(const std::string& label, uint64_t total_bytes)
    : label_(label), total_(total_bytes), terminal_(isatty(STDOUT_FILENO) == 1),
      start_(std::chrono::steady_clock::now()) {
    // Only a terminal gets the drawer thread, so for plain output drawer_ is never joinable and
    // Finish returns at once without printing.
    if (terminal_) drawer_ = std::thread(&Progress::DrawLoop, this);
}

Progress::~Progress() { Finish(); }

double Progress::ElapsedSeconds() const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
}

void Progress::Add(uint64_t bytes) {
    // fetch_add returns the count before the addition, so adding bytes again gives this call's own
    // new total without a second load that another thread could change.
    const uint64_t done = done_.fetch_add(bytes) + bytes;
    if (!terminal_) MaybePlainLine(done);
}

void Progress::AddTotal(uint64_t bytes) { total_.fetch_add(bytes); }

void Progress::MaybePlainLine(uint64_t done) {
    // Short work gets no progress lines at all: the summary says enough.
    const uint64_t total = total_.load();
    if (total == 0 || ElapsedSeconds() < kPlainLinesAfterSeconds) return;
    // With 35 done of 100 this is tenth 3; done at or past the total is clamped to 10, which the
    // check below skips.
    const int tenth = static_cast<int>(done >= total ? 10 : done * 10 / total);
    std::lock_guard<std::mutex> hold(output_lock_);
    // Checked under the lock, so when threads race, each tenth is printed at most once and tenths
    // never go backwards.
    if (tenth <= last_tenth_ || tenth >= 10) return;  // the summary reports the end
    last_tenth_ = tenth;
    std::printf("%s\n", BarText(done, ElapsedSeconds()).c_str());
    std::fflush(stdout);
}

void Progress::Line(const std::string& text) {
    std::lock_guard<std::mutex> hold(output_lock_);
    // Carriage return plus ESC[K clears the bar's line, so the message takes its place and the bar
    // is redrawn on the next line.
    if (bar_shown_) std::printf("\r\033[K");
    std::printf("%s\n", text.c_str());
    if (bar_shown_) std::printf("%s", BarText(done_.load(), ElapsedSeconds()).c_str());
    std::fflush(stdout);
}

std::string Progress::BarText(uint64_t done, double elapsed) const {
    const uint64_t total = total_.load();
    const double fraction = total ? static_cast<double>(done) / static_cast<double>(total) : 1.0;
    // Below 50 ms of elapsed time the speed stays 0, which also suppresses the time-left estimate
    // below.
    const double speed = elapsed > 0.05 ? static_cast<double>(done) / elapsed : 0.0;
    std::string text = label_ + " ";
    if (terminal_) {
        const int filled = static_cast<int>(fraction * kBarWidth);
        text += "[";
        for (int i = 0; i < kBarWidth; ++i) text += i < filled ? '#' : '.';
        text += "] ";
    }
    char numbers[160];
    std::snprintf(numbers, sizeof(numbers), "%3d%%  %s of %s  %s/s", static_cast<int>(fraction * 100),
                  FormatBytes(done).c_str(), FormatBytes(total).c_str(),
                  FormatBytes(static_cast<uint64_t>(speed)).c_str());
    text += numbers;
    // Time left is what remains divided by the average speed so far: 600 MB left at 20 MB/s gives
    // 30 s, shown as "0:30".
    if (speed > 0 && done < total) text += "  " + FormatSeconds((total - done) / speed) + " left";
    return text;
}

void Progress::DrawLoop() {
    std::unique_lock<std::mutex> hold(output_lock_);
    while (!stop_) {
        std::printf("\r\033[K%s", BarText(done_.load(), ElapsedSeconds()).c_str());
        std::fflush(stdout);
        bar_shown_ = true;
        // The wait releases output_lock_, so Line and MaybePlainLine can print between redraws,
        // and it returns at once when Finish sets stop_ and notifies.
        wake_.wait_for(hold, kRedrawInterval, [this] { return stop_; });
    }
}

void Progress::Finish() {
    if (!drawer_.joinable()) return;
    {
        // stop_ is set under the lock so the drawer cannot miss it between testing the predicate
        // and going back to sleep.
        std::lock_guard<std::mutex> hold(output_lock_);
        stop_ = true;
    }
    wake_.notify_all();
    drawer_.join();
    // Printed after the join, so no redraw from the drawer thread can overwrite this final line.
    std::printf("\r\033[K%s\n", BarText(done_.load(), ElapsedSeconds()).c_str());
    std::fflush(stdout);
}

}  // namespace qn::tool
