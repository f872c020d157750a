#include "base/log.h"

#include <windows.h>

#include <atomic>
#include <cstdarg>
#include <cwchar>

#include "base/handles.h"
#include "base/text.h"

namespace qn {
namespace {

// The lock is created on the first LogOpen and never destroyed: a worker that outlives the window may
// still call Log while the process exits.
CRITICAL_SECTION log_lock;
std::atomic<bool> log_lock_ready{false};
std::atomic<bool> log_open{false};
UniqueHandle log_handle;  // guarded by log_lock
uint32_t log_bytes = 0;   // guarded by log_lock

}  // namespace

void LogOpen(const std::wstring& path) {
    if (!log_lock_ready.load()) {
        InitializeCriticalSection(&log_lock);
        log_lock_ready.store(true);
    }
    EnterCriticalSection(&log_lock);
    // Close first: the old handle denies the write sharing that recreating the same file needs.
    log_handle.reset();
    log_handle.reset(CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                                 FILE_ATTRIBUTE_NORMAL, nullptr));
    log_bytes = 0;
    log_open.store(static_cast<bool>(log_handle));
    LeaveCriticalSection(&log_lock);
}

void Log(const wchar_t* format, ...) {
    if (!log_lock_ready.load() || !log_open.load()) return;

    wchar_t message[kLogMessageChars + 1];
    va_list args;
    va_start(args, format);
    std::vswprintf(message, kLogMessageChars + 1, format, args);
    va_end(args);
    message[kLogMessageChars] = L'\0';

    SYSTEMTIME now;
    GetLocalTime(&now);
    wchar_t line[2200];
    std::swprintf(line, 2200, L"%02u:%02u:%02u.%03u  %ls\r\n", now.wHour, now.wMinute, now.wSecond,
                  now.wMilliseconds, message);
    line[2199] = L'\0';
    const std::string utf8 = WideToUtf8(line);

    EnterCriticalSection(&log_lock);
    if (log_handle && log_bytes < kLogCapBytes) {
        DWORD written = 0;
        WriteFile(log_handle.get(), utf8.data(), static_cast<DWORD>(utf8.size()), &written, nullptr);
        log_bytes += written;
    }
    LeaveCriticalSection(&log_lock);
}

void LogClose() {
    if (!log_lock_ready.load()) return;
    EnterCriticalSection(&log_lock);
    log_open.store(false);
    log_handle.reset();
    LeaveCriticalSection(&log_lock);
}

}  // namespace qn
