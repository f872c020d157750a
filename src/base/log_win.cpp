#include "base/log.h"
#include "base/log_platform.h"

#include <windows.h>

#include <atomic>
#include <cwchar>

#include "base/handles.h"

namespace qn {
namespace {

// The lock is created on the first LogOpen and never destroyed: a worker that outlives the window may
// still call Log while the process exits.
CRITICAL_SECTION log_lock;
std::atomic<bool> log_lock_ready{false};
std::atomic<bool> log_open{false};
UniqueHandle log_handle;  // guarded by log_lock
LogBudget log_budget;     // guarded by log_lock

// Called inside log_lock.
void WriteLocked(const std::string& utf8) {
    DWORD written = 0;
    WriteFile(log_handle.get(), utf8.data(), static_cast<DWORD>(utf8.size()), &written, nullptr);
    log_budget.Add(written);
}

// Opens the file for appending and returns its size; a file that does not end with a line break (a process
// killed half-way through a line) gets one, so the next line starts on its own.
bool OpenForAppend(const std::wstring& path, UniqueHandle* file, uint64_t* size) {
    file->reset(CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!*file) return false;
    LARGE_INTEGER length{};
    if (!GetFileSizeEx(file->get(), &length)) return false;
    *size = static_cast<uint64_t>(length.QuadPart);
    if (*size > LogBudget::kMostBytes) {
        // Not a log this writer left: start over rather than write nothing all run.
        LARGE_INTEGER zero{};
        if (!SetFilePointerEx(file->get(), zero, nullptr, FILE_BEGIN) || !SetEndOfFile(file->get())) return false;
        *size = 0;
        return true;
    }
    if (*size > 0) {
        LARGE_INTEGER last{};
        last.QuadPart = length.QuadPart - 1;
        char byte = 0;
        DWORD read = 0;
        if (SetFilePointerEx(file->get(), last, nullptr, FILE_BEGIN) &&
            ReadFile(file->get(), &byte, 1, &read, nullptr) && read == 1 && byte != '\n') {
            DWORD written = 0;
            WriteFile(file->get(), "\r\n", 2, &written, nullptr);
            *size += written;
        }
    }
    LARGE_INTEGER zero{};
    return SetFilePointerEx(file->get(), zero, nullptr, FILE_END) != 0;
}

}  // namespace

void LogOpen(const std::wstring& path, LogStart start) {
    if (!log_lock_ready.load()) {
        InitializeCriticalSection(&log_lock);
        log_lock_ready.store(true);
    }
    EnterCriticalSection(&log_lock);
    // Close first: the old handle denies the write sharing that opening the same file again needs.
    log_handle.reset();
    uint64_t existing = 0;
    if (start == LogStart::Append) {
        if (!OpenForAppend(path, &log_handle, &existing)) log_handle.reset();
    } else {
        log_handle.reset(CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                                     FILE_ATTRIBUTE_NORMAL, nullptr));
    }
    log_budget.Reset(existing);
    log_open.store(static_cast<bool>(log_handle));
    LeaveCriticalSection(&log_lock);
}

bool LogAccepting() { return log_lock_ready.load() && log_open.load(); }

void LogClockStamp(wchar_t (&stamp)[16]) {
    SYSTEMTIME now;
    GetLocalTime(&now);
    std::swprintf(stamp, 16, L"%02u:%02u:%02u.%03u  ", now.wHour, now.wMinute, now.wSecond, now.wMilliseconds);
}

void LogWriteAdmitted(LogKind kind, const std::string& stamp, const std::string& line) {
    EnterCriticalSection(&log_lock);
    if (log_handle) {
        const LogBudget::Admission admission = log_budget.Admit(kind);
        if (admission.notice) WriteLocked(stamp + admission.notice + "\r\n");
        if (admission.write) WriteLocked(line);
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
