// The log for the native build, so that portable modules that log can run their tests there.
#include "base/log.h"
#include "base/log_platform.h"

#include <sys/time.h>

#include <atomic>
#include <cstdio>
#include <ctime>
#include <cwchar>
#include <mutex>

#include "base/text.h"

namespace qn {
namespace {

// Serialises LogOpen, LogClose and every admitted write, so the budget's Admit, the writes and Add
// all happen under one lock, as LogBudget requires.
std::mutex log_lock;
// LogAccepting reads this without the lock, as a cheap check before formatting; it is only changed
// while log_lock is held.
std::atomic<bool> log_open{false};
FILE* log_file = nullptr;  // guarded by log_lock
LogBudget log_budget;      // guarded by log_lock

// A path written with backslashes works here too, because they become slashes after the UTF-8
// conversion.
std::string NativePath(const std::wstring& path) {
    std::string out = WideToUtf8(path);
    for (char& c : out)
        if (c == '\\') c = '/';
    return out;
}

// Called inside log_lock.
void WriteLocked(const std::string& utf8) {
    // The budget grows by what fwrite reports, so a short write counts only the bytes that reached
    // the stream. The flush hands each line to the system at once.
    const size_t written = std::fwrite(utf8.data(), 1, utf8.size(), log_file);
    std::fflush(log_file);
    log_budget.Add(written);
}

// The file opened for appending, with its size; a last line without its line break gets one.
FILE* OpenForAppend(const std::string& path, uint64_t* size) {
    FILE* file = std::fopen(path.c_str(), "ab+");
    if (!file) return nullptr;
    // 'ab+' keeps the contents, creates a missing file and sends every write to the end, but the
    // seek is still needed for ftell to give the size. A failing ftell (-1) counts as an empty
    // file.
    std::fseek(file, 0, SEEK_END);
    const long length = std::ftell(file);
    *size = length > 0 ? static_cast<uint64_t>(length) : 0;
    // The file is too large to be this writer's, so it is reopened with 'wb', which truncates it.
    // If that open fails, the run has no log.
    if (*size > LogBudget::kMostBytes) {
        std::fclose(file);
        *size = 0;
        return std::fopen(path.c_str(), "wb");
    }
    if (*size > 0) {
        std::fseek(file, -1, SEEK_END);
        const int last = std::fgetc(file);
        // Stream rules need a repositioning between the read and the next write. The added break
        // counts toward the size.
        std::fseek(file, 0, SEEK_END);
        if (last != '\n') *size += std::fwrite("\r\n", 1, 2, file);
    }
    return file;
}

}  // namespace

void LogOpen(const std::wstring& path, LogStart start) {
    std::lock_guard<std::mutex> hold(log_lock);
    if (log_file) std::fclose(log_file);
    uint64_t existing = 0;
    log_file = start == LogStart::Append ? OpenForAppend(NativePath(path), &existing)
                                         : std::fopen(NativePath(path).c_str(), "wb");
    // With Append, the bytes already in the file count toward the cap; Fresh starts at zero.
    log_budget.Reset(existing);
    log_open.store(log_file != nullptr);
}

bool LogAccepting() { return log_open.load(); }

void LogClockStamp(wchar_t (&stamp)[16]) {
    timeval tv;
    gettimeofday(&tv, nullptr);
    tm local;
    localtime_r(&tv.tv_sec, &local);
    std::swprintf(stamp, 16, L"%02u:%02u:%02u.%03u  ", static_cast<unsigned>(local.tm_hour),
                  static_cast<unsigned>(local.tm_min), static_cast<unsigned>(local.tm_sec),
                  static_cast<unsigned>(tv.tv_usec / 1000));
}

void LogWriteAdmitted(LogKind kind, const std::string& stamp, const std::string& line) {
    std::lock_guard<std::mutex> hold(log_lock);
    if (!log_file) return;
    const LogBudget::Admission admission = log_budget.Admit(kind);
    if (admission.notice) WriteLocked(stamp + admission.notice + "\r\n");
    if (admission.write) WriteLocked(line);
}

void LogClose() {
    std::lock_guard<std::mutex> hold(log_lock);
    log_open.store(false);
    if (log_file) std::fclose(log_file);
    log_file = nullptr;
}

}  // namespace qn
