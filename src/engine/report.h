#pragma once
// The update report: one small JSON document per run that the patcher sends, when the skin allows it, to the
// address the remote configuration names, so an operator learns how players' updates end and why. It holds
// counts, a locale key and the patcher's version: no path, no name, no address, no error text (those can
// name the player). Pure formatting, any thread; the engine sends it.

#include <cstdint>
#include <string>

namespace qn {

class LocaleTable;

struct UpdateReport {
    std::string outcome;      // "success", "failure", "stopped" (by the player), "patcher_restarted"
    std::string failure_key;  // the locale key of the failure ("OTHER" when none fits); empty on success
    std::string stage;        // the step the run was in when it ended (see run_win.cpp)
    bool repair = false;
    uint64_t bytes_downloaded = 0;      // received in this run's download phase
    uint64_t bytes_saved_by_delta = 0;  // not downloaded thanks to delta updates
    uint64_t milliseconds = 0;          // the run's length
    uint64_t files_listed = 0;
    uint64_t files_to_update = 0;
    uint64_t files_updated = 0;
    std::string patcher_version;  // the executable's file version, "1.2.3.4"; empty when unknown
};

// Where a run stands, for its report (worker thread only).
struct RunFacts {
    const char* stage = "start";
    std::wstring report_url;  // this run's configuration's qn_report_url
    uint64_t files_listed = 0;
    uint64_t files_to_update = 0;
    bool downloaded = false;  // the download phase ran in this run
    double start_ms = 0;
};

// The document, one line of UTF-8 JSON, fields in a fixed order.
std::string FormatUpdateReport(const UpdateReport& report);

// The locale key whose text (up to its first placeholder, or its first sentence) begins `error_text`: the
// longest such among the texts a failure starts with. "OTHER" when none does.
std::string FailureKeyOf(const LocaleTable& locale, const std::wstring& error_text);

}  // namespace qn
