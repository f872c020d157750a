// The worker's run: one update from the configuration to the finish, or the preview simulation.
#include "engine/core.h"

#include <algorithm>
#include <map>

#include "base/format.h"
#include "base/log.h"
#include "base/text.h"
#include "base/values.h"
#include "engine/removed.h"

namespace qn {
namespace {

constexpr wchar_t kUserAgent[] = L"Quenlor/1.0";
constexpr uint64_t kMiB = 1048576;

std::wstring TickQuery() { return L"t=" + std::to_wstring(GetTickCount64()); }

// A write test that leaves nothing behind: the file is deleted when its only handle closes.
DWORD TestFolderWritable(const std::wstring& game_dir) {
    UniqueHandle probe(CreateFileW(JoinPath(game_dir, L"Quenlor.wtest").c_str(), GENERIC_WRITE, 0, nullptr,
                                   CREATE_ALWAYS, FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr));
    return probe ? ERROR_SUCCESS : GetLastError();
}

}  // namespace

bool EngineCore::RunUpdate() {
    const std::wstring& game_dir = settings.game_dir;
    run_facts = RunFacts();
    run_facts.start_ms = SteadyMs();
    LogSummary(L"Quenlor basladi. Klasor: %ls%ls", game_dir.c_str(), IsRepair() ? L" (onarim)" : L"");
    status.SetPhase(EnginePhase::LoadingConfig, Text("CONFIG_LOADING"));
    if (!http.Open(kUserAgent)) {
        const DWORD code = GetLastError();
        return Fail(settings.locale.Format("INTERNET_OPEN_ERROR", {std::to_wstring(code)}));
    }
    // The run writes its downloads, serial and check cache in the temp folder: a junction or link planted
    // there would carry them out of the game folder.
    const std::wstring reparse = ReparsePointOnWay(game_dir, JoinPath(temp_dir, L"Quenlor"));
    if (!reparse.empty()) return Fail(ReparsePointError(settings.locale, FileNamePart(temp_dir), reparse));
    CleanLeftovers();
    LoadCheckCache();
    connections = settings.connections;
    segment_size = static_cast<uint64_t>(settings.segment_mb) * kMiB;
    own_exe_name =
        ToLowerWide(ParentPath(exe_path)) == ToLowerWide(game_dir) ? FileNamePart(exe_path) : std::wstring();

    run_facts.stage = "config";
    if (settings.remote_config_path.empty())
        return Fail(Text("REMOTE_CONFIG_OPEN_ERROR") + L"\n(url.xml: remoteConfigPath boş)");
    if (!AllowAddress(settings.remote_config_path, L"remoteConfigPath")) return false;
    std::vector<uint8_t> body;
    std::wstring error;
    if (!FetchWithRetry(UrlAddQuery(settings.remote_config_path, TickQuery()), &body, &error, kConfigLimitBytes)) {
        // A cancelled run ends where it is, without an error: the window is going away.
        if (IsCancelled()) return false;
        return Fail(Text("REMOTE_CONFIG_OPEN_ERROR") + L"\n" + error);
    }
    std::wstring config_name =
        FileNamePart(settings.remote_config_path.substr(0, settings.remote_config_path.find(L'?')));
    if (config_name.empty()) config_name = settings.remote_config_path;
    // The signature covers the bytes served, so it is checked before they are even parsed.
    if (!VerifyDocument(settings.remote_config_path, body, config_name)) return false;
    RemoteConfig run_config;
    if (!ParseRemoteConfigText(body, settings.remote_config_path, settings.locale, &run_config, &error))
        return Fail(Text("QN_INVALID_CONFIG") + L"\n" + error);
    if (!AcceptConfig(run_config)) return false;
    UseConfig(run_config);
    run_facts.report_url = run_config.qn_report_url;
    if (run_config.qn_connections > 0) connections = run_config.qn_connections;
    if (IsCancelled()) return false;

    run_facts.stage = "notice";
    if (!run_config.notice_url.empty()) {
        const int local = ReadNoticeVersion();
        if (local < run_config.notice_ver) {
            Log(L"Duyuru gosteriliyor (surum %d > %d)", run_config.notice_ver, local);
            if (!AskNotice()) return false;
            WriteNoticeVersion(run_config.notice_ver);
        }
    }

    run_facts.stage = "self_update";
    switch (SelfUpdate()) {
        case SelfUpdateResult::Started: return true;
        case SelfUpdateResult::Refused: return false;
        case SelfUpdateResult::NotDone: break;
    }

    run_facts.stage = "file_lists";
    std::vector<FileEntry> merged;
    std::map<std::wstring, size_t> merged_index;
    std::vector<RemovedFile> removed;  // what the releases dropped, removed once the update succeeded
    const size_t source_count = run_config.sources.size();
    for (size_t j = 0; j < source_count; ++j) {
        const std::wstring& source = run_config.sources[j];
        const std::wstring label = source_count >= 2 ? L" (kaynak " + std::to_wstring(j + 1) + L")" : std::wstring();
        // The list comes from the source, else from the first of its mirrors that gives it.
        std::vector<std::wstring> bases = {source};
        const auto mirrors_found = run_config.mirrors.find(source);
        if (mirrors_found != run_config.mirrors.end())
            bases.insert(bases.end(), mirrors_found->second.begin(), mirrors_found->second.end());
        // A list refused at one address (not fetched, badly signed, not the pinned one) is tried at the next: one
        // bad mirror must not fail every run. The refusal of a list that was fetched outranks a fetch error.
        const std::wstring name = L"crclist" + label;
        std::vector<FileEntry> list;
        std::wstring fetch_refusal, trust_refusal;
        bool accepted = false;
        for (const std::wstring& base : bases) {
            if (!FetchWithRetry(UrlAddQuery(UrlJoin(base, L"crclist"), TickQuery()), &body, &error,
                                kFileListLimitBytes)) {
                if (IsCancelled()) return false;
                fetch_refusal = Text("INVALID_CRC_TABLE") + label + L"\n" + error;
                if (bases.size() >= 2) fetch_refusal += L" (" + std::to_wstring(bases.size()) + L" adres denendi)";
                continue;
            }
            if (base != source) Log(L"Liste aynadan alindi: %ls", base.c_str());
            std::wstring refusal;
            // The signature comes from where the list came from: it covers the bytes, whichever address
            // served them.
            if (!CheckDocumentSignature(UrlJoin(base, L"crclist"), body, name, &refusal)) {
                if (refusal.empty()) return false;  // cancelled
            } else if (!ParseFileList(body, &list, &error)) {
                refusal = Text("INVALID_CRC_TABLE") + label + L"\n" + error;
            } else if (CheckListTrust(body, list, run_config, source, name, &refusal)) {
                accepted = true;
                break;
            }
            if (trust_refusal.empty()) trust_refusal = refusal;
            if (bases.size() >= 2) Log(L"Liste reddedildi: %ls", base.c_str());
            if (IsCancelled()) return false;
        }
        if (!accepted) return Fail(trust_refusal.empty() ? fetch_refusal : trust_refusal);
        ParseRemovedFiles(body, &removed);
        LogSummary(L"Kaynak %u: %u dosya", static_cast<unsigned>(j + 1), static_cast<unsigned>(list.size()));
        MergeFileList(std::move(list), source, &merged, &merged_index);
        if (IsCancelled()) return false;
    }

    ForgetListedFiles(merged, &removed);
    // The index served the merge only; a big list's copy of every path goes now, and so does the last list's
    // text (tens of MiB for a list of 200,000 files, with the slack of its growth), which nothing reads again.
    merged_index.clear();
    std::vector<uint8_t>().swap(body);
    run_facts.stage = "write_test";
    run_facts.files_listed = merged.size();
    const DWORD write_error = TestFolderWritable(game_dir);
    if (write_error == ERROR_ACCESS_DENIED) {
        if (seams.is_elevated()) {
            Log(L"Oyun klasorune yonetici olarak da yazilamiyor (%u): %ls", static_cast<unsigned>(write_error),
                game_dir.c_str());
            return Fail(Text("QN_WRITE_DENIED"));
        }
        PostMessageW(window, WM_QN_ASK_ELEVATION, 0, 0);
        return Fail(Text("LAUNCH_ERROR_WITH_ADMIN_PRIVILEGES"));
    }

    ApplyPatcherIdentity(run_config, &merged);
    std::vector<FileEntry> download;
    FileEntry patcher;
    bool patcher_needs_update = false;
    run_facts.stage = "check";
    // What follows needs only the files to fetch: the merged list goes into the check.
    if (!CheckFiles(std::move(merged), &download, &patcher, &patcher_needs_update)) return false;
    const size_t download_count = download.size();
    run_facts.files_to_update = download_count + (patcher_needs_update ? 1 : 0);
    SaveCheckCache();

    if (download.empty() && !patcher_needs_update) {
        DeleteTempDownloads(nullptr);
    } else {
        // Nothing is fetched that the drive cannot hold to the end.
        run_facts.stage = "disk_space";
        if (!EnsureDiskSpace(download, patcher_needs_update ? &patcher : nullptr)) return false;
        run_facts.stage = "download";
        run_facts.downloaded = true;
        const bool downloaded = DownloadAll(std::move(download), patcher_needs_update ? &patcher : nullptr);
        SaveCheckCache();
        LogSummary(L"Indirme %ls: %u dosya, %ls indirildi", downloaded ? L"bitti" : L"durdu",
                   static_cast<unsigned>(run_facts.files_to_update),
                   FormatSize(downloads.Totals().bytes_received).c_str());
        if (!downloaded) return false;
        if (downloads.PatcherPlaced() && ReplaceSelfAndRestart()) return true;
    }

    run_facts.stage = "finish";
    // Nothing is left to pause: a pause that came as the last file finished ends with the run.
    if (SetPausedFlag(false)) Log(L"Indirme devam ediyor.");
    DeleteFileW(PauseMarkerPath().c_str());
    RemoveDroppedFiles(game_dir, own_exe_name, removed, cancel_requested);
    if (IsRepair()) {
        const std::wstring count = std::to_wstring(download_count);
        status.Finish(Text("RILVANE_STATE_FINISHED"), settings.locale.Format("QN_REPAIR_DONE", {count}));
        LogResult(L"Tamamlandi.");
        LogResult(L"Onarim: %u dosya onarildi.", static_cast<unsigned>(download_count));
        return true;
    }
    status.Finish(Text("RILVANE_STATE_FINISHED"), download_count == 0 ? Text("QN_UP_TO_DATE") : std::wstring());
    LogResult(L"Tamamlandi.");
    return true;
}

bool EngineCore::RunPreview() {
    static const wchar_t* const kSamples[] = {L"pack\\root.vrk", L"pack\\locale.vrk", L"pack\\icon.vrk",
                                              L"varkelclient.bin"};
    status.SetPhase(EnginePhase::LoadingConfig, Text("CONFIG_LOADING"));
    if (!Pause(700)) return false;

    status.SetPhase(EnginePhase::Checking, Text("RILVANE_STATE_CHECKING"));
    for (int w = 0; w <= 20; ++w) {
        const std::wstring sample = kSamples[w % 4];
        status.SetCheckProgress(static_cast<float>(w) / 20.0f, &sample);
        if (!Pause(100)) return false;
    }

    status.SetPhase(EnginePhase::Downloading, Text("RILVANE_STATE_DOWNLOADING"));
    int remaining_ms = 6000;
    const NumberStyle numbers = settings.locale.Numbers();
    for (int e = 0; e <= 120; ++e, remaining_ms -= 50) {
        // Integer arithmetic where the text shows a truncated number, so no step is off by one.
        const int i = (4 * e) / 121;
        const int percent = (400 * e - 12000 * i) / 120;
        DownloadProgressView view;
        view.total_progress = static_cast<float>(e / 120.0);
        view.has_current = true;
        view.file_progress = static_cast<float>(std::min(1.0, (4.0 * e - 120.0 * i) / 120.0));
        view.detail_text = settings.locale.Format("QN_FMT_FILE_PROGRESS",
                                                  {kSamples[i], FormatPercent(percent, numbers)});
        view.speed_text = FormatSpeed(7654604.8, numbers);
        view.remaining_text = FormatDuration(static_cast<uint64_t>(remaining_ms / 1000 + 1), numbers);
        view.size_text = settings.locale.Format(
            "QN_FMT_SIZE_OF", {FormatSize(static_cast<uint64_t>(e) * 286 * kMiB / 120, numbers),
                               FormatSize(299892736, numbers)});
        status.ApplyDownloadProgress(view);
        if (!Pause(50)) return false;
    }

    status.Finish(Text("RILVANE_STATE_FINISHED"), Text("QN_PREVIEW"));
    return true;
}

}  // namespace qn
