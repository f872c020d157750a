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
uint32_t log_bytes = 0;    // guarded by log_lock

std::string NativePath(const std::wstring& path) {
    std::string out = WideToUtf8(path);
    for (char& c : out)
        if (c == '\\') c = '/';
    return out;
}

}  // namespace

void LogOpen(const std::wstring& path) {
    std::lock_guard<std::mutex> hold(log_lock);
    if (log_file) std::fclose(log_file);
    log_file = std::fopen(NativePath(path).c_str(), "wb");
    log_bytes = 0;
    log_open.store(log_file != nullptr);
}

void Log(const wchar_t* format, ...) {
    if (!log_open.load()) return;

    wchar_t message[kLogMessageChars + 1];
    va_list args;
    va_start(args, format);
    std::vswprintf(message, kLogMessageChars + 1, format, args);
    va_end(args);
    message[kLogMessageChars] = L'\0';

    timeval tv;
    gettimeofday(&tv, nullptr);
    tm local;
    localtime_r(&tv.tv_sec, &local);
    wchar_t line[2200];
    std::swprintf(line, 2200, L"%02u:%02u:%02u.%03u  %ls\r\n", static_cast<unsigned>(local.tm_hour),
                  static_cast<unsigned>(local.tm_min), static_cast<unsigned>(local.tm_sec),
                  static_cast<unsigned>(tv.tv_usec / 1000), message);
    line[2199] = L'\0';
    const std::string utf8 = WideToUtf8(line);

    std::lock_guard<std::mutex> hold(log_lock);
    if (log_file && log_bytes < kLogCapBytes) {
        size_t written = std::fwrite(utf8.data(), 1, utf8.size(), log_file);
        std::fflush(log_file);
        log_bytes += static_cast<uint32_t>(written);
    }
}

void LogClose() {
    std::lock_guard<std::mutex> hold(log_lock);
    log_open.store(false);
    if (log_file) std::fclose(log_file);
    log_file = nullptr;
}

}  // namespace qn
