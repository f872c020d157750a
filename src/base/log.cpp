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

void WriteLine(LogKind kind, const wchar_t* message) {
    wchar_t stamp[16];
    LogClockStamp(stamp);
    wchar_t line[2200];
    std::swprintf(line, 2200, L"%ls%ls\r\n", stamp, message);
    line[2199] = L'\0';
    LogWriteAdmitted(kind, WideToUtf8(stamp), WideToUtf8(line));
}

// How a front end ranks its line: as the text's own prefix says, at least a summary, or always a result.
enum class KindRule { FromText, AtLeastSummary, Result };

void FormatAndWrite(KindRule rule, const wchar_t* format, va_list args) {
    if (!LogAccepting()) return;
    wchar_t message[kLogMessageChars + 1];
    std::vswprintf(message, kLogMessageChars + 1, format, args);
    message[kLogMessageChars] = L'\0';
    LogKind kind = rule == KindRule::Result ? LogKind::Result : ClassifyLogMessage(message);
    if (rule == KindRule::AtLeastSummary && kind == LogKind::Detail) kind = LogKind::Summary;
    WriteLine(kind, message);
}

}  // namespace

void Log(const wchar_t* format, ...) {
    va_list args;
    va_start(args, format);
    FormatAndWrite(KindRule::FromText, format, args);
    va_end(args);
}

void LogSummary(const wchar_t* format, ...) {
    va_list args;
    va_start(args, format);
    FormatAndWrite(KindRule::AtLeastSummary, format, args);
    va_end(args);
}

void LogResult(const wchar_t* format, ...) {
    va_list args;
    va_start(args, format);
    FormatAndWrite(KindRule::Result, format, args);
    va_end(args);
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
