#pragma once
// The run's diagnostic log: one UTF-8 line per call, "HH:MM:SS.mmm  message\r\n". Callable from any thread;
// before LogOpen (and so in preview mode, which never opens it) Log does nothing. Log lines use ASCII Turkish
// and are not localised.
//
// Size: every line is written until the file reaches 1 MiB. Past that, per-file lines are left out (one line
// says so) while the lines that explain the run go on: warnings and summaries into a reserve of their own,
// errors and the result into a last reserve behind it, so even a huge update that fails at its end logs why,
// and the file still stays bounded.

#include <cstdint>
#include <string>

namespace qn {

constexpr uint32_t kLogCapBytes = 1048576;
constexpr uint32_t kLogSummaryReserveBytes = 262144;  // warnings and phase summaries past the cap
constexpr uint32_t kLogResultReserveBytes = 65536;    // errors and results past both
constexpr size_t kLogMessageChars = 2047;

// What a line is worth once the file has reached its cap.
enum class LogKind {
    Detail,   // per-file and step lines: only below the cap
    Summary,  // warnings ("Uyari: ...") and phase summaries
    Result,   // errors ("HATA: ...") and the run's result
};

enum class LogStart {
    Fresh,   // recreate the file
    Append,  // keep what an earlier process wrote (the restart after a self-update); its bytes count
};

// Opens the file at `path`. A file that cannot be opened leaves the run without a log. Called on the UI
// thread before any other thread exists.
void LogOpen(const std::wstring& path, LogStart start = LogStart::Fresh);
// printf-style wide format. Wide string arguments are written "%ls" (the same on every platform);
// "%d"/"%u" take 32-bit integers. A message longer than 2,047 characters is cut there. The kind follows from
// the message: "HATA:" lines are results, "Uyari:" lines summaries, the rest details.
void Log(const wchar_t* format, ...);
// The same for a line that sums up a phase (a detail line by its wording, kept past the cap).
void LogSummary(const wchar_t* format, ...);
// The same for the run's result.
void LogResult(const wchar_t* format, ...);
// Closes the file; later calls to Log write nothing.
void LogClose();

// The kind Log gives a formatted message.
LogKind ClassifyLogMessage(const wchar_t* message);

// The cap and reserves, shared by the platforms' writers: the caller holds the log's lock around Admit, its
// writes and Add.
class LogBudget {
public:
    // A fresh file, or one that already holds `existing_bytes`.
    void Reset(uint64_t existing_bytes);
    struct Admission {
        const char* notice;  // ASCII message of a one-time line to write first, or null
        bool write;          // whether the line itself goes in
    };
    Admission Admit(LogKind kind);
    void Add(uint64_t written_bytes) { bytes_ += written_bytes; }
    uint64_t Bytes() const { return bytes_; }

    // Beyond this an appended file cannot be one this writer left: it is recreated instead.
    static constexpr uint64_t kMostBytes =
        uint64_t{kLogCapBytes} + kLogSummaryReserveBytes + kLogResultReserveBytes + 4 * 8192;

private:
    uint64_t bytes_ = 0;
    bool details_cut_noted_ = false;
    bool summaries_cut_noted_ = false;
};

}  // namespace qn
