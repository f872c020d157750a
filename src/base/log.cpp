// The log's size rule and its front end (formatting, kinds), the same on every platform; the file, its lock
// and the clock are each platform's (log_platform.h).
#include "base/log.h"

#include <cstdarg>
#include <cwchar>

#include "base/log_platform.h"
#include "base/text.h"

namespace qn {
namespace {

constexpr char kDetailsCut[] =
    "Gunluk 1 MiB sinirinda: bundan sonra dosya basina satirlar yazilmiyor; uyarilar, hatalar, ozetler ve "
    "sonuc yazilmaya devam ediyor.";
constexpr char kSummariesCut[] = "Gunlugun uyari payi da doldu: bundan sonra yalniz hatalar ve sonuc yaziliyor.";

bool StartsWith(const wchar_t* text, const wchar_t* prefix) {
    return std::wcsncmp(text, prefix, std::wcslen(prefix)) == 0;
}

void FormatLogMessage(wchar_t (&message)[kLogMessageChars + 1], const wchar_t* format, va_list args) {
    std::vswprintf(message, kLogMessageChars + 1, format, args);
    message[kLogMessageChars] = L'\0';
}

void WriteLine(LogKind kind, const wchar_t* message) {
    wchar_t stamp[16];
    LogClockStamp(stamp);
    wchar_t line[2200];
    std::swprintf(line, 2200, L"%ls%ls\r\n", stamp, message);
    line[2199] = L'\0';
    LogWriteAdmitted(kind, WideToUtf8(stamp), WideToUtf8(line));
}

}  // namespace

void Log(const wchar_t* format, ...) {
    if (!LogAccepting()) return;
    wchar_t message[kLogMessageChars + 1];
    va_list args;
    va_start(args, format);
    FormatLogMessage(message, format, args);
    va_end(args);
    WriteLine(ClassifyLogMessage(message), message);
}

void LogSummary(const wchar_t* format, ...) {
    if (!LogAccepting()) return;
    wchar_t message[kLogMessageChars + 1];
    va_list args;
    va_start(args, format);
    FormatLogMessage(message, format, args);
    va_end(args);
    const LogKind kind = ClassifyLogMessage(message);
    WriteLine(kind == LogKind::Result ? kind : LogKind::Summary, message);
}

void LogResult(const wchar_t* format, ...) {
    if (!LogAccepting()) return;
    wchar_t message[kLogMessageChars + 1];
    va_list args;
    va_start(args, format);
    FormatLogMessage(message, format, args);
    va_end(args);
    WriteLine(LogKind::Result, message);
}

LogKind ClassifyLogMessage(const wchar_t* message) {
    if (StartsWith(message, L"HATA:")) return LogKind::Result;
    if (StartsWith(message, L"Uyari:")) return LogKind::Summary;
    return LogKind::Detail;
}

void LogBudget::Reset(uint64_t existing_bytes) {
    bytes_ = existing_bytes;
    details_cut_noted_ = false;
    summaries_cut_noted_ = false;
}

LogBudget::Admission LogBudget::Admit(LogKind kind) {
    // A line that starts below its limit is written whole, so each tier ends at most one line past it.
    uint64_t limit = kLogCapBytes;
    if (kind != LogKind::Detail) limit += kLogSummaryReserveBytes;
    if (kind == LogKind::Result) limit += kLogResultReserveBytes;
    if (bytes_ < limit) return {nullptr, true};
    if (kind == LogKind::Detail && !details_cut_noted_) {
        details_cut_noted_ = true;
        return {kDetailsCut, false};
    }
    if (kind == LogKind::Summary && !summaries_cut_noted_) {
        summaries_cut_noted_ = true;
        return {kSummariesCut, false};
    }
    return {nullptr, false};
}

}  // namespace qn
