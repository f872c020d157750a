// Sending the update report after a run, on a thread of its own: neither the game's start nor a retry waits
// for it, and it is tried once.
#include "engine/core.h"

#include <memory>

#include "base/log.h"
#include "base/values.h"
#include "engine/report.h"
#include "net/http.h"

namespace qn {
namespace {

constexpr DWORD kReportTimeoutMs = 5000;      // each step of the one request
constexpr uint64_t kReportAnswerBytes = 4096;  // the collector's answer is read and dropped
constexpr DWORD kPreviousReportWaitMs = 20000;

struct ReportJob {
    std::wstring url;
    std::string body;
};

// Owns its job and a session of its own: nothing of the engine's, so the engine may go before it ends.
DWORD WINAPI ReportMain(void* parameter) {
    std::unique_ptr<ReportJob> job(static_cast<ReportJob*>(parameter));
    HttpSession session;
    if (!session.Open(L"Quenlor/1.0")) {
        Log(L"Uyari: guncelleme raporu gonderilemedi: ag oturumu acilamadi (%u)",
            static_cast<unsigned>(GetLastError()));
        return 0;
    }
    HttpResult result;
    if (HttpPost(session, job->url, job->body, L"application/json", kReportTimeoutMs, kReportAnswerBytes, &result,
                 nullptr))
        Log(L"Guncelleme raporu gonderildi (HTTP %u).", static_cast<unsigned>(result.status));
    else
        Log(L"Uyari: guncelleme raporu gonderilemedi: %ls", result.message.c_str());
    return 0;
}

// "a.b.c.d" from the executable's version resource; empty when it has none.
std::string FileVersionOf(const std::wstring& path) {
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &ignored);
    if (size == 0) return std::string();
    std::vector<uint8_t> data(size);
    VS_FIXEDFILEINFO* info = nullptr;
    UINT info_bytes = 0;
    if (!GetFileVersionInfoW(path.c_str(), 0, size, data.data()) ||
        !VerQueryValueW(data.data(), L"\\", reinterpret_cast<void**>(&info), &info_bytes) || info == nullptr ||
        info_bytes < sizeof(VS_FIXEDFILEINFO))
        return std::string();
    return std::to_string(HIWORD(info->dwFileVersionMS)) + "." + std::to_string(LOWORD(info->dwFileVersionMS)) +
           "." + std::to_string(HIWORD(info->dwFileVersionLS)) + "." + std::to_string(LOWORD(info->dwFileVersionLS));
}

}  // namespace

void EngineCore::SendUpdateReport(bool ok) {
    if (!settings.update_report || run_facts.report_url.empty()) return;
    const std::wstring& url = run_facts.report_url;
    if (settings.require_https && !IsHttpsUrl(url)) {
        Log(L"Uyari: guncelleme raporu gonderilmedi: https zorunlu, adres http: %ls", url.c_str());
        return;
    }
    const EngineStatus s = status.Snapshot();
    UpdateReport report;
    if (ok)
        report.outcome = s.phase == EnginePhase::Finished ? "success" : "patcher_restarted";
    else
        report.outcome = s.stopped_by_user ? "stopped" : "failure";
    if (!ok) report.failure_key = FailureKeyOf(settings.locale, s.error_text);
    report.stage = run_facts.stage;
    report.repair = IsRepair();
    report.milliseconds = static_cast<uint64_t>(SteadyMs() - run_facts.start_ms);
    report.files_listed = run_facts.files_listed;
    report.files_to_update = run_facts.files_to_update;
    if (run_facts.downloaded) {
        const DownloadSnapshot downloaded = downloads.Snapshot();
        report.bytes_downloaded = downloaded.bytes_received;
        for (const JobInfo& job : downloaded.jobs) {
            if (job.state != JobState::Done) continue;
            ++report.files_updated;
            if (!job.delta) continue;
            // What the whole file's blocks would have cost, less the blocks and the index that were fetched.
            const uint64_t spent = job.delta->plan.fetch_bytes + job.delta->index_bytes;
            if (job.delta->index.container_bytes > spent) report.bytes_saved_by_delta += job.delta->index.container_bytes - spent;
        }
    }
    report.patcher_version = FileVersionOf(exe_path);

    auto job = std::make_unique<ReportJob>();
    job->url = url;
    job->body = FormatUpdateReport(report);
    WaitForReport(kPreviousReportWaitMs);
    HANDLE thread = CreateThread(nullptr, 0, ReportMain, job.get(), 0, nullptr);
    if (!thread) {
        Log(L"Uyari: guncelleme raporu gonderilemedi: is parcacigi baslatilamadi (%u)",
            static_cast<unsigned>(GetLastError()));
        return;
    }
    job.release();  // the thread owns it now
    Lock lock(state_lock);
    report_thread.reset(thread);
}

bool EngineCore::WaitForReport(DWORD timeout_ms) {
    HANDLE thread = nullptr;
    {
        Lock lock(state_lock);
        thread = report_thread.get();
    }
    // Only the worker replaces the handle, and it is this caller or has ended: it stays valid meanwhile.
    if (!thread) return true;
    if (WaitForSingleObject(thread, timeout_ms) != WAIT_OBJECT_0) return false;
    Lock lock(state_lock);
    report_thread.reset();
    return true;
}

}  // namespace qn
