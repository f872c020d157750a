// The log's size rule, the same on every platform.
#include "base/log.h"

#include <cwchar>

namespace qn {
namespace {

constexpr char kDetailsCut[] =
    "Gunluk 1 MiB sinirinda: bundan sonra dosya basina satirlar yazilmiyor; uyarilar, hatalar, ozetler ve "
    "sonuc yazilmaya devam ediyor.";
constexpr char kSummariesCut[] = "Gunlugun uyari payi da doldu: bundan sonra yalniz hatalar ve sonuc yaziliyor.";

bool StartsWith(const wchar_t* text, const wchar_t* prefix) {
    return std::wcsncmp(text, prefix, std::wcslen(prefix)) == 0;
}

}  // namespace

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
