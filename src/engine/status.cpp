/*
 * Every change to the window's status goes through a StatusBoard method. Each method takes the one
 * mutex, changes its share of the fields and increments the revision, so a reader comparing
 * revisions of Snapshot copies sees each update. While an override text is set, it beats the
 * detail line of download progress. ProgressMeter runs on a single thread and holds no lock. It
 * turns each DownloadTotals tick into a DownloadProgressView, averaging over sliding windows of
 * samples, and that view is then handed to ApplyDownloadProgress.
 */
#include "engine/status.h"

#include "base/format.h"
#include "base/log.h"
#include "skin/locale.h"

namespace qn {
namespace {

// Speed is averaged over received bytes of the last 4 s, and remaining time over the slower-moving
// weighted progress of the last 8 s.
constexpr uint64_t kSpeedWindowMs = 4000;
constexpr uint64_t kRemainingWindowMs = 8000;

// Samples older than the window go, but two always stay, so a rate can still be told after a stall.
void DropOldSamples(std::deque<ProgressSample>* samples, uint64_t now, uint64_t window_ms) {
    while (samples->size() > 2 && now - samples->front().tick_ms > window_ms) samples->pop_front();
}

}  // namespace

// Returns a copy taken under the lock, so the caller reads one consistent status without holding
// lock_.
EngineStatus StatusBoard::Snapshot() const {
    std::lock_guard<std::mutex> hold(lock_);
    return status_;
}

void StatusBoard::SetPhase(EnginePhase phase, const std::wstring& text) {
    std::lock_guard<std::mutex> hold(lock_);
    status_.phase = phase;
    status_.phase_text = text;
    status_.detail_text.clear();
    status_.speed_text.clear();
    status_.remaining_text.clear();
    status_.size_text.clear();
    status_.total_progress = 0;
    status_.file_progress = 0;
    status_.paused = false;
    ++status_.revision;
}

bool StatusBoard::Fail(const std::wstring& message) {
    // Logged before the lock is taken, so logging never runs while lock_ is held; progress values
    // and size_text are deliberately left untouched.
    Log(L"HATA: %ls", message.c_str());
    std::lock_guard<std::mutex> hold(lock_);
    status_.phase = EnginePhase::Failed;
    status_.error_text = message;
    // Only the first line becomes the title: "A\nB" gives "A", and a message without a newline is
    // taken whole, because find returns npos.
    status_.phase_text = message.substr(0, message.find(L'\n'));
    status_.detail_text.clear();
    status_.speed_text.clear();
    status_.remaining_text.clear();
    // Copied from the private flag so that a Snapshot shows whether the user caused the failure.
    status_.stopped_by_user = stopped_by_user_;
    status_.paused = false;
    ++status_.revision;
    return false;
}

void StatusBoard::Finish(const std::wstring& phase_text, const std::wstring& detail_text) {
    std::lock_guard<std::mutex> hold(lock_);
    status_.phase = EnginePhase::Finished;
    status_.phase_text = phase_text;
    status_.detail_text = detail_text;
    status_.speed_text.clear();
    status_.remaining_text.clear();
    status_.total_progress = 1.0f;
    status_.file_progress = 1.0f;
    status_.paused = false;
    ++status_.revision;
}

// Phase, progress and detail stay as they are; only the pause flag, title and rate texts change.
void StatusBoard::SetPaused(bool paused, const std::wstring& phase_text) {
    std::lock_guard<std::mutex> hold(lock_);
    status_.paused = paused;
    status_.phase_text = phase_text;
    status_.speed_text.clear();
    status_.remaining_text.clear();
    ++status_.revision;
}

// The fraction is stored as given, without clamping.
void StatusBoard::SetCheckProgress(float fraction, const std::wstring* detail) {
    std::lock_guard<std::mutex> hold(lock_);
    status_.total_progress = fraction;
    status_.file_progress = fraction;
    if (detail) status_.detail_text = *detail;
    ++status_.revision;
}

void StatusBoard::SetDetail(const std::wstring& detail) {
    std::lock_guard<std::mutex> hold(lock_);
    status_.detail_text = detail;
    ++status_.revision;
}

void StatusBoard::ApplyDownloadProgress(const DownloadProgressView& view) {
    std::lock_guard<std::mutex> hold(lock_);
    status_.total_progress = view.total_progress;
    // With no current file, the previous file progress and detail line remain.
    if (view.has_current) {
        status_.file_progress = view.file_progress;
        status_.detail_text = view.detail_text;
    }
    // Applied after the view's detail, so a set override always wins over the file line.
    if (!override_.empty()) status_.detail_text = override_;
    status_.speed_text = view.speed_text;
    status_.remaining_text = view.remaining_text;
    status_.size_text = view.size_text;
    ++status_.revision;
}

void StatusBoard::Touch() {
    std::lock_guard<std::mutex> hold(lock_);
    ++status_.revision;
}

void StatusBoard::SetOverride(const std::wstring& text) {
    std::lock_guard<std::mutex> hold(lock_);
    override_ = text;
    // An empty text ends the override but keeps whatever detail line is showing.
    if (!text.empty()) status_.detail_text = text;
    ++status_.revision;
}

std::wstring StatusBoard::Override() const {
    std::lock_guard<std::mutex> hold(lock_);
    return override_;
}

void StatusBoard::StopByUser() {
    std::lock_guard<std::mutex> hold(lock_);
    stopped_by_user_ = true;
}

bool StatusBoard::StoppedByUser() const {
    std::lock_guard<std::mutex> hold(lock_);
    return stopped_by_user_;
}

// Phase, texts and progress are left as they are, and the revision is not incremented, so the
// window sees nothing until the next update.
void StatusBoard::ClearForStart() {
    std::lock_guard<std::mutex> hold(lock_);
    status_.error_text.clear();
    status_.stopped_by_user = false;
    stopped_by_user_ = false;
    override_.clear();
}

void ProgressMeter::Reset() {
    speed_samples_.clear();
    done_samples_.clear();
}

DownloadProgressView ProgressMeter::Update(const DownloadTotals& totals, uint64_t now_ms, const LocaleTable& locale) {
    DownloadProgressView view;
    const NumberStyle numbers = locale.Numbers();
    // An empty download (total 0) counts as complete instead of dividing by zero.
    view.total_progress = totals.total == 0 ? 1.0f : static_cast<float>(totals.done / totals.total);
    if (totals.has_current) {
        view.has_current = true;
        // While the file is being written, its bar is shown full and the line names the write step
        // instead of a percentage.
        if (totals.current_writing) {
            view.file_progress = 1.0f;
            view.detail_text = totals.current_path + L" - " + locale.Text("QN_WRITING");
        } else {
            view.file_progress = static_cast<float>(totals.current_fraction);
            // The percentage is truncated, so 0.999 shows as 99.
            view.detail_text = locale.Format(
                "QN_FMT_FILE_PROGRESS",
                {totals.current_path, FormatPercent(static_cast<int>(totals.current_fraction * 100), numbers)});
        }
    }

    // Each tick adds one sample to both windows before pruning; DropOldSamples keeps at least two,
    // so the front sample is never the one just added unless the deque was empty.
    speed_samples_.push_back(ProgressSample{now_ms, totals.bytes_received});
    DropOldSamples(&speed_samples_, now_ms, kSpeedWindowMs);
    done_samples_.push_back(ProgressSample{now_ms, static_cast<uint64_t>(totals.done)});
    DropOldSamples(&done_samples_, now_ms, kRemainingWindowMs);

    const ProgressSample& f = speed_samples_.front();
    const double speed_elapsed = static_cast<double>(now_ms - f.tick_ms) / 1000.0;
    // The rate is measured from the oldest kept sample: for example, 6,000,000 more bytes than a
    // sample 3 s old gives 2,000,000 bytes/s. Under 0.5 s of history, no speed text is shown.
    if (speed_elapsed > 0.5) {
        const double rate = static_cast<double>(totals.bytes_received - f.bytes) / speed_elapsed;
        if (rate > 0) view.speed_text = FormatSpeed(rate, numbers);
    }
    const ProgressSample& g = done_samples_.front();
    const double done_elapsed = static_cast<double>(now_ms - g.tick_ms) / 1000.0;
    if (done_elapsed > 1.0) {
        const double rate = (totals.done - static_cast<double>(g.bytes)) / done_elapsed;
        // Seconds left are truncated, then 1 is added so the result is never 0: 1000 units left at
        // 300 per second gives 3 + 1 = 4 s. A rate of 1 or less shows no estimate.
        if (rate > 1) view.remaining_text =
                FormatDuration(static_cast<uint64_t>((totals.total - totals.done) / rate) + 1, numbers);
    }
    view.size_text = locale.Format("QN_FMT_SIZE_OF", {FormatSize(static_cast<uint64_t>(totals.done), numbers),
                                                      FormatSize(static_cast<uint64_t>(totals.total), numbers)});
    return view;
}

}  // namespace qn
