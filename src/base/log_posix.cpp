// The log for the native build, so that portable modules that log can run their tests there.
#include "base/log.h"

#include <sys/time.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <cwchar>
#include <mutex>

#include "base/text.h"

namespace qn {
namespace {

std::mutex log_lock;
std::atomic<bool> log_open{false};
FILE* log_file = nullptr;  // guarded by log_lock
LogBudget log_budget;      // guarded by log_lock

std::string NativePath(const std::wstring& path) {
    std::string out = WideToUtf8(path);
    for (char& c : out)
        if (c == '\\') c = '/';
    return out;
}

// Called inside log_lock.
void WriteLocked(const std::string& utf8) {
    const size_t written = std::fwrite(utf8.data(), 1, utf8.size(), log_file);
    std::fflush(log_file);
    log_budget.Add(written);
}

// The file opened for appending, with its size; a last line without its line break gets one.
FILE* OpenForAppend(const std::string& path, uint64_t* size) {
    FILE* file = std::fopen(path.c_str(), "ab+");
    if (!file) return nullptr;
    std::fseek(file, 0, SEEK_END);
    const long length = std::ftell(file);
    *size = length > 0 ? static_cast<uint64_t>(length) : 0;
    if (*size > LogBudget::kMostBytes) {
        std::fclose(file);
        *size = 0;
        return std::fopen(path.c_str(), "wb");
    }
    if (*size > 0) {
        std::fseek(file, -1, SEEK_END);
        const int last = std::fgetc(file);
        std::fseek(file, 0, SEEK_END);
        if (last != '\n') *size += std::fwrite("\r\n", 1, 2, file);
    }
    return file;
}

void WriteLine(LogKind kind, const wchar_t* message) {
    timeval tv;
    gettimeofday(&tv, nullptr);
    tm local;
    localtime_r(&tv.tv_sec, &local);
    wchar_t stamp[16];
    std::swprintf(stamp, 16, L"%02u:%02u:%02u.%03u  ", static_cast<unsigned>(local.tm_hour),
                  static_cast<unsigned>(local.tm_min), static_cast<unsigned>(local.tm_sec),
                  static_cast<unsigned>(tv.tv_usec / 1000));
    wchar_t line[2200];
    std::swprintf(line, 2200, L"%ls%ls\r\n", stamp, message);
    line[2199] = L'\0';
    const std::string utf8 = WideToUtf8(line);

    std::lock_guard<std::mutex> hold(log_lock);
    if (!log_file) return;
    const LogBudget::Admission admission = log_budget.Admit(kind);
    if (admission.notice) WriteLocked(WideToUtf8(stamp) + admission.notice + "\r\n");
    if (admission.write) WriteLocked(utf8);
}

void FormatLogMessage(wchar_t (&message)[kLogMessageChars + 1], const wchar_t* format, va_list args) {
    std::vswprintf(message, kLogMessageChars + 1, format, args);
    message[kLogMessageChars] = L'\0';
}

}  // namespace

void LogOpen(const std::wstring& path, LogStart start) {
    std::lock_guard<std::mutex> hold(log_lock);
    if (log_file) std::fclose(log_file);
    uint64_t existing = 0;
    log_file = start == LogStart::Append ? OpenForAppend(NativePath(path), &existing)
                                         : std::fopen(NativePath(path).c_str(), "wb");
    log_budget.Reset(existing);
    log_open.store(log_file != nullptr);
}

void Log(const wchar_t* format, ...) {
    if (!log_open.load()) return;
    wchar_t message[kLogMessageChars + 1];
    va_list args;
    va_start(args, format);
    FormatLogMessage(message, format, args);
    va_end(args);
    WriteLine(ClassifyLogMessage(message), message);
}

void LogSummary(const wchar_t* format, ...) {
    if (!log_open.load()) return;
    wchar_t message[kLogMessageChars + 1];
    va_list args;
    va_start(args, format);
    FormatLogMessage(message, format, args);
    va_end(args);
    const LogKind kind = ClassifyLogMessage(message);
    WriteLine(kind == LogKind::Result ? kind : LogKind::Summary, message);
}

void LogResult(const wchar_t* format, ...) {
    if (!log_open.load()) return;
    wchar_t message[kLogMessageChars + 1];
    va_list args;
    va_start(args, format);
    FormatLogMessage(message, format, args);
    va_end(args);
    WriteLine(LogKind::Result, message);
}

void LogClose() {
    std::lock_guard<std::mutex> hold(log_lock);
    log_open.store(false);
    if (log_file) std::fclose(log_file);
    log_file = nullptr;
}

}  // namespace qn
