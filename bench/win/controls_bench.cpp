// The player's controls under load, from a local nginx: how closely the bandwidth limit is kept and how
// smoothly, how quickly a pause lets go of the line and a resume takes it up again, and downloads over
// mirrors (one against two, and one of two dying). Figures only
// (bench/controls.sh serves the game and runs the modes).
//
//   controls_bench limit CONFIG_URL CONNECTIONS KIB_PER_S SECONDS   a run limited to KIB_PER_S, stopped after
//                                                                   SECONDS; achieved rate and the largest
//                                                                   bytes in any 100 ms
//   controls_bench pause CONFIG_URL CONNECTIONS                     pauses after 2 s and resumes 2 s later
//   controls_bench download CONFIG_URL CONNECTIONS LABEL            a whole run: throughput, and the longest
//                                                                   dip in the rate (a mirror dying)
//
// The game folder is a fresh folder under the temp folder, deleted afterwards. MB is 10^6 bytes.

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "base/text.h"
#include "engine/core.h"
#include "engine/engine.h"

namespace {

struct Sample {
    double ms;
    uint64_t bytes;
};

std::wstring FreshFolder() {
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    const std::wstring dir = qn::JoinPath(temp, L"qn_controls_bench_" + std::to_wstring(GetCurrentProcessId()));
    qn::CreateDirectories(dir);
    return dir;
}

void DeleteTree(const std::wstring& dir) {
    WIN32_FIND_DATAW found;
    HANDLE find = FindFirstFileW(qn::JoinPath(dir, L"*").c_str(), &found);
    if (find != INVALID_HANDLE_VALUE) {
        do {
            const std::wstring name = found.cFileName;
            if (name == L"." || name == L"..") continue;
            const std::wstring path = qn::JoinPath(dir, name);
            if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
                DeleteTree(path);
            else
                DeleteFileW(path.c_str());
        } while (FindNextFileW(find, &found));
        FindClose(find);
    }
    RemoveDirectoryW(dir.c_str());
}

// Answers nothing: the benchmark's configuration has no notice, and no file of it is in use.
HWND MessageWindow() {
    WNDCLASSW wc = {};
    wc.lpfnWndProc = DefWindowProcW;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"QuenlorControlsBench";
    RegisterClassW(&wc);
    return CreateWindowExW(0, wc.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, wc.hInstance, nullptr);
}

void PumpFor(double ms) {
    const double end = qn::EngineCore::SteadyMs() + ms;
    MSG msg;
    while (qn::EngineCore::SteadyMs() < end) {
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
        Sleep(1);
    }
}

uint64_t Received(qn::UpdateEngine& engine) {
    return qn::EngineInternals::Core(engine).downloads.Totals().bytes_received;
}

int RunLimit(const std::wstring& config_url, int connections, uint64_t kib_per_s, double seconds) {
    const std::wstring dir = FreshFolder();
    qn::EngineSettings settings;
    settings.game_dir = dir;
    settings.remote_config_path = config_url;
    settings.connections = connections;
    settings.segment_mb = 4;
    settings.max_bytes_per_second = kib_per_s * 1024;
    std::vector<Sample> samples;
    {
        qn::UpdateEngine engine(settings, MessageWindow());
        engine.Start();
        // The clock starts with the first byte: configuration, list and check are not the limit's business.
        const double give_up = qn::EngineCore::SteadyMs() + 60000;
        while (Received(engine) == 0 && qn::EngineCore::SteadyMs() < give_up) PumpFor(1);
        const double start = qn::EngineCore::SteadyMs();
        while (qn::EngineCore::SteadyMs() - start < seconds * 1000) {
            samples.push_back({qn::EngineCore::SteadyMs() - start, Received(engine)});
            PumpFor(2);
        }
        samples.push_back({qn::EngineCore::SteadyMs() - start, Received(engine)});
        engine.Shutdown();
    }
    DeleteTree(dir);
    if (samples.size() < 2 || samples.back().bytes == 0) {
        std::printf("limit: nothing arrived\n");
        return 1;
    }
    const double limit = static_cast<double>(kib_per_s) * 1024;
    const double span_s = (samples.back().ms - samples.front().ms) / 1000;
    const double achieved = static_cast<double>(samples.back().bytes - samples.front().bytes) / span_s;
    uint64_t largest = 0;
    size_t first = 0;
    for (size_t i = 0; i < samples.size(); ++i) {
        while (samples[i].ms - samples[first].ms > 100) ++first;
        largest = std::max(largest, samples[i].bytes - samples[first].bytes);
    }
    std::printf("limit %.2f MB/s, %d connections: achieved %.3f MB/s over %.1f s (%+.2f %%); largest bytes in any "
                "100 ms: %.1f KB (the limit's share %.1f KB)\n",
                limit / 1e6, connections, achieved / 1e6, span_s, (achieved / limit - 1) * 100, largest / 1e3,
                limit / 10 / 1e3);
    return 0;
}

int RunPause(const std::wstring& config_url, int connections) {
    const std::wstring dir = FreshFolder();
    qn::EngineSettings settings;
    settings.game_dir = dir;
    settings.remote_config_path = config_url;
    settings.connections = connections;
    settings.segment_mb = 4;
    // A limit keeps the download going long enough for the pause and the resume.
    settings.max_bytes_per_second = 8 << 20;
    double stopped_ms = -1;
    double resumed_ms = -1;
    {
        qn::UpdateEngine engine(settings, MessageWindow());
        qn::EngineCore& core = qn::EngineInternals::Core(engine);
        engine.Start();
        const double give_up = qn::EngineCore::SteadyMs() + 60000;
        while (Received(engine) == 0 && qn::EngineCore::SteadyMs() < give_up) PumpFor(1);
        PumpFor(2000);
        const double paused_at = qn::EngineCore::SteadyMs();
        engine.SetPaused(true);
        // Stopped: no request open any more; the last byte is the last change seen before that.
        uint64_t last = Received(engine);
        double last_change = paused_at;
        while (core.downloads.Snapshot().active_tasks > 0 && qn::EngineCore::SteadyMs() - paused_at < 10000) {
            PumpFor(1);
            const uint64_t now = Received(engine);
            if (now != last) {
                last = now;
                last_change = qn::EngineCore::SteadyMs();
            }
        }
        stopped_ms = std::max(last_change, qn::EngineCore::SteadyMs()) - paused_at;
        PumpFor(2000);
        const uint64_t held = Received(engine);
        const double resumed_at = qn::EngineCore::SteadyMs();
        engine.SetPaused(false);
        while (Received(engine) == held && qn::EngineCore::SteadyMs() - resumed_at < 10000) PumpFor(1);
        resumed_ms = qn::EngineCore::SteadyMs() - resumed_at;
        engine.Shutdown();
    }
    DeleteTree(dir);
    std::printf("pause, %d connections: every connection let go %.0f ms after the pause; the first byte came "
                "%.0f ms after the resume\n",
                connections, stopped_ms, resumed_ms);
    return 0;
}

// A whole run from CONFIG_URL: seconds and throughput, and the longest stretch in which the rate over
// 250 ms stayed below half the run's median (a mirror dying shows as that dip).
int RunDownload(const std::wstring& config_url, int connections, const std::wstring& label) {
    const std::wstring dir = FreshFolder();
    qn::EngineSettings settings;
    settings.game_dir = dir;
    settings.remote_config_path = config_url;
    settings.connections = connections;
    settings.segment_mb = 4;
    std::vector<Sample> samples;
    bool finished = false;
    {
        qn::UpdateEngine engine(settings, MessageWindow());
        engine.Start();
        const double give_up = qn::EngineCore::SteadyMs() + 600000;
        while (Received(engine) == 0 && qn::EngineCore::SteadyMs() < give_up) PumpFor(1);
        const double start = qn::EngineCore::SteadyMs();
        for (;;) {
            samples.push_back({qn::EngineCore::SteadyMs() - start, Received(engine)});
            const qn::EngineStatus s = engine.GetStatus();
            if (s.phase == qn::EnginePhase::Finished || s.phase == qn::EnginePhase::Failed) {
                finished = s.phase == qn::EnginePhase::Finished;
                break;
            }
            if (qn::EngineCore::SteadyMs() > give_up) break;
            PumpFor(5);
        }
        engine.Shutdown();
    }
    DeleteTree(dir);
    if (!finished || samples.size() < 2) {
        std::printf("%ls: the run did not finish\n", label.c_str());
        return 1;
    }
    const double seconds = samples.back().ms / 1000;
    std::vector<double> rates;
    std::vector<std::pair<double, double>> windows;  // end ms, bytes per second over the 250 ms before
    size_t first = 0;
    for (size_t i = 0; i < samples.size(); ++i) {
        while (samples[i].ms - samples[first].ms > 250) ++first;
        if (samples[i].ms - samples[first].ms < 200) continue;
        const double rate = (samples[i].bytes - samples[first].bytes) * 1000.0 / (samples[i].ms - samples[first].ms);
        rates.push_back(rate);
        windows.emplace_back(samples[i].ms, rate);
    }
    std::vector<double> sorted = rates;
    std::sort(sorted.begin(), sorted.end());
    const double median = sorted.empty() ? 0 : sorted[sorted.size() / 2];
    double longest_dip = 0;
    double dip_start = -1;
    for (const auto& w : windows) {
        if (w.second < median / 2) {
            if (dip_start < 0) dip_start = w.first - 250;
            longest_dip = std::max(longest_dip, w.first - dip_start);
        } else {
            dip_start = -1;
        }
    }
    std::printf("%ls, %d connections: %.1f MB in %.2f s, %.1f MB/s (median over 250 ms %.1f MB/s); longest stretch "
                "below half of that: %.0f ms\n",
                label.c_str(), connections, samples.back().bytes / 1e6, seconds, samples.back().bytes / 1e6 / seconds,
                median / 1e6, longest_dip);
    return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    const std::wstring mode = argc > 1 ? argv[1] : L"";
    if (mode == L"limit" && argc == 6) return RunLimit(argv[2], _wtoi(argv[3]), _wtoi(argv[4]), _wtof(argv[5]));
    if (mode == L"pause" && argc == 4) return RunPause(argv[2], _wtoi(argv[3]));
    if (mode == L"download" && argc == 5) return RunDownload(argv[2], _wtoi(argv[3]), argv[4]);
    std::fprintf(stderr, "usage: controls_bench limit CONFIG_URL CONNECTIONS KIB_PER_S SECONDS | pause CONFIG_URL "
                         "CONNECTIONS | download CONFIG_URL CONNECTIONS LABEL\n");
    return 2;
}
