// The worker thread: one update run from the configuration to the finish, or the preview simulation.
#include "engine/engine.h"

#include <algorithm>
#include <map>

#include "app/log.h"
#include "base/format.h"
#include "base/text.h"
#include "base/values.h"
#include "skin/skin.h"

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

DWORD WINAPI UpdateEngine::WorkerEntry(void* parameter) {
    auto* engine = static_cast<UpdateEngine*>(parameter);
    const bool ok = engine->preview ? engine->RunPreview() : engine->RunUpdate();
    // A cancelled run ends silently: the window is closing or has asked to stop, and wants no dialog.
    if (!engine->IsCancelled()) PostMessageW(engine->window, WM_QN_DONE, ok ? 1 : 0, 0);
    return 0;
}

bool UpdateEngine::RunUpdate() {
    Log(L"Quenlor basladi. Klasor: %ls", game_dir.c_str());
    SetPhase(EnginePhase::LoadingConfig, Text("CONFIG_LOADING"));
    if (!http.Open(kUserAgent)) {
        const DWORD code = GetLastError();
        return Fail(skin.locale.Format("INTERNET_OPEN_ERROR", {std::to_wstring(code)}));
    }
    CleanLeftovers();
    LoadCheckCache();
    connections = skin.settings.connections;
    segment_size = static_cast<uint64_t>(skin.settings.segment_mb) * kMiB;
    own_exe_name =
        ToLowerWide(ParentPath(exe_path)) == ToLowerWide(game_dir) ? FileNamePart(exe_path) : std::wstring();

    if (skin.remote_config_path.empty())
        return Fail(Text("REMOTE_CONFIG_OPEN_ERROR") + L"\n(url.xml: remoteConfigPath boş)");
    if (!AllowAddress(skin.remote_config_path, L"remoteConfigPath")) return false;
    std::vector<uint8_t> body;
    std::wstring error;
    if (!FetchWithRetry(UrlAddQuery(skin.remote_config_path, TickQuery()), &body, &error, kConfigLimitBytes)) {
        // A cancelled run ends where it is, without an error: the window is going away.
        if (IsCancelled()) return false;
        return Fail(Text("REMOTE_CONFIG_OPEN_ERROR") + L"\n" + error);
    }
    std::wstring config_name = FileNamePart(skin.remote_config_path.substr(0, skin.remote_config_path.find(L'?')));
    if (config_name.empty()) config_name = skin.remote_config_path;
    if (!VerifyDocument(skin.remote_config_path, body, config_name)) return false;
    {
        RemoteConfig parsed;
        if (!ParseRemoteConfigText(body, skin.remote_config_path, skin.locale, &parsed, &error))
            return Fail(Text("QN_INVALID_CONFIG") + L"\n" + error);
        if (!AcceptConfig(parsed)) return false;
        UseConfig(parsed);
    }
    const RemoteConfig run_config = GetConfig();
    if (run_config.qn_connections > 0) connections = run_config.qn_connections;
    if (IsCancelled()) return false;

    if (!run_config.notice_url.empty()) {
        const int local = ReadNoticeVersion();
        if (local < run_config.notice_ver) {
            Log(L"Duyuru gosteriliyor (surum %d > %d)", run_config.notice_ver, local);
            if (!AskNotice()) return false;
            WriteNoticeVersion(run_config.notice_ver);
        }
    }

    if (SelfUpdate()) return true;
    if (HasFailed()) return false;

    std::vector<FileEntry> merged;
    std::map<std::wstring, size_t> merged_index;
    const size_t source_count = run_config.sources.size();
    for (size_t j = 0; j < source_count; ++j) {
        const std::wstring& source = run_config.sources[j];
        const std::wstring label = source_count >= 2 ? L" (kaynak " + std::to_wstring(j + 1) + L")" : std::wstring();
        const std::wstring url = UrlAddQuery(UrlJoin(source, L"crclist"), TickQuery());
        if (!FetchWithRetry(url, &body, &error, kFileListLimitBytes)) {
            if (IsCancelled()) return false;
            return Fail(Text("INVALID_CRC_TABLE") + label + L"\n" + error);
        }
        if (!VerifyDocument(UrlJoin(source, L"crclist"), body, L"crclist" + label)) return false;
        std::vector<FileEntry> list;
        if (!ParseFileList(body, &list, &error)) return Fail(Text("INVALID_CRC_TABLE") + label + L"\n" + error);
        if (!AcceptSignedList(body, list, L"crclist" + label)) return false;
        Log(L"Kaynak %u: %u dosya", static_cast<unsigned>(j + 1), static_cast<unsigned>(list.size()));
        MergeFileList(std::move(list), source, &merged, &merged_index);
        if (IsCancelled()) return false;
    }

    const DWORD write_error = TestFolderWritable(game_dir);
    if (write_error == ERROR_ACCESS_DENIED) {
        if (is_elevated()) {
            Log(L"Oyun klasorune yonetici olarak da yazilamiyor (%u): %ls", static_cast<unsigned>(write_error),
                game_dir.c_str());
            return Fail(Text("QN_WRITE_DENIED"));
        }
        PostMessageW(window, WM_QN_ASK_ELEVATION, 0, 0);
        return Fail(Text("LAUNCH_ERROR_WITH_ADMIN_PRIVILEGES"));
    }

    ApplyPatcherIdentity(&merged);
    std::vector<FileEntry> download;
    FileEntry patcher;
    bool patcher_needs_update = false;
    if (!CheckFiles(merged, &download, &patcher, &patcher_needs_update)) return false;
    SaveCheckCache();

    if (download.empty() && !patcher_needs_update) {
        DeleteTempDownloads(nullptr);
    } else {
        const bool downloaded = DownloadAll(download, patcher_needs_update ? &patcher : nullptr);
        SaveCheckCache();
        if (!downloaded) return false;
        bool placed = false;
        {
            Lock lock(state_lock);
            placed = patcher_placed;
        }
        if (placed && ReplaceSelfAndRestart()) return true;
    }

    {
        Lock lock(state_lock);
        phase = EnginePhase::Finished;
        phase_text = Text("RILVANE_STATE_FINISHED");
        detail_text = download.empty() ? Text("QN_UP_TO_DATE") : std::wstring();
        speed_text.clear();
        remaining_text.clear();
        total_progress = 1.0f;
        file_progress = 1.0f;
        ++revision;
    }
    Log(L"Tamamlandi.");
    return true;
}

bool UpdateEngine::RunPreview() {
    static const wchar_t* const kSamples[] = {L"pack\\root.vrk", L"pack\\locale.vrk", L"pack\\icon.vrk",
                                              L"varkelclient.bin"};
    SetPhase(EnginePhase::LoadingConfig, Text("CONFIG_LOADING"));
    if (!Pause(700)) return false;

    SetPhase(EnginePhase::Checking, Text("RILVANE_STATE_CHECKING"));
    for (int w = 0; w <= 20; ++w) {
        {
            Lock lock(state_lock);
            total_progress = file_progress = static_cast<float>(w) / 20.0f;
            detail_text = kSamples[w % 4];
            ++revision;
        }
        if (!Pause(100)) return false;
    }

    SetPhase(EnginePhase::Downloading, Text("RILVANE_STATE_DOWNLOADING"));
    int remaining_ms = 6000;
    for (int e = 0; e <= 120; ++e, remaining_ms -= 50) {
        {
            Lock lock(state_lock);
            // Integer arithmetic where the text shows a truncated number, so no step is off by one.
            const int i = (4 * e) / 121;
            const int percent = (400 * e - 12000 * i) / 120;
            total_progress = static_cast<float>(e / 120.0);
            file_progress = static_cast<float>(std::min(1.0, (4.0 * e - 120.0 * i) / 120.0));
            detail_text = std::wstring(kSamples[i]) + L" (%" + std::to_wstring(percent) + L")";
            speed_text = FormatSpeed(7654604.8);
            remaining_text = FormatDuration(static_cast<uint64_t>(remaining_ms / 1000 + 1));
            size_text = FormatSize(static_cast<uint64_t>(e) * 286 * kMiB / 120) + L" / " + FormatSize(299892736);
            ++revision;
        }
        if (!Pause(50)) return false;
    }

    Lock lock(state_lock);
    phase = EnginePhase::Finished;
    phase_text = Text("RILVANE_STATE_FINISHED");
    detail_text = Text("QN_PREVIEW");
    speed_text.clear();
    remaining_text.clear();
    total_progress = 1.0f;
    file_progress = 1.0f;
    ++revision;
    return true;
}

}  // namespace qn
