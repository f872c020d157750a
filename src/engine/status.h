#pragma once
// The status the window shows, and its one owner; and the progress texts of the download phase. Every
// change of the status is one of the named updates below and increments the revision, which is how the
// window sees that something changed. Any thread. Portable.

#include <cstdint>
#include <deque>
#include <mutex>
#include <string>

#include "engine/downloads.h"
#include "engine/records.h"

namespace qn {

class LocaleTable;

// The download lines of the status at one moment (see ProgressMeter).
struct DownloadProgressView {
    float total_progress = 0;
    bool has_current = false;  // file_progress and detail_text describe a file being worked on
    float file_progress = 0;
    std::wstring detail_text;
    std::wstring speed_text;
    std::wstring remaining_text;
    std::wstring size_text;
};

class StatusBoard {
public:
    EngineStatus Snapshot() const;

    // A new phase: its title, everything else of the status cleared.
    void SetPhase(EnginePhase phase, const std::wstring& text);
    // Logs "HATA: <message>" and shows the failure: the whole message as the error, its first line as the
    // title; detail, speed and remaining time cleared, sizes and progress kept. Always false.
    bool Fail(const std::wstring& message);
    // The run ended well: both progress values full, speed and remaining time cleared, sizes kept.
    void Finish(const std::wstring& phase_text, const std::wstring& detail_text);
    // Check progress: both values `fraction`; the detail line becomes `detail` when given.
    void SetCheckProgress(float fraction, const std::wstring* detail = nullptr);
    void SetDetail(const std::wstring& detail);
    // The download lines. While an override is set it stays the detail line.
    void ApplyDownloadProgress(const DownloadProgressView& view);
    // Something the window may want to redraw changed, though no text did.
    void Touch();

    // While not empty, `text` is the detail line of every progress update (a file waiting to be freed, a
    // program being closed). Ending an override ("") leaves the line as it is.
    void SetOverride(const std::wstring& text);
    std::wstring Override() const;
    // The user stopped the update in the files-in-use question; a failure shown afterwards says so.
    void StopByUser();
    bool StoppedByUser() const;
    // A new run: no error, not stopped by the user, no override.
    void ClearForStart();

private:
    mutable std::mutex lock_;
    EngineStatus status_;          // guarded by lock_; its stopped_by_user is the copy taken by Fail
    std::wstring override_;        // guarded by lock_
    bool stopped_by_user_ = false;  // guarded by lock_
};

// Turns the download totals into the status lines, keeping the samples that speed and remaining time are
// averaged over: received bytes of the last 4 s, weighted progress of the last 8 s. One thread only.
class ProgressMeter {
public:
    void Reset();
    DownloadProgressView Update(const DownloadTotals& totals, uint64_t now_ms, const LocaleTable& locale);
    size_t SpeedSamples() const { return speed_samples_.size(); }
    size_t DoneSamples() const { return done_samples_.size(); }

private:
    std::deque<ProgressSample> speed_samples_;
    std::deque<ProgressSample> done_samples_;
};

}  // namespace qn
